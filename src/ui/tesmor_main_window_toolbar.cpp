// The bars above and below the viewport: the main tool bar, the animation bar and the
// bottom strip with the progress bar and the status bar.
#include <QAction>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "settings/animation.h"
#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/main_window_bars.h"
#include "ui/panel_building.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_separators.h"
#include "ui/tesmor_slider.h"
#include "ui/tesmor_slider_edit.h"
#include "ui/tesmor_timeline.h"
#include "ui/tool_group.h"

namespace {

// The bare name becomes a resource path, so icon("move") reads :/res/icons/move.svg. The name is
// taken as Latin-1, which covers the plain ASCII names used here.
QIcon icon(const char* name) {
  return QIcon(QStringLiteral(":/res/icons/%1.svg").arg(QString::fromLatin1(name)));
}

// Makes the action checkable before setting its mark, and hands the same pointer back so that
// creation and preparation fit in one expression. The callers here connect their slots afterwards,
// so the starting state does not run them.
QAction* checkable(QAction* action, bool checked) {
  action->setCheckable(true);
  action->setChecked(checked);
  return action;
}

// A plain tool button showing its action, at the tool bar's icon size.
QToolButton* sizedButton(QAction* action, QSize iconSize) {
  auto* button = new QToolButton;
  // The button takes icon, text and check mark from the action and follows later changes to it, so
  // slots work on the action and need not touch the button.
  button->setDefaultAction(action);
  button->setIconSize(iconSize);
  button->setAutoRaise(true);
  return button;
}

QSpacerItem* gap() {
  return new QSpacerItem(6, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
}

// Half away from zero.
int roundToInt(double value) {
  // A plain int() cast would cut off instead: 0.5 s at 25 fps is 12.5 frames, which gives 13 here
  // and not 12.
  return int(std::lround(value));
}

}  // namespace

// The order counts. The bars structure comes first because each builder writes its pointers into
// it, and the tool bar must exist before buildAnimationBar asks for its icon size.
// buildAnimationBar also puts recordCameraAction, sequenceAction and snapshotAction on buttons
// without creating them, so they must be in place by then.
void TesmorQMainWindow::buildMenus() {
  bars = std::make_unique<MainWindowBars>();
  MainWindowBars& b = *bars;
  b.menuBar = new QMenuBar(this);
  b.toolBar = new QToolBar(this);
  b.animationBar = new QWidget(this);
  b.bottomStrip = new QWidget(this);
  buildMenuEntries();
  buildToolBar();
  buildAnimationBar();
  buildStatusBar();
}

// Writes a control's value to the scene unless the change came from the scene itself. Without the
// second test a change would go round in a circle: postExposureChanged sets the slider, the slider
// emits valueChanged, and that lands here again with the same key. While a document is loading,
// nothing is written either.
void TesmorQMainWindow::editSceneProperty(const char* key, const QVariant& value) {
  if (sceneProps->isLoadingDocument() || sceneProps->isNotifying(key)) return;
  app->changeProperty(key, value, false);
}

// Makes one of the two play actions the face of the button and moves the shortcut over to it, so
// that the two never hold the key together after a switch.
void TesmorQMainWindow::setPlayFace(QAction* face) {
  MainWindowBars& b = *bars;
  QAction* other = face == b.playLoopAction ? b.playOnceAction : b.playLoopAction;
  // Read before the next line clears it. An empty sequence has no first key, so it is passed on as
  // 0.
  const QKeySequence key = other->shortcut();
  setActionShortcutHint(other, 0);
  setActionShortcutHint(face, key.isEmpty() ? 0 : key[0]);
  b.playButton->setDefaultAction(face);
  // Inserting under an id that is already present replaces its action, so a lookup of 11 now
  // yields the face that carries the shortcut.
  b.actionsByKeyId.insert(11, face);
}

QSize TesmorQMainWindow::toolBarIconSize() const {
  return bars->toolBar->iconSize();
}

void TesmorQMainWindow::buildToolBar() {
  MainWindowBars& b = *bars;
  QToolBar* bar = b.toolBar;
  QMap<int, QAction*>& byKey = b.actionsByKeyId;

  // Checked means that rendering runs, hence the start with true, and onPause_internal receives
  // the mark as its rendering argument. Being tied to triggered, the slot does not run on
  // setChecked; setRenderingState relies on that and calls it by itself.
  b.pauseAction = checkable(bar->addAction(icon("start_ray_tracing"), tr("Pause Rendering")), true);
  byKey.insert(12, b.pauseAction);
  connect(b.pauseAction, &QAction::triggered, this, &TesmorQMainWindow::onPause_internal);
  b.opacityAction = checkable(bar->addAction(icon("opacity"), tr("Toggle Opacity")), false);
  // Here toggled is used, so the setChecked from the property's echo below does reach
  // editSceneProperty, which drops it because that key is being announced.
  connect(b.opacityAction, &QAction::toggled, this,
          [this](bool on) { editSceneProperty("renderClipOpacityMaps", on); });
  connect(sceneProps, &SceneProps::renderClipOpacityMapsChanged, b.opacityAction, &QAction::setChecked);
  bar->addSeparator();

  b.collisionAction =
      checkable(bar->addAction(icon("collision"), tr("Collision", "toggle camera collision")), false);
  byKey.insert(16, b.collisionAction);
  // Triggered, not toggled: the property's echo below must not run the slot again.
  connect(b.collisionAction, &QAction::triggered, this, [this](bool on) { setCollisionsStatus(on, false); });
  connect(sceneProps, &SceneProps::camCollisionsUIChanged, b.collisionAction, &QAction::setChecked);
  b.freeLookAction = bar->addAction(icon("free_look_mode"), tr("Free look"));
  byKey.insert(7, b.freeLookAction);
  connect(b.freeLookAction, &QAction::triggered, this, [this] { app->onFirstPerson(true); });
  bar->addSeparator();

  b.coordinateSpaceCombo = new TesmorComboBox;
  // The position is the meaning: index 0 is world space and index 1 is local, and both connections
  // below count on it. The entries are added before connecting because the first one moves the
  // current index from -1 to 0, which would otherwise write the setting.
  b.coordinateSpaceCombo->addItem(tr("World", "coordinate space"));
  b.coordinateSpaceCombo->addItem(tr("Local", "coordinate space"));
  b.coordinateSpaceCombo->setToolTip(tr("Manipulator coordinate space"));
  b.coordinateSpaceCombo->setMinimumWidth(60);
  bar->addWidget(b.coordinateSpaceCombo);
  connect(b.coordinateSpaceCombo, qOverload<int>(&QComboBox::currentIndexChanged), appProps,
          [this](int index) { appProps->setUseLocalSpace(index != 0); });
  // The circle ends after one round, since setCurrentIndex emits nothing when the index stays the
  // same.
  connect(appProps, &AppProps::useLocalSpaceChanged, b.coordinateSpaceCombo,
          [this](bool local) { bars->coordinateSpaceCombo->setCurrentIndex(local ? 1 : 0); });

  // Tools work through the currentTool property: an action writes its number there, and
  // currentToolChanged brings the check marks in line through onToolChoice_internal.
  b.toolGroup = new ToolGroup(this);
  // Creates a tool action. The number must equal the action's place in toolActions() plus one,
  // because onToolChoice_internal finds the action by it: Move is 2 here and second in that list.
  // A keyId of 0 means no entry in the key map, as for Move Pivot.
  const auto tool = [this, &b](const char* iconName, const QString& text, int number, int keyId) {
    QAction* action = checkable(new QAction(icon(iconName), text, this), false);
    // Clicking the active tool again unchecks it and sends 0, which stands for no tool. Because
    // triggered is used, check marks set from code do not choose a tool.
    connect(action, &QAction::triggered, appProps,
            [this, number](bool checked) { appProps->setCurrentTool(checked ? number : 0); });
    if (keyId) b.actionsByKeyId.insert(keyId, action);
    return action;
  };
  b.selectAction = tool("select", tr("Select", "tool"), 1, 20);
  b.selectGroupAction = tool("select_group", tr("Select Group", "tool"), 7, 21);
  b.selectButton = new QToolButton;
  b.selectButton->setDefaultAction(b.selectAction);
  // Both entries in its menu: once "Select Group" is the button's face, "Select" is
  // still one click away.
  auto* selectMenu = new QMenu(b.selectButton);
  selectMenu->addActions({b.selectAction, b.selectGroupAction});
  b.selectButton->setMenu(selectMenu);
  for (QAction* face : {b.selectAction, b.selectGroupAction})
    connect(face, &QAction::toggled, b.selectButton, [button = b.selectButton, face] { button->setDefaultAction(face); });
  bar->addWidget(b.selectButton);
  bar->addSeparator();
  b.moveAction = tool("move", tr("Move", "tool"), 2, 22);
  b.rotateAction = tool("rotate", tr("Rotate", "tool"), 3, 23);
  b.scaleAction = tool("scale", tr("Scale", "tool"), 4, 24);
  bar->addActions({b.moveAction, b.rotateAction, b.scaleAction});
  bar->addSeparator();
  b.movePivotAction = tool("move_pivot", tr("Move Pivot", "tool"), 5, 0);
  bar->addAction(b.movePivotAction);
  bar->addSeparator();

  const char* const pivotIcons[] = {"pivottype_rayhit", "pivottype_target", "pivottype_selection"};
  const QString pivotTexts[] = {tr("Navigate around cursor ray hit"), tr("Navigate around target"),
                                tr("Navigate around selection")};
  b.pivotButton = new QToolButton;
  // A click opens the menu instead of running the face, so the face merely shows which mode is in
  // use.
  b.pivotButton->setPopupMode(QToolButton::InstantPopup);
  auto* pivotMenu = new QMenu(b.pivotButton);
  // The loop index is the mode number itself. It selects the icon, the text and the slot in
  // pivotActions, and goes unchanged to the navigator and the settings, so these lists must keep
  // the same order.
  for (int mode = 0; mode < 3; ++mode) {
    QAction* action = new QAction(icon(pivotIcons[mode]), pivotTexts[mode], this);
    b.pivotActions[mode] = action;
    // Every face stays in the menu, so the user can come back to it.
    pivotMenu->addAction(action);
    connect(action, &QAction::triggered, this, [this, mode, action] {
      app->setNavigatorPivotMode(mode);
      appProps->setNavigationPivotType(mode);
      // Also when the type was already this one (no change signal reaches the slot).
      bars->pivotButton->setDefaultAction(action);
    });
  }
  b.pivotButton->setMenu(pivotMenu);
  // Setting the face does not trigger the action, so neither the navigator nor the stored pivot
  // type is touched during building.
  b.pivotButton->setDefaultAction(b.pivotActions[0]);
  bar->addWidget(b.pivotButton);
  b.precisionAction = checkable(
      bar->addAction(icon("mousedevice_speed_blue"),
                     tr("Increase mouse precision for navigation. Useful for fine camera adjustments.")),
      false);
  connect(b.precisionAction, &QAction::toggled, this, [this](bool precise) {
    // Checked scales mouse movement by 0.167, about a sixth, so a drag that counted as 60 units
    // counts as roughly 10. Unchecking returns to the full factor.
    app->setNavigatorMouseFactor(precise ? 0.167f : 1.0f);
    bars->precisionAction->setIcon(icon(precise ? "mousedevice_speed_grey" : "mousedevice_speed_blue"));
  });
  bar->addSeparator();
  b.pickFocusAction = tool("pick_focus_point", tr("Pick Focus Point", "tool"), 6, 25);
  bar->addAction(b.pickFocusAction);
  bar->addSeparator();
  for (QAction* action :
       {b.selectAction, b.selectGroupAction, b.moveAction, b.rotateAction, b.scaleAction, b.pickFocusAction})
    b.toolGroup->addAction(action);
  connect(appProps, &AppProps::currentToolChanged, this, &TesmorQMainWindow::onToolChoice_internal);

  // An empty widget that takes up the free width and so pushes the sliders and buttons after it to
  // the far end of the bar.
  auto* stretch = new QWidget;
  stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(stretch);
  b.exposureSlider = new TesmorSliderEdit(tr("Exposure"));
  // Range and starting value are set before the connection below, so they are not written to the
  // scene as if the user had moved the slider.
  b.exposureSlider->slider->setRange(-5.0, 5.0);
  b.exposureSlider->slider->setValue(0.0);
  b.exposureSlider->layout()->setContentsMargins(4, 0, 4, 0);
  bar->addWidget(b.exposureSlider);
  connect(b.exposureSlider->slider, &TesmorSlider::valueChanged, this,
          [this](double value) { editSceneProperty("postExposure", value); });
  connect(sceneProps, &SceneProps::postExposureChanged, b.exposureSlider->slider, &TesmorSlider::setValue);
  b.denoiserSlider = new TesmorSliderEdit(tr("Denoiser"));
  // The slider works in percent while the property holds a fraction: 35 on the slider is stored as
  // 0.35, and the handler for the way back multiplies by 100 again.
  b.denoiserSlider->slider->setRange(0.0, 100.0);
  b.denoiserSlider->slider->setValue(50.0);
  b.denoiserSlider->layout()->setContentsMargins(4, 0, 4, 0);
  b.denoiserSlider->setToolTip(
      tr("Denoiser amount to blend with the raw render.\n0% disables denoising.\n100% never blends to raw."));
  bar->addWidget(b.denoiserSlider);
  connect(b.denoiserSlider->slider, &TesmorSlider::valueChanged, this,
          [this](double value) { editSceneProperty("postDenoiserAmount", value / 100.0); });
  connect(sceneProps, &SceneProps::postDenoiserAmountChanged, b.denoiserSlider->slider,
          [this](double amount) {
            // Quietly: the slider reports nothing, only its field shows the percentage.
            TesmorSliderEdit* denoiser = bars->denoiserSlider;
            // Out-of-range amounts are limited for display alone. An amount of 1.2 shows as 100,
            // and because the slider's signal is blocked the property keeps its 1.2.
            const double percent = std::clamp(amount * 100.0, 0.0, 100.0);
            {
              const QSignalBlocker quiet(denoiser->slider);
              denoiser->slider->setValue(percent);
            }
            // Called by hand, after the blocker's scope has ended, because the blocked
            // valueChanged could not bring the new percentage to the field.
            denoiser->onSliderChange(percent);
          });

  const QSize iconSize = bar->iconSize();
  b.lutAction = checkable(new QAction(icon("lut"), tr("Toggle Look-Up-Table color correction"), this), false);
  // Triggered: only the user's use writes, not a check mark set from code.
  connect(b.lutAction, &QAction::triggered, this, [this](bool on) { editSceneProperty("postUseLUT", on); });
  connect(sceneProps, &SceneProps::postUseLUTChanged, b.lutAction, &QAction::setChecked);
  bar->addWidget(sizedButton(b.lutAction, iconSize));
  b.bloomAction = checkable(new QAction(icon("bloom"), tr("Toggle Bloom"), this), false);
  connect(b.bloomAction, &QAction::triggered, this, [this](bool on) { editSceneProperty("postBloom", on); });
  connect(sceneProps, &SceneProps::postBloomChanged, b.bloomAction, &QAction::setChecked);
  bar->addWidget(sizedButton(b.bloomAction, iconSize));

  // The eye height follows the collision switch, which starts off.
  panel->camera.eyeHeight->setEnabled(false);
}

// Lays out a grid of two rows. Row 1 holds the controls that are normally seen; row 0 holds the
// animation settings and the editor, which start hidden. The boxes for snapping, duration and
// frame rate are then tied together so that seconds and frames agree.
void TesmorQMainWindow::buildAnimationBar() {
  MainWindowBars& b = *bars;
  Animation* animation = app->animationRoot();
  const QSize iconSize = b.toolBar->iconSize();
  // Given the bar as its parent, the grid makes the bar the parent of the widgets added to it.
  // iconSizedWidgets depends on this, as it finds the tool buttons by searching the bar's
  // children.
  b.animationGrid = new QGridLayout(b.animationBar);
  QGridLayout* grid = b.animationGrid;
  grid->setSpacing(2);
  grid->setContentsMargins(2, 2, 2, 2);

  auto* editorToggle = checkable(new QAction(icon("animation_editor"), tr("Toggle Animation Editor"), b.animationBar), false);
  connect(editorToggle, &QAction::triggered, this, &TesmorQMainWindow::onToggleAnimEditor);
  b.editorToggleButton = sizedButton(editorToggle, iconSize);
  b.playbackSpeed = panel::doubleBox(0.01, 10.0, 0.001, 3, tr(" x"));
  b.playbackSpeed->setToolTip(tr("Playback speed"));
  // Set before connecting, so the starting speed is not sent to the animation.
  b.playbackSpeed->setValue(1.0);
  connect(b.playbackSpeed, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          [this](double speed) { app->animationRoot()->setSpeed(speed); });

  b.playLoopAction = checkable(new QAction(icon("loop"), tr("Play loop"), b.animationBar), false);
  b.playOnceAction = checkable(new QAction(icon("play"), tr("Play once"), b.animationBar), false);
  b.playButton = sizedButton(b.playLoopAction, iconSize);
  // Both in its menu, whichever is the face: either way of playing is one click away.
  auto* playMenu = new QMenu(b.playButton);
  playMenu->addActions({b.playOnceAction, b.playLoopAction});
  b.playButton->setMenu(playMenu);
  // Goes with the starting face two steps above. From then on setPlayFace keeps this entry and the
  // button in step.
  b.actionsByKeyId.insert(11, b.playLoopAction);
  for (QAction* play : {b.playOnceAction, b.playLoopAction}) {
    QAction* other = play == b.playOnceAction ? b.playLoopAction : b.playOnceAction;
    // The play key goes with the face of the button.
    connect(play, &QAction::toggled, this, [this, play, other] {
      // Acts when the toggled action is not yet the face, which happens when it was picked from
      // the menu. If it is the face already, the shortcut stays where it is.
      if (bars->playButton->defaultAction() == other) setPlayFace(play);
    });
  }
  for (QAction* play : {b.playOnceAction, b.playLoopAction}) {
    connect(play, &QAction::triggered, this, &TesmorQMainWindow::onToggleAnimation_internal);
    connect(play, &QAction::toggled, this, [this](bool checked) {
      // Both texts change whichever of the two was toggled, so the menu and the button offer to
      // pause during playback and to play again afterwards.
      bars->playOnceAction->setText(checked ? tr("Pause") : tr("Play once"));
      bars->playLoopAction->setText(checked ? tr("Pause loop") : tr("Play loop"));
    });
  }

  b.timeline = new TesmorTimeline;
  // An empty range until the real start and end are known, set before the connections so that no
  // position is sent to the animation.
  b.timeline->setRange(0.0, 0.0);
  b.timeline->setSizePolicy(QSizePolicy::Expanding, b.timeline->sizePolicy().verticalPolicy());
  connect(b.timeline, &TesmorSlider::valueChanged, this, &TesmorQMainWindow::onAnimationPos_internal);
  connect(b.timeline, &TesmorTimeline::startOffsetChanged, this,
          [this](double offset) { app->animationRoot()->setTrimStart(offset); });
  connect(b.timeline, &TesmorTimeline::endOffsetChanged, this,
          [this](double offset) { app->animationRoot()->setTrimEnd(offset); });

  b.quickSnapshotAction = new QAction(icon("save_snapshot"), tr("Quick save snapshot"), b.animationBar);
  // The lambda drops the checked flag that triggered carries, so it cannot end up as an argument
  // of the call.
  connect(b.quickSnapshotAction, &QAction::triggered, this, [this] { saveImageInSceneFolder(); });

  // Row 1 runs from column 0 to 12 with the timeline in column 6. The widgets in row 0 span
  // columns 0 to 5 and 7 to 12 to match, so a control added here means changing those spans as
  // well.
  grid->addWidget(b.editorToggleButton, 1, 0);
  grid->addItem(gap(), 1, 1);
  grid->addWidget(new TesmorVSeparator, 1, 2);
  grid->addItem(gap(), 1, 3);
  grid->addWidget(b.playbackSpeed, 1, 4);
  grid->addWidget(b.playButton, 1, 5);
  grid->addWidget(b.timeline, 1, 6);
  grid->addWidget(new TesmorVSeparator, 1, 7);
  grid->addWidget(sizedButton(b.recordCameraAction, iconSize), 1, 8);
  grid->addWidget(new TesmorVSeparator, 1, 9);
  auto* sequenceButton = new QToolButton;
  sequenceButton->setDefaultAction(b.sequenceAction);
  grid->addWidget(sequenceButton, 1, 10);
  auto* snapshotButton = new QToolButton;
  snapshotButton->setDefaultAction(b.snapshotAction);
  grid->addWidget(snapshotButton, 1, 11);
  grid->addWidget(sizedButton(b.quickSnapshotAction, iconSize), 1, 12);

  // Row 0: the animation settings, the editor (beside the timeline's place) and a filler.
  b.animationSettings = new QWidget;
  auto* settings = new QGridLayout(b.animationSettings);
  b.timeMode = new QRadioButton(tr("Time"));
  // Both radio buttons have the same parent and therefore exclude each other, which is why
  // listening to framesMode alone is enough to notice either choice.
  b.timeMode->setChecked(true);
  b.framesMode = new QRadioButton(tr("Frames"));
  settings->addWidget(b.timeMode, 0, 0);
  settings->addWidget(b.framesMode, 0, 1);
  settings->addWidget(new QLabel(tr("Snap at")), 1, 0);
  b.timeSnap = panel::doubleBox(0.0, 99.0, 0.1, 2, tr(" s"));
  b.frameSnap = panel::intBox(0, 999, tr(" frames"));
  // The seconds box and the frames box lie in the same cell, and the mode handler shows one and
  // hides the other. The two duration boxes below are arranged the same way.
  settings->addWidget(b.timeSnap, 1, 1);
  settings->addWidget(b.frameSnap, 1, 1);
  auto* durationLabel = new QLabel(tr("Def. duration"));
  durationLabel->setToolTip(tr("Default transition duration.\nSame as camera transition setting in Preferences."));
  settings->addWidget(durationLabel, 2, 0);
  b.duration = panel::doubleBox(0.001, 999.0, 0.1, 3, tr(" s"));
  b.durationFrames = panel::intBox(1, 99999, tr(" frames"));
  settings->addWidget(b.duration, 2, 1);
  settings->addWidget(b.durationFrames, 2, 1);
  settings->addWidget(new QLabel(tr("FPS")), 3, 0);
  b.frameRate = panel::doubleBox(0.001, 1000.0, 1.0, 3);
  settings->addWidget(b.frameRate, 3, 1);
  b.rightFiller = new QWidget;
  b.animationEditor = new TesmorAnimationEditor(app->animationRoot(), app);
  grid->addWidget(b.animationSettings, 0, 0, 1, 6);
  // Spans both rows of column 6 and so covers the timeline's cell too; the two should not be
  // visible together.
  grid->addWidget(b.animationEditor, 0, 6, 2, 1);
  grid->addWidget(b.rightFiller, 0, 7, 1, 6);
  // Extra height goes to the settings and the editor, while the row of controls keeps its own
  // height.
  grid->setRowStretch(0, 1);
  // The two frame boxes are hidden to match the Time mode chosen above, since setting that mark
  // ran no handler.
  for (QWidget* hidden : {b.animationSettings, static_cast<QWidget*>(b.animationEditor), b.rightFiller,
                          static_cast<QWidget*>(b.frameSnap), static_cast<QWidget*>(b.durationFrames)})
    hidden->hide();
  connect(b.animationEditor, &TesmorAnimationEditor::animationEdited, this, &TesmorQMainWindow::animationEdited);

  connect(b.framesMode, &QRadioButton::toggled, this, [this](bool frames) {
    bars->timeSnap->setVisible(!frames);
    bars->duration->setVisible(!frames);
    bars->frameSnap->setVisible(frames);
    bars->durationFrames->setVisible(frames);
    bars->animationEditor->showFrames = frames;
    // Called after showFrames has changed, so the editor redraws its timeline in the new unit.
    bars->animationEditor->onTimelineChange();
  });
  connect(b.timeSnap, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double seconds) {
    bars->animationEditor->snapInterval = seconds;
    // Without the blocker the rounded frames would come back as the interval: 0.1 s at 24 fps is
    // 2.4 frames, shown as 2, and the frames handler would then turn the interval into 2/24 s,
    // about 0.083.
    const QSignalBlocker blocker(bars->frameSnap);
    bars->frameSnap->setValue(roundToInt(seconds * app->animationRoot()->fps()));
  });
  connect(b.frameSnap, qOverload<int>(&QSpinBox::valueChanged), this, [this](int frames) {
    const double seconds = frames / app->animationRoot()->fps();
    // The editor gets the quotient itself and not the value read back from timeSnap, because that
    // box rounds to its number of decimals.
    bars->animationEditor->snapInterval = seconds;
    const QSignalBlocker blocker(bars->timeSnap);
    bars->timeSnap->setValue(seconds);
  });
  // Neither duration box sets the other. Both write the transition time in seconds to the
  // application settings, and the handler for camTransitionTimeChanged fills the two of them from
  // there.
  connect(b.duration, qOverload<double>(&QDoubleSpinBox::valueChanged), appProps,
          [this](double seconds) { appProps->setCamTransitionTime(float(seconds)); });
  connect(b.durationFrames, qOverload<int>(&QSpinBox::valueChanged), appProps,
          [this](int frames) { appProps->setCamTransitionTime(float(frames / app->animationRoot()->fps())); });
  connect(appProps, &AppProps::camTransitionTimeChanged, this, [this](float seconds) {
    // Blocking keeps the rounding on screen: 0.5 s at 25 fps shows as 13 frames, and an unblocked
    // frames box would write 13/25, that is 0.52 s, over the user's value.
    const QSignalBlocker durationBlocker(bars->duration);
    const QSignalBlocker framesBlocker(bars->durationFrames);
    bars->duration->setValue(seconds);
    bars->durationFrames->setValue(roundToInt(seconds * app->animationRoot()->fps()));
  });
  connect(b.frameRate, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double fps) {
    app->animationRoot()->setFps(fps, false);
    bars->animationEditor->showFrames = bars->framesMode->isChecked();
    bars->animationEditor->onTimelineChange();
    const QSignalBlocker blocker(bars->durationFrames);
    // A new frame rate keeps the transition time in seconds and recounts its frames: 2 s is 48
    // frames at 24 fps and 60 at 30. The blocker stops that count from being written back as a
    // time.
    bars->durationFrames->setValue(roundToInt(appProps->camTransitionTime() * fps));
  });

  const double fps = animation->fps();
  const double transition = appProps->camTransitionTime();
  {
    // The boxes are filled from the current state, so their signals stay blocked up to the end of
    // this scope; otherwise filling them would count as edits of the interval, the transition time
    // and the frame rate.
    const QSignalBlocker blockers[] = {QSignalBlocker(b.timeSnap), QSignalBlocker(b.frameSnap),
                                       QSignalBlocker(b.duration), QSignalBlocker(b.durationFrames),
                                       QSignalBlocker(b.frameRate)};
    b.timeSnap->setValue(b.animationEditor->snapInterval);
    b.frameSnap->setValue(roundToInt(b.animationEditor->snapInterval * fps));
    b.duration->setValue(transition);
    b.durationFrames->setValue(int(transition * fps));
    b.frameRate->setValue(fps);
  }
  updateAnimationControls(false);
}

