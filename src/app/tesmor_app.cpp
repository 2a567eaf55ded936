/*
 * Sets up the application object, creates its window, keeps the debug log and tears everything
 * down again. The constructor makes the log and the settings ready, and createMainWindow then
 * builds the window from them. Log text arrives through a global handler, possibly from several
 * threads, and logLock guards both the file and the copy in memory. Progress reports may also come
 * from other threads and are passed on to the GUI thread before they touch a widget. The
 * destructor depends on its order, since later parts are still used while earlier ones close.
 */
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
#include "app/tesmor_gui.h"
#include "app/test_runner.h"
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
  // The old handler is kept so the destructor can put it back. The log file was opened just
  // before, so the first message to arrive already has somewhere to go.
  previousLogHandler = globalLogHandler();
  globalLogHandler() = {&TesmorApp::logHandler, this};
  rootAnimation = new AnimationGroupParallel(this);
  appSettings = new AppProps(this);
  sceneSettings = new SceneProps(this);
  telemetryOptIn = readTelemetryOptIn();
  appSettings->setTelemetryEnabled(telemetryOptIn);
  // A factory given by the environment wins; the Qt window is only the default. The lambda
  // captures nothing and works on the application it is handed when createMainWindow calls it.
  if (!environment.makeWindow)
    environment.makeWindow = [](TesmorApp& app) -> std::unique_ptr<AppWindow> {
      return std::make_unique<QtAppWindow>(&app, app.appSettings, app.sceneSettings, app.environment.prompts);
    };
}

TesmorApp::~TesmorApp() {
  if (idleTimer) idleTimer->stop();
  // The scene is closed while the core, the window and telemetry all still exist, and the
  // session's end follows it for the same reason.
  closeScene();
  telemetrySessionEnding();
  if (core) {
    logMessage("Closing core...");
    // The live link goes before the core is shut down, and the core before the renderer.
    liveLink.reset();
    core->shutdown();
    core.reset();
  }
  logMessage("Closing GUI...");
  overlay.reset();
  if (renderer) {
    logMessage("Closing base renderer...");
    renderer->release();
    renderer.reset();
  }
  logMessage("Closing window...");
  // Delivers events still waiting while the window exists; user input is held back so that no new
  // action starts during the teardown.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  mainWindow.reset();
  commandServer.stop();
  importer.reset();
  qDeleteAll(cameras);
  cameras.clear();
  // The sender's thread logs its failures through this object: it stops (after its
  // grace for the last messages) while the log is still here, not after the log's
  // members are gone.
  telemetry.reset();
  // Restores the old handler only if this object is still the current one, so a handler installed
  // later by someone else is not replaced.
  if (globalLogHandler().userData == this) globalLogHandler() = previousLogHandler;
}

void TesmorApp::openDebugLog() {
  const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(dataFolder);
  logFile.setFileName(QDir(dataFolder).filePath(QStringLiteral("debug_log.txt")));
  // WriteOnly empties an existing file, so the log holds the current run only.
  if (logFile.open(QIODevice::WriteOnly)) return;
  logFile.setFileName(
      QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("debug_log.txt")));
  // With both folders refused the file stays closed; writeLog checks for that and goes on with
  // memory and the terminal.
  if (!logFile.open(QIODevice::WriteOnly)) logFile.setFileName(QString());
}

void TesmorApp::logHandler(void* user, const char* text, int, int) { static_cast<TesmorApp*>(user)->writeLog(text); }

