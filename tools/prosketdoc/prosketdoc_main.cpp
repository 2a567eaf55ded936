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
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/log.h"
#include "settings/app_props.h"
#include "settings/property_table.h"
#include "settings/regression_suite.h"
#include "settings/scene_props.h"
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

void show() {
  const Fresh fresh;
  for (const settings::PropertyInfo& p : settings::propertyTable()) {
    std::printf("%s=%s\n", p.name, fresh.valueOf(p).c_str());
  }
}

void props() {
  const Fresh fresh;
  for (const settings::PropertyInfo& p : settings::propertyTable()) {
    const settings::DocumentMember* member = settings::documentMemberOf(p);
    const std::string where = member ? settings::memberPath(*member) : "-";
    std::printf("%s\t%d\t%s\t%s\t%s\t%s\t\"%s\"\n", p.className, p.number, p.name, p.typeName,
                fresh.valueOf(p).c_str(), where.c_str(), p.title);
  }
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
  } else if (argc == 2 && std::strcmp(argv[1], "props") == 0) {
    props();
  } else if (argc == 3 && std::strcmp(argv[1], "suite") == 0) {
    return suite(argv[2]);
  } else {
    std::fprintf(stderr, "usage: prosketdoc show | props | suite FILE\n");
    return 2;
  }
  return 0;
}
