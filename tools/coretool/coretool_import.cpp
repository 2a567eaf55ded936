/*
 * Parses the load command's arguments, then loads the named file through a SceneImporter into a
 * SceneRig while the process log goes to standard output. The arguments are checked in full before
 * the log handler is replaced, so a usage error leaves it alone. The optional tree and totals
 * follow the load's own log lines and are printed only when the load succeeded. The exit code is
 * 0, 1 for a failed load or 2 for bad usage.
 */
#include "coretool_import.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "plugin/plugin_manager_impl.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/scene/testing/scene_rig.h"

namespace {

// Adds a newline only where the text lacks one. The n == 0 test keeps text[n - 1] from reading
// before the string, and empty text prints as a blank line.
void printLine(void*, const char* text, int, int) {
  std::fputs(text, stdout);
  const size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
}

std::string shortest(float v) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

int usage() {
  std::fprintf(stderr, "usage: coretool load FILE [--tree] [--totals] [--plugins DIR] | --builtin primitives|bench|walk\n");
  return 2;
}

void printTree(const zedx::ObjectTree& tree) {
  for (int32_t i = 0; i < tree.nodeCount(); ++i) {
    const zedx::ObjectNode& node = tree.node(i);
    // The printed number is the index in the tree, so skipped nodes leave gaps in the numbering.
    if (node.removed) continue;
    const ZUtils::RefString path = tree.getNodePath(i);
    std::printf("node %d %s instance %d pivot %s,%s,%s\n", i, path.c_str() ? path.c_str() : "", node.objectId,
                shortest(node.pivot.x).c_str(), shortest(node.pivot.y).c_str(), shortest(node.pivot.z).c_str());
  }
}

}  // namespace

bool isImportLoad(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], "--builtin") != 0; }

int runImportLoad(int argc, char** argv) {
  // argv[0] is "load".
  const char* file = nullptr;
  const char* plugins = nullptr;
  bool tree = false;
  bool totals = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tree") == 0) {
      tree = true;
    } else if (std::strcmp(argv[i], "--totals") == 0) {
      totals = true;
    } else if (std::strcmp(argv[i], "--plugins") == 0 && i + 1 < argc) {
      plugins = argv[++i];
    } else if (argv[i][0] == '-' || file) {
      // An unknown option, a second file name and a --plugins with no directory after it all end
      // here.
      return usage();
    } else {
      file = argv[i];
    }
  }
  if (!file) return usage();
  const LogHandler saved = globalLogHandler();
  globalLogHandler() = {&printLine, nullptr};
  int result = 0;
  {
    // The importer is declared first so that it outlives the rig that points to it. Both are gone
    // before the saved handler comes back, so anything logged while they are destroyed still goes
    // through printLine.
    zedx::SceneImporter importer;
    zedx::testing::SceneRig rig(&importer);
    zedx::Scene& scene = rig.scene();
    if (plugins && scene.pluginManager) {
      const std::string pattern = std::string(plugins) + "/*.so";
      scene.pluginManager->loadLibraries(pattern.c_str(), nullptr, nullptr);
    }
    int32_t node = -1;
    float bounds[6];
    const ZUtils::ErrorCode error = scene.loadScene(file, 255, false, nullptr, nullptr, &node, bounds, false);
    if (error.failed()) result = 1;
    if (tree && !error.failed()) printTree(scene.objectTree);
    if (totals && !error.failed())
      std::printf("totals vertices %llu faces %llu\n", static_cast<unsigned long long>(scene.stats.uniqueVertices),
                  static_cast<unsigned long long>(scene.stats.uniqueFaces));
    std::fflush(stdout);
  }
  globalLogHandler() = saved;
  std::fflush(stdout);
  return result;
}
