// Prints the instances of a .zescene file and the values each one carries, in the
// file's own syntax, followed by any parse errors. Exit status 1 on errors.
// With -v, the messages of library loading and parsing go to standard error as
// "[<level>] <text>".

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "scene_printer.h"
#include "zeth/progress_callback.h"
#include "zeth/scene.h"

namespace {

struct StderrProgress : ZUtils::BasicProgressCallback {
  void vmessage(int level, const char* format, va_list args) override {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "[%d] %s\n", level, text);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool verbose = argc == 3 && std::strcmp(argv[1], "-v") == 0;
  if (argc != 2 && !verbose) {
    std::fprintf(stderr, "usage: zescene [-v] FILE.zescene\n");
    return 2;
  }
  const char* file = argv[argc - 1];
  DefaultPluginManager* manager = newDefaultPluginManager();
  if (!manager) {
    std::fprintf(stderr, "zescene: out of memory\n");
    return 1;
  }
  StderrProgress progress;
  ZUtils::ProgressCallback* messages = verbose ? &progress : nullptr;
  loadPluginsBesideProgram(manager, messages);
  int errors = 0;
  {
    ZUtils::ZethScene scene(manager, nullptr, ZUtils::ZethScene::modeParsing);
    ZUtils::ErrorCode error;
    errors = scene.parseFile(&error, file, messages, 1, 0);
    std::fputs(printScene(scene).c_str(), stdout);
    for (const ZUtils::ZethParseError& e : scene.errors()) std::fprintf(stderr, "%s\n", e.text().c_str());
    if (errors) std::fprintf(stderr, "%d error(s)\n", errors);
  }
  manager->release();
  return errors ? 1 : 0;
}
