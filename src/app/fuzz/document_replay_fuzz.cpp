// Any bytes as a .prosket document over the built-in "primitives" scene: read in full as
// a document load reads it, its object change records replayed onto the freshly loaded
// scene by the application (imports, moves, pivots, visibility, lights, materials,
// deletions), then one frame rendered over the result.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include "app/tesmor_app.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/testing/fake_app_window.h"
#include "foundation/log.h"
#include "settings/testing/document_session.h"
#include "win/root.h"

namespace {

void quietLog() {
  globalLogHandler() = {[](void*, const char*, int, int) {}, nullptr};
}
void quietQt(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Replay {
  Replay() {
    // The application's log file and the registry stand-in live in a folder of the run's.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toUtf8());
    qInstallMessageHandler(quietQt);
    gui = std::make_unique<QGuiApplication>(argc, argv);
    root = std::make_unique<win::ScopedRoot>();
    rig = std::make_unique<zedx::testing::CoreRig>(16, 8, 1);
    AppEnvironment environment;
    // The window's object tree deletes what a replayed deletion names, as the program's does.
    environment.makeWindow = [](TesmorApp& owner) {
      auto window = std::make_unique<FakeAppWindow>();
      window->onDeleteItem = [&owner](zedx::MovableUID uid) { owner.onObjectsDelete(uid, false, false); };
      return std::unique_ptr<AppWindow>(std::move(window));
    };
    app = std::make_unique<TesmorApp>(environment);
    app->createMainWindow();
    quietLog();
  }

  QTemporaryDir home;
  int argc = 1;
  char name[32] = "document_replay_fuzz";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QGuiApplication> gui;
  std::unique_ptr<win::ScopedRoot> root;
  std::unique_ptr<zedx::testing::CoreRig> rig;
  std::unique_ptr<TesmorApp> app;
};

Replay& replay() {
  static Replay* made = new Replay;  // kept to the end: the core outlives no global
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Replay& r = replay();
  TesmorApp& app = *r.app;
  // The whole document as a load reads it, over its own settings.
  DocumentSession document;
  if (document.load(std::string_view(reinterpret_cast<const char*>(data), size), true, "fuzz.prosket").failed())
    return 0;
  if (!r.rig->load("primitives")) std::abort();
  app.core = std::move(r.rig->core);
  app.mirrorScene();
  app.deletedObjects.clear();
  app.replaySceneChanges(document.changes);
  r.rig->core = std::move(app.core);
  if (!r.rig->frames(1)) std::abort();
  return 0;
}
