// Property edits into the renderer, and undo.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QMetaType>

#include <utility>

#include "app/app_window.h"
#include "app/property_wiring.h"
#include "renderer/scene/selection_set.h"
#include "settings/action.h"
#include "settings/app_props.h"
#include "settings/builtin_defaults.h"
#include "settings/camera_config.h"
#include "settings/config_load.h"
#include "settings/lens_model.h"
#include "settings/object_actions.h"
#include "settings/scene_prop_change_action.h"
#include "settings/scene_props.h"
#include "ui/main_window_meta_types.h"

// Records edits of the settings as undoable actions on two stacks, one for the scene and one for
// the camera, and passes property changes on to the rest of the application. An edit takes effect
// first; then it is merged into the top action of its stack or pushed, and a push also refreshes
// the window's undo and redo entries. Signals are wired from two tables whose rows name a property
// and its follower. The wiring ends by announcing every current value, so the connections have to
// stand before that. The window and the core may be absent, and handlers test for them when they
// run.
Q_DECLARE_METATYPE(zedx::SelectionMode)

namespace {

// The types the application's signal and slots carry, for queued connections and
// invokeMethod.
void registerAppMetaTypes() {
  registerMainWindowMetaTypes();
  qRegisterMetaType<CameraConfig*>("CameraConfig*");
  qRegisterMetaType<zedx::SelectionMode>("zedx::SelectionMode");
}

// A null name becomes a single space. The result is a copy, so it stays valid after the action is
// destroyed.
QString nameText(const Action& action) {
  const char* name = action.name();
  return name ? QString::fromUtf8(name) : QStringLiteral(" ");
}

}  // namespace

// The edit is applied before it is recorded: if redo() returns nonzero, nothing reaches a stack
// and the caller gets false. True covers merged, pushed and discarded edits alike, since the
// result of pushAction is not looked at.
bool TesmorApp::changeProperty(const char* key, const QVariant& value, bool cameraStack) {
  if (!key) return false;
  auto action = std::make_unique<ScenePropChangeAction>(sceneSettings, key, value);
  if (action->redo() != 0) return false;
  UndoStack& stack = cameraStack ? cameraUndo : sceneUndo;
  // Zero from mergeWith means the top action has absorbed this one. The new action is then
  // destroyed on return, and neither the stack's depth nor the menu changes.
  if (Action* top = stack.top(); top && top->mergeWith(action.get()) == 0) return true;
  pushAction(std::move(action), cameraStack);
  return true;
}

// Takes ownership and never calls redo(), so the caller applies the action beforehand. No merge is
// tried here.
RecordResult TesmorApp::pushAction(std::unique_ptr<Action> action, bool cameraStack) {
  if (!action) return RecordResult::kRefused;
  UndoStack& stack = cameraStack ? cameraUndo : sceneUndo;
  // The name first: the stack may destroy the action.
  const QString undoText = nameText(*action);
  // Read before the push as well, because the local pointer is null once it has been moved from.
  const bool discarded = action->isDiscarded();
  stack.push(std::move(action));
  if (!mainWindow) return discarded ? RecordResult::kDiscarded : RecordResult::kPushed;
  // A discarded edit left the stack as it was: the menu keeps showing its entries.
  if (discarded) {
    mainWindow->updateUndoRedoActions(0, cameraStack, stack.undoText(), stack.redoText());
    return RecordResult::kDiscarded;
  }
  // The first argument tells the window what happened: 0 for a push, 1 for an undo, 2 for a redo.
  mainWindow->updateUndoRedoActions(0, cameraStack, undoText, QString());
  return RecordResult::kPushed;
}

// For a change whose effect is already in place: unlike changeProperty it does not run redo(). A
// merge is tried first, and kMerged leaves the menu as it was.
RecordResult TesmorApp::recordApplied(std::unique_ptr<Action> action, bool cameraStack) {
  if (!action) return RecordResult::kRefused;
  UndoStack& stack = cameraStack ? cameraUndo : sceneUndo;
  if (Action* top = stack.top(); top && top->mergeWith(action.get()) == 0) return RecordResult::kMerged;
  return pushAction(std::move(action), cameraStack);
}

void TesmorApp::onEditUndo(bool camera) {
  UndoStack& stack = camera ? cameraUndo : sceneUndo;
  stack.undo();
  // The texts are read after the step, so they describe the stack as it stands now.
  if (mainWindow) mainWindow->updateUndoRedoActions(1, camera, stack.undoText(), stack.redoText());
  telemetryUndoUsed();
}