void TesmorApp::writeLog(const char* text) {
  const qint64 n = qint64(std::strlen(text));
  // Held to the end of the function, so messages from different threads reach the file, the memory
  // copy and the terminal whole and in the same order.
  QWriteLocker lock(&logLock);
  if (logFile.isOpen()) {
    logFile.write(text, n);
    // Flushed after each message, so the last lines are not left in the program's buffer if it
    // crashes.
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
    if (state == Qt::ApplicationActive)
      onFocusIn();
    else
      onFocusOut();
  }, Qt::DirectConnection);
  if (QWidget* widget = mainWindow->widget())
    connect(widget, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
  // The preset goes into hotKeys first, so the loop below hands the window the shortcuts as they
  // stand afterwards.
  applyNavigationPreset();
  for (int entry = HotKeyTable::kFirstMenuEntry; entry < HotKeyTable::kEntries; ++entry)
    mainWindow->updateActionShortcut(entry, hotKeys[entry]);
  return true;
}

void TesmorApp::applyNavigationPreset() {
  // Both modes keep the current keys; a preset chosen meanwhile takes effect only when this is
  // called again outside them.
  if (firstPersonMode || fpsNavigationMode) return;
  hotKeys.applyNavigationPreset(appSettings->navigationPreset());
}

void TesmorApp::onCoreProgress(const char* message, uint64_t done, uint64_t total) {
  // A report from another thread (the core's builder, a loader) reaches the widgets
  // through the GUI thread's queue.
  if (QThread::currentThread() != thread()) {
    // The caller's buffer may be gone by the time the queued call runs, so the text is copied into
    // the lambda.
    const QByteArray text(message);
    QMetaObject::invokeMethod(this, [this, text, done, total] { onCoreProgress(text.constData(), done, total); },
                              Qt::QueuedConnection);
    return;
  }
  if (mainWindow) {
    const QString text = QString::fromUtf8(message).trimmed();
    mainWindow->showStatusMessage(text, text.contains(QStringLiteral("error")) ? 0 : 10000);
    // A total of 0 shows as no progress instead of dividing by zero, and the clamp holds a count
    // past the total at the end. 3 of 8 gives 0.375, shown as 375 of 1000.
    const double progress = total ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    mainWindow->showProgress(int(progress * 1000.0));
  }
  // Long work on the GUI thread would freeze the window, so waiting events are handled here,
  // without user input. The flag prevents entering the event loop again while it is already being
  // pumped.
  if (!pumpingEvents) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TesmorApp::isSceneNotReady() const {
  if (!core) return true;
  const zedx::Scene& scene = core->scene();
  // An empty scene counts as ready although it has no mainTLAS; one with nodes is ready only once
  // mainTLAS exists.
  return scene.objectTree.nodeCount() > 0 && !scene.mainTLAS;
}

// The presentation and the viewport's state.
bool TesmorApp::hasPresentation() const { return renderer != nullptr; }
bool TesmorApp::resizePresentation(int width, int height) {
  if (!renderer || width <= 0 || height <= 0) return false;
  // The post chain remembers the last frame's targets; a swap chain resizes only when
  // nothing outside holds its buffers.
  if (core && core->postChain()) {
    // Frames in flight may still use the targets, so the GPUs finish before the references are
    // dropped.
    core->waitForGpus();
    for (zedx::PassTexture& target : core->postChain()->composeTargets) target = zedx::PassTexture{};
  }
  return renderer->resize(unsigned(width), unsigned(height));
}
void TesmorApp::setGizmoViewport(int width, int height) {
  if (core) core->setGizmoViewport(width, height);
}
bool TesmorApp::isRenderingPaused() const { return paused; }
bool TesmorApp::isViewportBusy() const { return isSceneNotReady(); }
// Lets a reader fetch only what is new, using the previous total as the next offset in bytes. With
// 500 bytes held, 120 returns the last 380, and 500 or a negative offset returns nothing. Size and
// text are read under one lock, so they agree.
QByteArray TesmorApp::logTail(qint64 from, qint64* total) {
  QReadLocker lock(&logLock);
  if (total) *total = logText.size();
  return from >= 0 && from < logText.size() ? logText.mid(int(from)) : QByteArray();
}
void TesmorApp::log(const QString& line) {
  // Passed as an argument and not as the format, so a percent sign in the line is printed as it
  // is.
  logMessage("%s", qUtf8Printable(line));
}
