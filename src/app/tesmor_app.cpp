#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QReadLocker>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/audio_capture.h"
#include "app/live_link_probe.h"
#include "app/qt_app_window.h"
#include "foundation/log.h"
#include "import/sceneimport/scene_importer.h"
#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/camera_config.h"
#include "settings/scene_props.h"
#include "telemetry/telemetry_opt_in.h"
#include "ui/main_window_interface.h"

TesmorApp::TesmorApp(AppEnvironment env)
    : environment(std::move(env)), lastStatistics(std::make_unique<zedx::CoreStatistics>()) {
  frameWatch.start();
  sessionWatch.start();
  qRegisterMetaType<LiveLinkInfo>("LiveLinkInfo");
  openDebugLog();
  previousLogHandler = globalLogHandler();
  globalLogHandler() = {&TesmorApp::logHandler, this};
  rootAnimation = new AnimationGroupParallel(this);
  appSettings = new AppProps(this);
  sceneSettings = new SceneProps(this);
  telemetryOptIn = readTelemetryOptIn();
  appSettings->setTelemetryEnabled(telemetryOptIn);
  if (!environment.makeWindow)
    environment.makeWindow = [](TesmorApp& app) -> std::unique_ptr<AppWindow> {
      return std::make_unique<QtAppWindow>(&app, app.appSettings, app.sceneSettings, app.environment.prompts);
    };
}

TesmorApp::~TesmorApp() {
  if (idleTimer) idleTimer->stop();
  if (core) {
    logMessage("Closing core...");
    liveLink.reset();
    core->shutdown();
    core.reset();
  }
  logMessage("Closing GUI...");
  if (renderer) {
    logMessage("Closing base renderer...");
    renderer->release();
    renderer.reset();
  }
  logMessage("Closing window...");
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  mainWindow.reset();
  commandServer.stop();
  importer.reset();
  qDeleteAll(cameras);
  cameras.clear();
  if (globalLogHandler().userData == this) globalLogHandler() = previousLogHandler;
}

void TesmorApp::openDebugLog() {
  const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(dataFolder);
  logFile.setFileName(QDir(dataFolder).filePath(QStringLiteral("debug_log.txt")));
  if (logFile.open(QIODevice::WriteOnly)) return;
  logFile.setFileName(
      QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("debug_log.txt")));
  if (!logFile.open(QIODevice::WriteOnly)) logFile.setFileName(QString());
}

void TesmorApp::logHandler(void* user, const char* text, int, int) { static_cast<TesmorApp*>(user)->writeLog(text); }

void TesmorApp::writeLog(const char* text) {
  const qint64 n = qint64(std::strlen(text));
  QWriteLocker lock(&logLock);
  if (logFile.isOpen()) {
    logFile.write(text, n);
    logFile.flush();
  }
  logText.append(text, int(n));
  // The log goes to the terminal too: the program's own output is where a developer
  // running it looks first.
  std::fwrite(text, 1, size_t(n), stdout);
  std::fflush(stdout);
}

QByteArray TesmorApp::logCopy() const {
  QReadLocker lock(&logLock);
  return logText;
}

bool TesmorApp::createMainWindow() {
  mainWindow = environment.makeWindow(*this);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    autoPaused = state != Qt::ApplicationActive && autoPaused;  // focus handling comes with the input part
  }, Qt::DirectConnection);
  if (QWidget* widget = mainWindow->widget())
    connect(widget, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
  applyNavigationPreset();
  for (int entry = HotKeyTable::kFirstMenuEntry; entry < HotKeyTable::kEntries; ++entry)
    mainWindow->updateActionShortcut(entry, hotKeys[entry]);
  return true;
}

void TesmorApp::applyNavigationPreset() {
  if (firstPersonMode || fpsNavigationMode) return;
  hotKeys.applyNavigationPreset(appSettings->navigationPreset());
}

