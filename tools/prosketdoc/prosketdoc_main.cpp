// prosketdoc: the settings layer from the command line.
//   prosketdoc show    name=value for every property of fresh AppProps and SceneProps
//   prosketdoc props   one tab-separated line per property: class, number, name, type,
//                      initial value, document member (section/key) or -, quoted title
//   prosketdoc suite FILE
//                      the regression suite the file holds: "key value" lines of the
//                      state, then per case a tab-separated line "case", name, scene,
//                      settings document, multiplier, scaled warm-up and measured frames;
//                      a file that does not load prints "error" and the message first.
//                      Log lines (skipped cases) go to standard error. Exits 0 for a
//                      suite that would run, 1 otherwise.
//   prosketdoc show --defaults [FILE...]
//                      as show, after reading the built-in defaults document and then
//                      each file as settings (exits 1 when a file does not load)
//   prosketdoc defaults OUT
//                      writes the defaults document of the built-in defaults to OUT
//   prosketdoc roundtrip IN OUT
//                      loads IN in full into fresh objects (a thin-lens model, the
//                      builders' timeline items, object paths from its records), saves
//                      that to OUT and prints "kind count" lines of what it held
#include <QGuiApplication>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/log.h"
#include "settings/app_props.h"
#include "settings/builtin_defaults.h"
#include "settings/property_table.h"
#include "settings/regression_suite.h"
#include "settings/scene_props.h"
#include "settings/testing/document_session.h"
#include "value_text.h"

namespace {

struct Fresh {
  AppProps app;
  SceneProps scene;
  std::string valueOf(const settings::PropertyInfo& p) const {
    const QObject& owner =
        std::string_view(p.className) == "AppProps" ? static_cast<const QObject&>(app) : scene;
    return valueText(owner.property(p.name));
  }
};

void props() {
  const Fresh fresh;
  for (const settings::PropertyInfo& p : settings::propertyTable()) {
    const settings::DocumentMember* member = settings::documentMemberOf(p);
    const std::string where = member ? settings::memberPath(*member) : "-";
    std::printf("%s\t%d\t%s\t%s\t%s\t%s\t\"%s\"\n", p.className, p.number, p.name, p.typeName,
                fresh.valueOf(p).c_str(), where.c_str(), p.title);
  }
}

void printValues(const AppProps& app, const SceneProps& scene) {
  for (const settings::PropertyInfo& p : settings::propertyTable()) {
    const QObject& owner = std::string_view(p.className) == "AppProps" ? static_cast<const QObject&>(app) : scene;
    std::printf("%s=%s\n", p.name, valueText(owner.property(p.name)).c_str());
  }
}

void show() {
  const Fresh fresh;
  printValues(fresh.app, fresh.scene);
}

// A session holding the built-in defaults.
bool loadBuiltinDefaults(DocumentSession& session) {
  const QByteArray bytes = settings::builtinDefaultsDocument();
  const ZUtils::ErrorCode error =
      session.load(std::string_view(bytes.constData(), size_t(bytes.size())), false, ":/res/defaults.prosket");
  if (error.failed()) std::fprintf(stderr, "error %s\n", error.message());
  return error.ok();
}

int showDefaults(char** files, int count) {
  DocumentSession session;
  if (!loadBuiltinDefaults(session)) return 1;
  for (int k = 0; k < count; ++k) {
    const ZUtils::ErrorCode error = session.loadFile(files[k], false);
    if (error.failed()) {
      std::fprintf(stderr, "error %s\n", error.message());
      return 1;
    }
  }
  printValues(*session.app, *session.scene);
  return 0;
}

int writeDefaults(const char* out) {
  DocumentSession session;
  if (!loadBuiltinDefaults(session)) return 1;
  const RecordObjectPaths none{SceneChanges{}};
  ConfigSaveImpl writer(none);
  writer.saveCamera(*session.scene, session.view, session.roll, true);
  writer.saveOptions(*session.scene, *session.app, session.root->currentTime(), session.root->speed(), false);
  const ZUtils::ErrorCode error = writer.finish(out);
  if (error.failed()) std::fprintf(stderr, "error %s\n", error.message());
  return error.ok() ? 0 : 1;
}

int roundTrip(const char* in, const char* out) {
  DocumentSession session;
  ZUtils::ErrorCode error = session.loadFile(in, true);
  if (error.ok()) {
    const RecordObjectPaths paths(session.changes);
    ConfigSaveImpl writer(paths);
    session.writeDocument(writer);
    error = writer.finish(out);
  }
  if (error.failed()) {
    std::fprintf(stderr, "error %s\n", error.message());
    return 1;
  }
  const SceneChanges& c = session.changes;
  std::printf(
      "slots %d\nscene_items %d\ncamera_items %d\nimports %d\ntransforms %d\npivots %d\nvisibility %d\n"
      "lights %d\nmaterials %d\ndeleted %d\n",
      int(session.cameraSlots.size()) - 1, session.sceneTrack->animationCount(), session.cameraTrack->animationCount(),
      c.imports.count(), c.transforms.count(), c.pivots.count(), c.visibility.count(), c.lights.count(),
      c.materials.count(), c.deleted.count());
  return 0;
}

// A GUI application without a screen: thumbnails are pixmaps.
QGuiApplication& guiApplication() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "prosketdoc";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return app;
}

std::string floatText(float value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

int suite(const char* path) {
  globalLogHandler() = {[](void*, const char* text, int, int) { std::fputs(text, stderr); }, nullptr};
  TestSuiteState state;
  const ZUtils::ErrorCode error = readTestSuite(state, path);
  if (error.failed()) std::printf("error %s\n", error.message());
  std::printf(
      "valid %d\nmode %d\nbase_path %s\nsuite_folder %s\nresults_file %s\nforce_reload %d\n"
      "warmup_frames %d\nmeasured_frames %d\ncases %d\n",
      state.active ? 1 : 0, state.mode, state.rootFolder.text(), state.imageFolder.text(),
      state.resultsFile.text(), state.forceReload ? 1 : 0, state.warmupFrames, state.measuredFrames,
      state.testCases.count());
  for (const TestCase& c : state.testCases) {
    std::printf("case\t%s\t%s\t%s\t%s\t%d\t%d\n", c.name.text(), c.scene.text(), c.settingsDocument.text(),
                floatText(c.frameMultiplier).c_str(), scaledFrames(state.warmupFrames, c.frameMultiplier),
                scaledFrames(state.measuredFrames, c.frameMultiplier));
  }
  return state.active ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "show") == 0) {
    show();
  } else if (argc >= 3 && std::strcmp(argv[1], "show") == 0 && std::strcmp(argv[2], "--defaults") == 0) {
    guiApplication();
    return showDefaults(argv + 3, argc - 3);
  } else if (argc == 3 && std::strcmp(argv[1], "defaults") == 0) {
    guiApplication();
    return writeDefaults(argv[2]);
  } else if (argc == 4 && std::strcmp(argv[1], "roundtrip") == 0) {
    guiApplication();
    return roundTrip(argv[2], argv[3]);
  } else if (argc == 2 && std::strcmp(argv[1], "props") == 0) {
    props();
  } else if (argc == 3 && std::strcmp(argv[1], "suite") == 0) {
    return suite(argv[2]);
  } else {
    std::fprintf(stderr,
                 "usage: prosketdoc show [--defaults [FILE...]] | props | suite FILE | defaults OUT |"
                 " roundtrip IN OUT\n");
    return 2;
  }
  return 0;
}