void TesmorApp::onEditRedo(bool camera) {
  UndoStack& stack = camera ? cameraUndo : sceneUndo;
  stack.redo();
  if (mainWindow) mainWindow->updateUndoRedoActions(2, camera, stack.undoText(), stack.redoText());
}

// The versions without an argument work on the scene stack, not the camera's.
void TesmorApp::onEditUndo() { onEditUndo(false); }
void TesmorApp::onEditRedo() { onEditRedo(false); }

void TesmorApp::onBeginUndoGroup(const QString&) { lightUndoGroup.open(); }

void TesmorApp::onEndUndoGroup() {
  const LightChangeAction* pending = lightUndoGroup.pending();
  // The name is copied before close(), because the pending action is not to be relied on once the
  // group has been closed.
  const QString undoText = pending ? nameText(*pending) : QString();
  // Only a real push changes the menu; with another result the old entries stay.
  if (lightUndoGroup.close(sceneUndo) == RecordResult::kPushed && mainWindow)
    mainWindow->updateUndoRedoActions(0, false, undoText, QString());
}

void TesmorApp::onRedoLightGroups() {
  if (mainWindow) mainWindow->filterLightWidgets(currentLightGroups());
}

// 0.167 is about one sixth. Unchecking sets the factor to 1, not to whatever it was before.
void TesmorApp::onMouseSensModifierToggled(bool checked) { setNavigatorMouseFactor(checked ? 0.167f : 1.0f); }



void TesmorApp::onObjectsSelectionChanged(MovableUidTable& objects, zedx::SelectionMode mode) {
  if (!core) return;
  zedx::IdList ids;
  for (const zedx::MovableUID id : objects) ids.append(id);
  auto action = std::make_unique<SelectObjectsAction>(core.get(), std::move(ids), int32_t(mode), nullptr);
  // The selection is made here, before the action is recorded, and the discarded flag is read
  // after it.
  action->redo();
  const QString undoText = nameText(*action);
  const bool discarded = action->isDiscarded();
  // Straight onto the stack: a selection never merges.
  sceneUndo.push(std::move(action));
  // A discarded selection shows the stack's own entries again; a recorded one shows its name and
  // an empty redo text.
  if (mainWindow)
    mainWindow->updateUndoRedoActions(0, false, discarded ? sceneUndo.undoText() : undoText,
                                      discarded ? sceneUndo.redoText() : QString());
}



// Reads the built-in document through the same loader type as a configuration. The lens, view,
// roll, time and speed are locals that the calls need, and they are dropped on return.
void TesmorApp::loadDefaultSettings() {
  PhysicalLensModel lens;
  ConfigLoadImpl loader(*sceneSettings, lens);
  const QByteArray text = settings::builtinDefaultsDocument();
  // The view borrows the bytes of the text, which therefore has to stay alive during the call.
  // After a failure neither camera nor options are read.
  if (loader.loadText(std::string_view(text.constData(), size_t(text.size())), "defaults.prosket").failed()) return;
  ZUtils::Transform view{};
  float roll = 0;
  double time = 0, speed = 1;
  loader.loadCamera(*sceneSettings, view, roll);
  loader.loadOptions(*sceneSettings, *appSettings, time, speed);
}

