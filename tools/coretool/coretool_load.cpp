/*
 * Serves the load command: arguments that name a file are passed on to the import loader, while a
 * built-in name is loaded here through a BuiltinImporter into a SceneRig, with the log on standard
 * output. The exit code is 0, 1 for a failed load or 2 for bad usage.
 */
#include "coretool_load.h"

#include "coretool_import.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/scene/testing/scene_rig.h"

namespace {

void printLoadLine(void*, const char* text, int, int) { std::fputs(text, stdout); }

}  // namespace

bool isLoadCommand(const char* command) { return std::strcmp(command, "load") == 0; }

int runLoadCommand(int argc, char** argv) {
  // argv[0] is "load".
  if (isImportLoad(argc, argv)) return runImportLoad(argc, argv);
  // argc is tested first so that argv[1] and argv[2] can be read. A name with no built-in objects
  // is refused here, before a scene is made.
  if (argc != 3 || std::strcmp(argv[1], "--builtin") != 0 || zedx::testing::builtinObjects(argv[2]).empty()) {
    std::fprintf(stderr, "usage: coretool load --builtin primitives|bench|walk\n");
    return 2;
  }
  globalLogHandler() = {&printLoadLine, nullptr};
  int result = 0;
  {
    zedx::testing::BuiltinImporter importer;
    zedx::testing::SceneRig rig(&importer);
    // loadScene takes a file path, so "bench" is passed as "bench.zescene".
    const std::string path = std::string(argv[2]) + ".zescene";
    int32_t node = -1;
    float bounds[6];
    ZUtils::ErrorCode error =
        rig.scene().loadScene(path.c_str(), 255, false, nullptr, nullptr, &node, bounds, false);
    if (error.failed()) result = 1;
  }
  std::fflush(stdout);
  return result;
}