void TesmorQMainWindow::buildStatusBar() {
  MainWindowBars& b = *bars;
  auto* strip = new QHBoxLayout(b.bottomStrip);
  strip->setSpacing(8);
  strip->setContentsMargins(8, 0, 8, 0);
  b.progressBar = new QProgressBar;
  b.statusBar = new QStatusBar;
  b.statusBar->setSizeGripEnabled(false);
  strip->addWidget(b.progressBar);
  strip->addWidget(b.statusBar);

  auto* permanent = new QWidget;
  auto* labels = new QHBoxLayout(permanent);
  labels->setSpacing(4);
  labels->setContentsMargins(8, 0, 0, 0);
  b.renderStatusLabel = new QLabel;
  b.gpuLabel = new QLabel;
  b.fpsLabel = new QLabel;
  b.vramLabel = new QLabel;
  // A separator follows each of these three labels. The memory label is added after the loop so
  // that the row does not end with one.
  for (QLabel* label : {b.renderStatusLabel, b.gpuLabel, b.fpsLabel}) {
    labels->addWidget(label);
    labels->addWidget(new TesmorVSeparator);
  }
  labels->addWidget(b.vramLabel);
  b.statusBar->addPermanentWidget(permanent);

  // The width of a long sample text serves as the measure, so the two number labels keep a steady
  // width while their digits change.
  const int referenceWidth = QFontMetrics(b.vramLabel->font()).horizontalAdvance(QStringLiteral("VRAM: 999.99G"));
  for (QLabel* label : {b.fpsLabel, b.vramLabel}) {
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label->setMinimumWidth(referenceWidth);
  }
  b.progressBar->setTextVisible(true);
  // A thousand steps give a resolution of a tenth of a percent: 25.5 % is the value 255.
  b.progressBar->setRange(0, 1000);
  b.progressBar->setSizePolicy(QSizePolicy::Fixed, b.progressBar->sizePolicy().verticalPolicy());
  b.progressBar->setMinimumWidth(2 * referenceWidth);
  b.progressBar->hide();
  // An empty text means that the message was cleared or ran out. The progress bar leaves with it
  // if it is at its maximum or has been reset, which puts its value at -1. At 400 of 1000 it
  // stays, because the work is still going on.
  connect(b.statusBar, &QStatusBar::messageChanged, this, [this](const QString& text) {
    QProgressBar* progress = bars->progressBar;
    if (text.isEmpty() && (progress->value() < 0 || progress->value() == progress->maximum())) progress->hide();
  });
}
