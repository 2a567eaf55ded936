// The window's signal wiring: the side panels bound to the scene properties both ways,
// the panels' own enabling rules, the camera panel's layout and lens coupling, and the
// buttons that open popups. The order matters where several receivers share a signal: a
// control's edit is recorded before any rule that reacts to it.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/lens_coupling.h"
#include "ui/panel_bindings.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_adv_setting_button.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_main_window.h"

namespace {

using Group = PanelBinding::Group;

bool isOneOf(const char* key, std::initializer_list<const char*> keys) {
  return std::any_of(keys.begin(), keys.end(), [key](const char* k) { return std::strcmp(key, k) == 0; });
}

// The file name of a path (after its last separator of either kind).
QString fileNameOf(const QString& path) {
  return path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
}

// Connects the rows of one group, or those of its rows that `only` accepts.
class PanelWiring {
 public:
  PanelWiring(TesmorQMainWindow* window, WiringCounts& counts)
      : window_(window), counts_(counts), rows_(panelBindings(*window->panel)) {}

  template <typename Accept = bool (*)(const char*)>
  void forwarders(Group group, Accept only = [](const char*) { return true; }) {
    each(group, only, [this](const PanelBinding& row) {
      connectEditForwarder(row, window_->app, window_->sceneProps);
      ++counts_.forwarders;
    });
  }
  template <typename Accept = bool (*)(const char*)>
  void propertyToControl(Group group, Accept only = [](const char*) { return true; }) {
    each(group, only, [this](const PanelBinding& row) {
      connectPropertyToControl(row, window_->sceneProps);
      ++(row.viaHandler ? counts_.handlers : counts_.direct);
    });
  }

 private:
  template <typename Accept, typename Connect>
  void each(Group group, Accept only, Connect connectRow) {
    for (const PanelBinding& row : rows_)
      if (row.group == group && only(row.key)) connectRow(row);
  }

  TesmorQMainWindow* window_;
  WiringCounts& counts_;
  std::vector<PanelBinding> rows_;
};

}  // namespace