void TesmorApp::connectSignals() {
  registerAppMetaTypes();
  // The forwarder gets a function rather than a pointer, so it finds the core that exists when a
  // property changes, not the one at wiring time.
  auto* forwarder = new SettingsForwarder([this] { return core.get(); }, this);
  // A direct connection runs the handler inside the emitting call, on the emitter's thread.
  const auto direct = Qt::DirectConnection;
  // Connects one table row and returns whether that worked; a failed connect converts to false.
  const auto connectRow = [&](QObject* properties, const PropertyWiring& row) -> bool {
    AppProps* a = appSettings;
    SceneProps* s = sceneSettings;
    switch (row.follower) {
      case PropertyFollower::kSettingsBlock:
        return forwarder->forward(properties, row.property);
      case PropertyFollower::kSafeAllocations:
        return connect(a, &AppProps::safeAllocationsChanged, this, [this](bool on) {
          // With no core the change is not kept here for later.
          if (!core) return;
          for (zedx::Device* device : core->devices()) device->setSafeAllocations(on);
        }, direct);
      case PropertyFollower::kTelemetry:
        return connect(a, &AppProps::telemetryEnabledChanged, this, [this](bool on) {
          telemetrySetEnabled(on);
        }, direct);
      case PropertyFollower::kNavigationPreset:
        return connect(a, &AppProps::navigationPresetChanged, this, &TesmorApp::onNavigationPresetChanged);
      case PropertyFollower::kPivotType:
        return connect(a, &AppProps::navigationPivotTypeChanged, this, &TesmorApp::onNavigationPivotTypeChanged);
      case PropertyFollower::kShowAllLights:
        return connect(a, &AppProps::showAllLightsChanged, this, [this](bool on) {
          if (mainWindow) mainWindow->onShowAllLightsChanged(on);
        }, direct);
      case PropertyFollower::kAlwaysOnTop:
        return connect(a, &AppProps::alwaysOnTopChanged, this, [this](bool on) {
          if (mainWindow) mainWindow->onAlwaysOnTop(on);
        }, direct);
      case PropertyFollower::kEnlargeFont:
        return connect(a, &AppProps::enlargeFontChanged, this, [](bool enlarged) {
          // Each change appends a rule; the last one wins.
          if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
            application->setStyleSheet(application->styleSheet() + QStringLiteral("\nQWidget { font: ") +
                                       (enlarged ? QStringLiteral("14") : QStringLiteral("11")) +
                                       QStringLiteral("px; }"));
        }, direct);
      case PropertyFollower::kMouseSensitivity:
        return connect(a, &AppProps::mouseSensitivityChanged, this,
                       [this](float value) { setNavigatorSensitivity(value); }, direct);
      case PropertyFollower::kRollSnap:
        return connect(a, &AppProps::rollSnapAngleDegChanged, this,
                       [this](float value) { setNavigatorRollSnap(value); }, direct);
      case PropertyFollower::kCollisionsUI:
        return connect(s, &SceneProps::camCollisionsUIChanged, this, [this](bool on) {
          // Outside first-person and fps navigation the user's choice is not copied to the core's
          // setting.
          if (firstPersonMode || fpsNavigationMode) sceneSettings->setCamCollisionsCORE(on);
        }, direct);
      case PropertyFollower::kLutColorSpace:
        // The new colour space is not passed along; the current LUT file is loaded again instead.
        return connect(s, &SceneProps::postLutColorSpaceChanged, this,
                       [this](int) { loadLUT(sceneSettings->filenameLUT()); }, direct);
    }
    return false;
  };
  // The counters start from zero and count successful connections only, so a row that failed to
  // connect shows up as a difference from the table's length.
  appPropsConnections = 0;
  for (const PropertyWiring& row : appPropsWiring())
    if (connectRow(appSettings, row)) ++appPropsConnections;
  scenePropsConnections = 0;
  for (const PropertyWiring& row : scenePropsWiring())
    if (connectRow(sceneSettings, row)) ++scenePropsConnections;

  // The window cannot connect to the application itself.
  connect(this, &TesmorApp::liveLinkToggled, this, [this](LiveLinkInfo info) {
    if (mainWindow) mainWindow->setLiveLinkStatus(info);
  }, direct);

  // The update check: the time recorded is start-up's, not the check's.
  const qint64 startedAt = QDateTime::currentSecsSinceEpoch();
  connect(&downloader, &UpdateCheckDownloader::versionChecked, this,
          [this, startedAt] { appSettings->setLastVersionCheckTime(startedAt); }, direct);
  // No direct connection here or for the next signal: Qt queues the call to this object's thread
  // if the signal comes from another one.
  connect(&downloader, &UpdateCheckDownloader::updateAvailable, this,
          [this](QVersionNumber version, QString name, QString url) {
            if (mainWindow) mainWindow->onUpdateAvailable(version, name, url);
          });
  connect(&downloader, &UpdateCheckDownloader::updateNotAvailable, this, [this] {
    if (mainWindow) mainWindow->onUpdateNotAvailable();
  });
  // Done once, with the window that exists now, so the window has to be created before this runs.
  // The click time is taken at the click, unlike the captured start-up time.
  if (mainWindow)
    mainWindow->connectUpdateRequests(
        this, [this] { downloader.startVersionCheck(); },
        [this] { appSettings->setLastVersionClickTime(QDateTime::currentSecsSinceEpoch()); });

  if (qGuiApp)
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      // Every state other than active, such as inactive or hidden, counts as losing the focus.
      if (state == Qt::ApplicationActive)
        onFocusIn();
      else
        onFocusOut();
    }, direct);

  // Every value once, so that the core starts with the current settings.
  appSettings->notifyAll();
  // Both announcements stay last, because a signal emitted before its connection is made reaches
  // no handler.
  sceneSettings->notifyAll();
}