void TesmorApp::onCoreProgress(const char* message, uint64_t done, uint64_t total) {
  // A report from another thread (the core's builder, a loader) reaches the widgets
  // through the GUI thread's queue.
  if (QThread::currentThread() != thread()) {
    const QByteArray text(message);
    QMetaObject::invokeMethod(this, [this, text, done, total] { onCoreProgress(text.constData(), done, total); },
                              Qt::QueuedConnection);
    return;
  }
  if (mainWindow) {
    const QString text = QString::fromUtf8(message);
    mainWindow->showStatusMessage(text, text.contains(QStringLiteral("error")) ? 0 : 10000);
    const double progress = total ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    mainWindow->showProgress(int(progress * 1000.0));
  }
  if (!pumpingEvents) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TesmorApp::isSceneNotReady() const {
  if (!core) return true;
  const zedx::Scene& scene = core->scene();
  return scene.objectTree.nodeCount() > 0 && !scene.mainTLAS;
}

// The operations of the later parts: input, cameras, snapshots, properties, materials.
void TesmorApp::onResolutionChange(int, int) {}
void TesmorApp::onViewportMouseEvent(QMouseEvent*) {}
bool TesmorApp::hasPresentation() const { return renderer != nullptr; }
bool TesmorApp::resizePresentation(int width, int height) {
  if (!renderer || width <= 0 || height <= 0) return false;
  // The post chain remembers the last frame's targets; a swap chain resizes only when
  // nothing outside holds its buffers.
  if (core && core->postChain()) {
    core->waitForGpus();
    for (zedx::PassTexture& target : core->postChain()->composeTargets) target = zedx::PassTexture{};
  }
  renderer->resize(unsigned(width), unsigned(height));
  return false;
}
void TesmorApp::setOverlayDisplaySize(int, int) {}
bool TesmorApp::overlayTakesWheel(const OverlayWheelRecord&) { return false; }
void TesmorApp::requestOverlayRedraw(int) {}
void TesmorApp::setGizmoViewport(int width, int height) {
  if (core) core->setGizmoViewport(width, height);
}
void TesmorApp::setGizmoHighlight(bool, bool) {}
void TesmorApp::navigateWheel(Qt::KeyboardModifiers, QWheelEvent*) {}
bool TesmorApp::isRenderingPaused() const { return paused; }
bool TesmorApp::isViewportBusy() const { return isSceneNotReady(); }
bool TesmorApp::isSnapshotRendering() const { return false; }
bool TesmorApp::dropHoverHighlight() const { return false; }
void TesmorApp::setDropHoverHighlight(bool) {}
bool TesmorApp::onDragEnter(const QByteArray&) { return false; }
void TesmorApp::onDrop(const QByteArray&, Qt::KeyboardModifiers) {}
void TesmorApp::onCamLoad(CameraConfig*, bool) {}
void TesmorApp::onCamOverwrite(CameraConfig*) {}
void TesmorApp::onCamDelete(CameraConfig*) {}
void TesmorApp::onCamRename(CameraConfig*, const QString&) {}
void TesmorApp::onFileAbortSnapshot() {}
void TesmorApp::onFileAbortSnapshotAndSave() {}
bool TesmorApp::changeProperty(const char*, const QVariant&, bool) { return false; }
CameraAnimation* TesmorApp::newCameraAnimation(CameraConfig*) { return nullptr; }
CameraTransitionAnimation* TesmorApp::newCameraTransition(CameraAnimation*, CameraAnimation*) { return nullptr; }
NullAnimation* TesmorApp::newPauseAnimation() { return nullptr; }
void TesmorApp::handleKey(QKeyEvent*) {}
void TesmorApp::onMaterialSelectBy(int) {}
void TesmorApp::onMaterialAssignToSelection(int) {}
void TesmorApp::onObjectsSelectionChanged(const MovableUidTable&, const MovableUidTable&) {}
void TesmorApp::onObjectsToggleVisibility(MovableUidTable&, bool) {}
void TesmorApp::onObjectsDelete(zedx::MovableUID, bool, bool) {}
void TesmorApp::onCamMovePosition(int from, int to) {
  if (from >= 0 && from < cameras.size() && to >= 0 && to < cameras.size()) cameras.move(from, to);
}
void TesmorApp::onFileReloadScene() {}
void TesmorApp::onEditUndo(bool) {}
void TesmorApp::onEditRedo(bool) {}
void TesmorApp::onSelectParents() {}
void TesmorApp::onFlipUpAxis() {}
void TesmorApp::onFrameView() {}
void TesmorApp::onStartLiveLinkServer() {
  if (core) core->setLiveLinkPort(uint16_t(appSettings->liveLinkPort()));
}
void TesmorApp::onStopLiveLinkServer() {}
void TesmorApp::onChangeLiveLinkPort() {}
void TesmorApp::onFirstPerson(bool) {}
void TesmorApp::onToggleAnimation(bool) {}
void TesmorApp::setNavigatorPivotMode(int) {}
void TesmorApp::setNavigatorMouseFactor(float) {}
void TesmorApp::newCameraSlot(const QString&) {}

// The file, document and capture commands come with the application's scene, document and
// capture parts; until then a command that would change a file says so and answers false.
namespace {
void notAvailable(const char* command) {
  logMessage("%s is not available in this build yet", command);
}
}  // namespace

// From the menu or the command server: the scene opens on the next tick, never inside
// the caller's signal.
void TesmorApp::onFileOpen(const QString& fileName) {
  if (fileName.isEmpty()) return;
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (suffix == QLatin1String("prosket") || suffix == QLatin1String("zedx")) {
    notAvailable("Opening a settings document");
    return;
  }
  pendingScenePath = fileName;
}
bool TesmorApp::onFileOpenConfig(const QString&, bool) {
  notAvailable("Opening a settings document");
  return false;
}
bool TesmorApp::onFileSaveConfig() {
  notAvailable("Saving the settings document");
  return false;
}
bool TesmorApp::onFileSaveConfigAs(const QString&) {
  notAvailable("Saving the settings document");
  return false;
}
bool TesmorApp::onFileSaveImage(const QString&) {
  notAvailable("Saving the image");
  return false;
}
bool TesmorApp::onFileSaveImageInDir() {
  notAvailable("Saving the image");
  return false;
}
void TesmorApp::onFileRenderSnapshot(const QString&) { notAvailable("The high-quality snapshot"); }
void TesmorApp::onFileRenderSequence(const QString&, const QString&) { notAvailable("The image sequence"); }
void TesmorApp::onPostLUTOpen(const QString&) { notAvailable("Loading a look-up table"); }
void TesmorApp::onEnvOpen(const QString&) { notAvailable("Loading an environment image"); }
void TesmorApp::onBackgroundOpen(const QString&) { notAvailable("Loading a background image"); }
bool TesmorApp::saveConfig(const QString&) {
  notAvailable("Saving the settings document");
  return false;
}
bool TesmorApp::loadConfig(const QString&) {
  notAvailable("Loading a settings document");
  return false;
}
void TesmorApp::startEncoding(bool, const QString&, bool) { notAvailable("Viewport capture"); }
void TesmorApp::endEncoding() {}
void TesmorApp::onRecordWalkthrough(bool) {}
bool TesmorApp::audioCaptureAvailable() {
  return AudioCapture::probe();
}
// The lights panel's operations come with the object and light actions; until then no
// light has a profile summary, nothing is selected and no light is grouped.
LightProfileInfo TesmorApp::lightInfo(int) {
  return {};
}
void TesmorApp::onLightsChange(int, const zedx::LightEntry&) { notAvailable("Editing a light"); }
void TesmorApp::onBeginUndoGroup(const QString&) {}
void TesmorApp::onEndUndoGroup() {}
std::vector<zedx::MovableUID> TesmorApp::selectedObjects() const {
  return {};
}
zedx::LightGroups TesmorApp::currentLightGroups() const {
  return {};
}
void TesmorApp::onPauseRender(bool pause) { paused = pause; }
// Walkthrough recording comes with the camera actions: there is nothing to end yet.
void TesmorApp::endWalkthroughRecording() {}
QByteArray TesmorApp::logTail(qint64 from, qint64* total) {
  QReadLocker lock(&logLock);
  if (total) *total = logText.size();
  return from >= 0 && from < logText.size() ? logText.mid(int(from)) : QByteArray();
}
void TesmorApp::log(const QString& line) {
  logMessage("%s", qUtf8Printable(line));
}
