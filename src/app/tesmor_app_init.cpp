// TesmorApp::init: the start-up sequence, and the scene load it ends with.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <stdexcept>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/command_line.h"
#include "app/core_builder_thread.h"
#include "app/live_link_probe.h"
#include "app/requirements.h"
#include "foundation/log.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/core/core_settings.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "telemetry/program_version.h"
#include "ui/ui_prompts.h"

#ifndef PROSKET_BUILD_HASH
// Stands in when the build does not define a hash, so the log line below still has something to
// print.
#define PROSKET_BUILD_HASH "unknown"
#endif
#ifndef PROSKET_BUILD_DATE
#define PROSKET_BUILD_DATE __DATE__
#endif

namespace {

// "WxH" in PROSKET_TEST_RENDER_SIZE, each side 16 to 8192; invalid otherwise.
QSize testRenderSize() {
  // An unset variable splits into a single part and gives an invalid size, which leaves the
  // caller's default in place. "64x36" gives 64 by 36, while "64X36" is not split, as the
  // separator is a small x.
  const QStringList sides = qEnvironmentVariable("PROSKET_TEST_RENDER_SIZE").split(QLatin1Char('x'));
  if (sides.size() != 2) return {};
  bool okWidth = false, okHeight = false;
  const int width = sides[0].toInt(&okWidth), height = sides[1].toInt(&okHeight);
  if (!okWidth || !okHeight || width < 16 || height < 16 || width > 8192 || height > 8192) return {};
  return {width, height};
}

constexpr const char* kRequirementsLink =
    "<a href=\"https://prosket.invalid/system-requirements\" style=\"color: white;\">System Requirements</a>";

// Turns the microseconds of a lap into milliseconds: 2500 becomes 2.5.
double lapMs(ZUtils::Stopwatch& watch) { return double(watch.lap(ZUtils::kMicroseconds)) * 0.001; }

}  // namespace

