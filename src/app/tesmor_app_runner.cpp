// The test and benchmark runner inside the application: starting it on a drop, feeding
// it every tick and loading what it asks for.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

#include "app/tesmor_gui.h"
#include "app/test_runner.h"
#include "foundation/log.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"

namespace {

// The renderer core as the runner sees it.
class CoreForRunner final : public TestRunnerCore {
 public:
  explicit CoreForRunner(zedx::TesmorCore& core) : core_(core) {}
  void resetSettings() override { core_.resetSettings(false); }
  bool saveImage(const char* path) override {
    core_.waitForGpus();
    return core_.saveImage(path);
  }

 private:
  zedx::TesmorCore& core_;
};

}  // namespace

bool TesmorApp::startTestRun(const QString& path) {
  if (!core) return false;
  if (!testRunner) testRunner = std::make_unique<TestRunner>();
  if (!testRunnerCore) testRunnerCore = std::make_unique<CoreForRunner>(*core);
  const QByteArray file = path.toUtf8();
  const QFileInfo info(path);
  if (info.isDir()) {
    testRunner->start(testRunnerCore.get(), file.constData());
  } else {
    readTestSuite(*testRunner, file.constData());
    testRunner->startSuite(testRunnerCore.get());
  }
  testRunner->framesPerFolderTest = appSettings->numTestAASamples();
  if (testRunner->active)
    logMessage("Test run on %s: %d tests", file.constData(), testRunner->testCases.count());
  return testRunner->active;
}

void TesmorApp::frameBookkeeping() {
  if (!testRunner || !core) return;
  core->getStatistics(*lastStatistics);
  const int64_t memory = std::max<int64_t>(0, lastStatistics->videoMemoryUsage);
  testRunner->updateFigures(lastStatistics->samples, uint64_t(memory), lastSceneLoadSeconds);
  if (!testRunner->active) return;

  ZUtils::RefString scene, settings;
  const int previousTest = testRunner->currentTest;
  testRunner->step(scene, settings);
  if (testRunner->exitCode >= 0) {
    logMessage("Test suite done, exit code %d", testRunner->exitCode);
    QCoreApplication::exit(testRunner->exitCode);
    return;
  }
  const bool settingsExist = settings.length() > 0 && QFileInfo(QString::fromUtf8(settings.c_str())).isFile();
  if (scene.length() > 0) {
    ZUtils::Stopwatch loadWatch;
    // The settings document is read with the scene, in the one open.
    openScene(QString::fromUtf8(scene.c_str()), settingsExist ? QString::fromUtf8(settings.c_str()) : QString(),
              true);
    lastSceneLoadSeconds = float(double(loadWatch.elapsed(ZUtils::kMicroseconds)) * 1e-6);
  } else if (settingsExist) {
    loadConfig(QString::fromUtf8(settings.c_str()));
    onPostLUTOpen(sceneSettings->filenameLUT());
    onEnvOpen(sceneSettings->filenameHDRI());
    onBackgroundOpen(sceneSettings->filenameBackground());
  }
  // A test on the scene already loaded renders its own frames, not the last test's.
  if (scene.length() == 0 && testRunner->active && testRunner->currentTest != previousTest)
    core->onSceneChanged(false, false);
  testRunner->framesPerFolderTest = appSettings->numTestAASamples();
}

void TesmorApp::dropTestPath() {
  if (testDropPath.isEmpty()) return;
  const QString path = testDropPath;
  testDropPath.clear();
  logMessage("Test drop: %s", path.toUtf8().constData());
  // The drop handler sends folders and suites here; until it does, the runner is asked
  // directly.
  if (!startTestRun(path)) onDrop(path.toUtf8(), Qt::NoModifier);
}
