// Prints the types of the descriptor library in the plugins folder beside the
// program, in registration order, in the form of descriptor_printer.h.
//   shelldescs-dump            every type with its parameters
//   shelldescs-dump --summary  the type lines, then "total TYPES PARAMETERS ALIASES"
//   shelldescs-dump --type NAME  one type

#include <cstdio>
#include <cstring>
#include <string>

#include "descriptor_printer.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "zeth/plugin.h"

int main(int argc, char** argv) {
  bool summary = argc == 2 && std::strcmp(argv[1], "--summary") == 0;
  const char* only = argc == 3 && std::strcmp(argv[1], "--type") == 0 ? argv[2] : nullptr;
  if (argc != 1 && !summary && !only) {
    std::fprintf(stderr, "usage: shelldescs-dump [--summary | --type NAME]\n");
    return 2;
  }
  DefaultPluginManager* manager = newDefaultPluginManager();
  if (!manager) {
    std::fprintf(stderr, "shelldescs-dump: out of memory\n");
    return 1;
  }
  PluginLibDesc* lib = loadPluginsBesideProgram(manager, nullptr);
  int status = 0;
  if (!lib) {
    char pattern[4096];
    std::fprintf(stderr, "shelldescs-dump: no descriptor library loaded from %s\n",
                 pluginPatternBesideProgram(pattern, sizeof pattern));
    status = 1;
  } else {
    DumpTotals totals;
    bool found = false;
    for (PluginDesc* desc : descriptorsInRegistrationOrder(lib)) {
      if (only && std::strcmp(desc->getName(), only) != 0) continue;
      found = true;
      std::fputs(printType(desc, !summary, totals).c_str(), stdout);
    }
    if (summary) std::printf("total %d %d %d\n", totals.types, totals.parameters, totals.aliases);
    if (only && !found) {
      std::fprintf(stderr, "shelldescs-dump: no type %s\n", only);
      status = 1;
    }
  }
  manager->release();
  return status;
}