// Returns true once the idle timer is running, and false if the renderer reports an unmet
// requirement or the core can't be built. The order is fixed by what each step uses: the renderer
// draws into the main window's frames, the core is built on the renderer's device list and queue,
// and the settings, signals and start-up scene need the core.
bool TesmorApp::init(const std::string& commandLine) {
  logMessage("Zubra Prosket v%d.%d.%d (build %d, hash %s)", int(kProgramVersionMajor), int(kProgramVersionMinor),
             int(kProgramVersionPatch), int(kProgramVersionBuild), PROSKET_BUILD_HASH);
  logMessage("Build date: %s", PROSKET_BUILD_DATE);
  ZUtils::Stopwatch initWatch;
  initWatch.start();
  // Gathered once and shared by the driver check, the renderer and the telemetry.
  const SystemFacts facts = environment.systemFacts();

  downloader.startDriverListFetch();
  createMainWindow();
  startTelemetry();
  const double windowMs = lapMs(initWatch);
  logMessage("Window initialized in %.1f ms", windowMs);

  // The driver check waits for the list at most 2000 ms from its fetch.
  QString driverTitle, driverText;
  std::string ignored;
  const std::string driverVersion = cachedNvidiaDriverVersion(facts, ignored);
  // The wait counts from the fetch, which came before the window.
  if (!driverVersion.empty() && downloader.waitForDriverList()) {
    QString recommended, latest;
    const QString installed = QString::fromStdString(driverVersion);
    // The verdict is merely logged and stored here; the message box comes after the window's
    // postInit. A title together with a text marks a driver that is unsupported, and a text
    // without a title marks one that is untested.
    const int verdict = downloader.checkDriver(QStringLiteral("nvidia-win"), installed, &recommended, &latest);
    const QString link = QString::fromLatin1(kRequirementsLink);
    if (verdict == UpdateCheckDownloader::kDriverSupported) {
      logMessage("Driver check: OK");
    } else if (verdict == UpdateCheckDownloader::kDriverBelowMinimum) {
      logMessage("Driver check: Below Minimum");
      driverTitle = tr("Unsupported driver");
      driverText = tr("<p>Your video driver version %1 is below the minimum required version!<br/>The recommended "
                      "version is %2.</p>").arg(installed, recommended) + link;
    } else if (verdict == UpdateCheckDownloader::kDriverDenyListed) {
      logMessage("Driver check: Not supported");
      driverTitle = tr("Unsupported driver");
      driverText = tr("<p>Your video driver version %1 is not supported!<br/>The recommended version is %2.</p>")
                       .arg(installed, recommended) + link;
    } else if (verdict == UpdateCheckDownloader::kDriverNewerThanTested && !latest.isEmpty()) {
      // Reached when the list names a latest version to compare with; if it names none, this
      // verdict leaves neither a log line nor a message.
      logMessage("Driver check warning: Driver %s is newer than the latest tested version which is %s",
                 driverVersion.c_str(), latest.toUtf8().constData());
      driverText = tr("<p>Your video driver version %1 has not been tested!<br/>The recommended version is %2.</p>")
                       .arg(installed, recommended) + link;
    } else if (verdict == UpdateCheckDownloader::kDriverNoVerdict) {
      logMessage("Driver check: Internal error");
    }
  }

  // Keeps each side at 1 or more, so a viewport of 0 by 600 becomes 1 by 600 before the renderer
  // is given its size.
  const QSize viewportSize = mainWindow->viewportSize().expandedTo(QSize(1, 1));
  renderWidth = 1280;
  renderHeight = 720;
  // End-to-end runs under the sanitizers render small: every case is a start and a frame.
  if (const QSize size = testRenderSize(); size.isValid()) {
    renderWidth = size.width();
    renderHeight = size.height();
  }
  ZE::Table<int> adapters;
  for (int index : parseAdapterOptions(commandLine)) adapters.append(index);

  renderer = std::make_unique<AppRenderer>(&mainWindow->frames(), unsigned(viewportSize.width()),
                                           unsigned(viewportSize.height()), adapters, facts);
  // The constructor reports a failure through `errorText`. The user sees it before the renderer is
  // released and dropped, and telemetry records the session as not started.
  if (!renderer->errorText.empty()) {
    logMessage("%s", renderer->errorText.c_str());
    environment.prompts->critical(nullptr, tr("Fatal Error: Requirements not met!"),
                                  QStringLiteral("<p>%1</p>").arg(QString::fromStdString(renderer->errorText)) +
                                      QString::fromLatin1(kRequirementsLink));
    telemetrySessionStarted(false, float(double(initWatch.elapsed(ZUtils::kMicroseconds)) * 1e-6), facts);
    renderer->release();
    renderer.reset();
    return false;
  }
  logMessage("Base renderer initialized in %.1f ms", lapMs(initWatch));
  createOverlay();

  importer = std::make_unique<zedx::SceneImporter>();
  {
    // The core is built on a thread of its own while this one waits in slices of 100 ms and
    // handles events in between, so the window keeps responding. Handlers can therefore run before
    // `core` is assigned below. The builder's results are read after wait() has returned true,
    // when the thread has finished.
    CoreBuilderThread builder(renderWidth, renderHeight, renderer->deviceList(), renderer->presentQueue(),
                              importer.get());
    builder.start(QThread::InheritPriority);
    while (!builder.wait(100)) QCoreApplication::processEvents();
    if (builder.failure) {
      try {
        // The exception was caught on the builder thread and travels here as a pointer; throwing
        // it again is how its message is read.
        std::rethrow_exception(builder.failure);
      } catch (const std::exception& e) {
        logMessage("ERROR: the renderer core could not be built: %s", e.what());
      }
      return false;
    }
    core = std::move(builder.core);
  }
  logMessage("Core initialized in %.1f ms", lapMs(initWatch));
  // The log and progress sinks are connected before the plugins and settings are loaded, so that
  // messages from those steps have somewhere to go.
  core->logSink = globalLogHandler().callback;
  core->logUser = globalLogHandler().userData;
  // The core takes plain function pointers, so the lambda can't capture anything; the application
  // comes back through the user pointer set below.
  core->progressSink = [](void* app, const char* text, uint64_t done, uint64_t total) {
    static_cast<TesmorApp*>(app)->onCoreProgress(text, done, total);
  };
  core->progressUser = this;
  // A camera the live link moved shows in the camera properties.
  core->cameraCallback = [](void* app) { static_cast<TesmorApp*>(app)->syncCamProps(); };
  core->cameraUser = this;
  core->setGizmoViewport(viewportSize.width(), viewportSize.height());
  liveLink = std::make_unique<CoreLiveLinkProbe>(*core);
  // Rectangle lights sample by area or by reprojection; no per-light sample count, no
  // MIS choice.
  mainWindow->setSupportedLightModes(0x0A);
  const QString plugins = QDir(environment.programFolder).filePath(QStringLiteral("plugins/*.so"));
  core->scene().loadPluginLibraries(plugins.toUtf8().constData());
  // The built-in defaults go in and are applied first, so that the default configuration loaded
  // next can replace them.
  zedx::applyBuiltInDefaults(*core->readSettings());
  core->applySettings();
  loadDefaultConfig();
  connectSignals();

  mainWindow->postInit();
  connectTimeline();
  if (appSettings->startLiveLinkServerWithApp()) core->setLiveLinkPort(uint16_t(appSettings->liveLinkPort()));

  if (!driverText.isEmpty()) {
    const QString installed = QString::fromStdString(driverVersion);
    if (!driverTitle.isEmpty()) {
      environment.prompts->warning(mainWindow->widget(), driverTitle, driverText);
    } else if (appSettings->untestedDriverWarned() != installed) {
      // An untested driver is warned about once per version: the version is stored below, and the
      // message returns when another one is installed. An unsupported driver has a title and is
      // warned about at each start.
      environment.prompts->warning(mainWindow->widget(), tr("Untested driver"), driverText);
    }
    if (driverTitle.isEmpty()) appSettings->setUntestedDriverWarned(installed);
  }

  core->getStatistics(*lastStatistics);
  QStringList gpuNames;
  // Takes at most eight names and stops at the first empty one. A name ends at its null byte or
  // after 63 bytes, whichever comes first.
  for (int i = 0; i < 8 && lastStatistics->names[i][0]; ++i)
    gpuNames.append(QString::fromUtf8(lastStatistics->names[i], int(strnlen(lastStatistics->names[i], 63))));
  mainWindow->setGpuNames(gpuNames);
  const double initSeconds = double(initWatch.elapsed(ZUtils::kMicroseconds)) * 1e-6;
  logMessage("Total initialization time: %.2f seconds", initSeconds);
  telemetrySessionStarted(true, float(initSeconds), facts);
  mainWindow->activate();

  if (appSettings->loadStartupScene()) {
    // Set before the load, so that code running during it can tell the start-up scene from others,
    // and cleared again if the load fails.
    startupScene = true;
    startupSceneWatch.restart(ZUtils::kMicroseconds);
    const QString path = QDir(environment.programFolder).filePath(QStringLiteral("samples/scene/StartSceneSimple.zescene"));
    openScene(path);
    if (!lastLoadFailed) {
      logMessage("Startup scene loaded in %.2fs", double(startupSceneWatch.elapsed(ZUtils::kMicroseconds)) * 1e-6);
    } else {
      startupScene = false;
      logMessage("Error: Failed to load startup scene!");
    }
  }

  // Started after the core and the start-up scene, so a request to open a file meets an
  // application that has been set up.
  commandServer.start(this, &TesmorApp::onFileOpen);
  dropTestPath();

  // The main window's widget is the timer's parent and deletes it. An interval of zero fires
  // whenever the event queue has been worked off, which makes onIdleTick the application's steady
  // loop; scenes waiting in `pendingScenePath` are opened from there.
  idleTimer = new QTimer(mainWindow->widget());
  connect(idleTimer, &QTimer::timeout, this, &TesmorApp::onIdleTick);
  idleTimer->start(0);
  return true;
}