void TesmorQMainWindow::connectSignals() {
  // A second call would double every connection.
  if (signalsConnected_) return;
  signalsConnected_ = true;
  SidePanelWidgets& p = *panel;
  SceneProps* scene = sceneProps;
  WiringCounts& n = wiringCounts;
  PanelWiring wiring(this, n);

  const auto rollout = [&n](QToolButton* button, QWidget* container) {
    connect(button, &QToolButton::clicked, container, &QWidget::setVisible);
    ++n.controlToControl;
  };
  const auto enables = [&n](QAbstractButton* box, QWidget* dependent) {
    connect(box, &QAbstractButton::toggled, dependent, &QWidget::setEnabled);
    ++n.controlToControl;
  };

  // Render.
  RenderPageWidgets& r = p.render;
  wiring.forwarders(Group::Render);
  rollout(r.advancedRollout, r.advancedContainer);
  enables(r.reflections, r.minReflGlossiness);
  enables(r.bumpMapping, r.bumpMultiplier);
  enables(r.shadingGraph, r.sgForGlossyAndGI);
  enables(r.clampSecondary, r.maxSecondaryIntensity);
  wiring.propertyToControl(Group::Render);

  // Post.
  wiring.forwarders(Group::Post);
  connect(p.post.loadLutButton, &QPushButton::clicked, this, &TesmorQMainWindow::openLutDialog);
  ++n.buttons;
  wiring.propertyToControl(Group::Post);

  // The object tree and the materials buttons.
  connectObjectTreeGroup();

  // Lights.
  LightsPageWidgets& l = p.lights;
  wiring.forwarders(Group::Lights);
  rollout(l.mainRollout, l.mainContainer);
  rollout(l.backgroundRollout, l.backgroundContainer);
  rollout(l.advancedRollout, l.advancedContainer);
  enables(l.lightsEnabled, l.lightsGlobalMult);
  enables(l.lightsTree, l.lightsTreeSamples);
  wiring.propertyToControl(Group::Lights);
  // The light list's mode buttons and panel-wide buttons.
  connectLightListSignals();

  // The camera sections' popups.
  CameraPageWidgets& c = p.camera;
  for (auto [button, popup] : {std::pair{c.lensButton, c.lensPopup}, std::pair{c.exposureButton, c.exposurePopup},
                               std::pair{c.dofButton, c.dofPopup}, std::pair{c.tiltShiftButton, c.tiltShiftPopup},
                               std::pair{c.resolutionButton, c.resolutionPopup}}) {
    connect(button, &QPushButton::clicked, button,
            [this, button = button, popup = popup] { toggleSectionPopup(popup, button); });
    ++n.buttons;
  }

  // Camera.
  wiring.forwarders(Group::Camera);
  rollout(c.optionsRollout, c.optionsContainer);
  connect(c.createCameraButton, &QPushButton::clicked, c.createCameraButton, [this] { app->newCameraSlot(QString()); });
  ++n.buttons;
  connectCameraListGroup();
  const auto navigationAndDof = [](const char* key) {
    return isOneOf(key, {"camMoveSpeed", "camAvatarHeight", "camDof", "camApertureSizeOverride", "camApertureSizeMM",
                         "camFocusDistance"});
  };
  wiring.propertyToControl(Group::Camera, [&](const char* key) { return !navigationAndDof(key); });

  connect(c.lensModeCombo, qOverload<int>(&QComboBox::currentIndexChanged), c.lensModeCombo, [this](int index) {
    onUseFoV(index == 1);
    rebuildCameraPanel(true);
  });
  ++n.cameraPanel;
  const std::pair<TesmorDoubleSpinBox*, LensControl> coupled[] = {
      {c.fov, LensControl::Fov},           {c.focusDistance, LensControl::Focus},
      {c.focalLength, LensControl::FocalLength}, {c.filmGate, LensControl::FilmGate},
      {c.zoom, LensControl::Zoom},         {c.vertTilt, LensControl::VertTilt},
      {c.horTilt, LensControl::HorTilt},   {c.vertShift, LensControl::VertShift},
      {c.horShift, LensControl::HorShift}};
  for (auto [box, control] : coupled) {
    connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), box,
            [scene, control = control](double value) { coupleLensOnEdit(*scene, control, value); });
    ++n.cameraPanel;
  }
  enables(c.apertureOverride, c.apertureSize);
  connect(c.exposureModeCombo, qOverload<int>(&QComboBox::currentIndexChanged), c.exposureModeCombo,
          [this](int index) {
            onExposureModeUpdate(index);
            rebuildCameraPanel(true);
          });
  ++n.cameraPanel;
  connect(c.tiltCorrection, &QCheckBox::toggled, c.vertTilt, &QWidget::setDisabled);
  ++n.controlToControl;
  wiring.propertyToControl(Group::Camera, navigationAndDof);

  // Environment. Checking importance sampling unchecks "Clamp to 1" by clicking it, so that
  // the clamp's own edit is recorded, and first: the rule listens to the user's click
  // (not to toggled, which an undo or a re-announce emits too) and comes before the box's
  // own forwarder.
  const auto importanceSampling = [](const char* key) { return std::strcmp(key, "envImportanceSampling") == 0; };
  const auto afterImportanceSampling = [](const char* key) { return std::strcmp(key, "envAmbient") == 0; };
  connect(l.loadEnvButton, &QPushButton::clicked, this, &TesmorQMainWindow::openEnvironmentDialog);
  ++n.buttons;
  wiring.forwarders(Group::Environment,
                    [&](const char* key) { return !importanceSampling(key) && !afterImportanceSampling(key); });
  connect(l.envModeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &TesmorQMainWindow::onEnvironmentWidgetsUpdate);
  connect(l.envImportanceSampling, &QCheckBox::clicked, l.envImportanceSampling, [clamp = l.envClamp](bool checked) {
    if (checked && clamp->isChecked()) clamp->click();
  });
  ++n.controlToControl;
  wiring.forwarders(Group::Environment, importanceSampling);
  wiring.forwarders(Group::Environment, afterImportanceSampling);
  wiring.propertyToControl(Group::Environment);

  // Fog, then the second fog.
  wiring.forwarders(Group::Fog);
  wiring.propertyToControl(Group::Fog);
  wiring.forwarders(Group::Fog2);
  wiring.propertyToControl(Group::Fog2);

  // Background.
  wiring.forwarders(Group::Background);
  connect(l.loadBackgroundButton, &QPushButton::clicked, this, &TesmorQMainWindow::openBackgroundDialog);
  ++n.buttons;
  wiring.propertyToControl(Group::Background);
  for (TesmorComboBox* combo : {l.backgroundModeCombo, l.backgroundMappingCombo}) {
    connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &TesmorQMainWindow::onBackgroundWidgetsUpdate);
    ++n.windowSlots;
  }
  connect(sceneProps, &SceneProps::filenameSceneChanged, this, &TesmorQMainWindow::onSceneFilename_internal);
  ++n.windowSlots;

  // The snapshot, sequence and video dialogs' starts.
  connectDialogStarts();
  n.dialogs += 3;

  // The file labels: the file name of a path, or the error once there is one.
  const struct {
    void (SceneProps::*fileChanged)(QString);
    void (SceneProps::*errorChanged)(QString);
    TesmorClickableLabel* label;
    const char* none;
  } fileLabels[] = {
      {&SceneProps::filenameLUTChanged, &SceneProps::errorLUTChanged, p.post.lutFileLabel,
       QT_TR_NOOP("<no LUT file>")},
      {&SceneProps::filenameHDRIChanged, &SceneProps::errorHDRIChanged, l.envFileLabel,
       QT_TR_NOOP("<no environment file>")},
      {&SceneProps::filenameBackgroundChanged, &SceneProps::errorBackgroundChanged, l.backgroundFileLabel,
       QT_TR_NOOP("<no background file>")},
  };
  for (const auto& f : fileLabels) {
    connect(scene, f.fileChanged, f.label, [label = f.label, none = f.none](const QString& path) {
      const QString text = path.isEmpty() ? tr(none) : fileNameOf(path);
      label->setText(text);
      label->setToolTip(text);
    });
    ++n.handlers;
  }
  for (const auto& f : fileLabels) {
    connect(scene, f.errorChanged, f.label, [label = f.label](const QString& error) {
      if (error.isEmpty()) return;
      label->setText(error);
      label->setToolTip(error);
    });
    ++n.handlers;
  }

  // The sun's name opens its light editor.
  connect(l.sunNameLabel, &TesmorClickableLabel::clicked, this, &TesmorQMainWindow::showSunLightEditor);
}
