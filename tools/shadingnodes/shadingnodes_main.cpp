// Prints the shading node-type registry as a host builds it over its plug-in
// folder: every type with its parameter and output templates.
//   shadingnodes [--plugins DIR] [--summary | --type NAME]
// DIR defaults to the plugins folder beside the program. --summary prints the type
// lines, then "total TYPES PARAMETERS OUTPUTS".

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/exception_msg.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "renderer/materials/shading_graph_manager.h"

namespace {

// Returns 2, apart from the 1 that main gives for an unknown type name or an exception.
int usage() {
  std::fprintf(stderr, "usage: shadingnodes [--plugins DIR] [--summary | --type NAME]\n");
  return 2;
}

// Prints the type line and, when templates is true, one line for each parameter and output after
// it.
void printType(const ShadingNodeType& t, bool templates) {
  std::printf("type %d %s kind %d size %d params %d outputs %d common %d mapped %d\n", t.typeId, t.name,
              t.kind, t.staticSize, t.paramCount, t.outputCount, t.hasCommonParams ? 1 : 0,
              t.hasMappedParams ? 1 : 0);
  if (!templates) return;
  for (int32_t i = 0; i < t.paramCount; ++i) {
    const ShadingNodeParamTemplate& p = t.paramTemplates[i];
    // Each slash pair is a flag word and the mask within it, first for the link flag, then for the
    // is-set flag.
    std::printf("param %d %s %d at %d link %d/%d set %d/%d plugin %d\n", i, p.name, p.typeCode, p.valueOffset,
                p.linkFlagWord, p.linkFlagMask, p.isSetFlagWord, p.isSetFlagMask, t.pluginParamIndex(i));
  }
  for (int32_t i = 0; i < t.outputCount; ++i) {
    const ShadingNodeOutputTemplate& o = t.outputTemplates[i];
    // An unnamed output prints "-", so the line keeps the same number of columns.
    std::printf("output %d %s %d width %d\n", o.outputIndex, o.name[0] ? o.name : "-", o.typeCode, o.width);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = nullptr;
  const char* only = nullptr;
  bool summary = false;
  for (int i = 1; i < argc; ++i) {
    // Each option is accepted once, and --summary and --type exclude each other. A repeat, a
    // missing value or a stray argument falls through to usage.
    if (std::strcmp(argv[i], "--plugins") == 0 && i + 1 < argc && !folder)
      folder = argv[++i];
    else if (std::strcmp(argv[i], "--summary") == 0 && !summary && !only)
      summary = true;
    else if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc && !summary && !only)
      only = argv[++i];
    else
      return usage();
  }
  DefaultPluginManager* plugins = newDefaultPluginManager();
  if (!plugins) {
    std::fprintf(stderr, "shadingnodes: out of memory\n");
    return 1;
  }
  char pattern[4200];
  if (folder)
    std::snprintf(pattern, sizeof pattern, "%s/*.*", folder);
  else
    pluginPatternBesideProgram(pattern, sizeof pattern);
  // Loading nothing is only a warning; the registry is still built and printed.
  if (!plugins->loadLibraries(pattern, nullptr, nullptr))
    std::fprintf(stderr, "shadingnodes: warning: no plug-in library loaded from %s\n", pattern);
  int status = 0;
  try {
    // Lives inside the try block, so it is destroyed before the plug-ins it was built on are
    // released, also when an exception is thrown.
    ShadingGraphManager manager(plugins);
    manager.registerAllNodeTypes();
    manager.resolveCommonParamIndices();
    int32_t params = 0, outputs = 0;
    bool found = false;
    for (int32_t i = 0; i < manager.nodeTypeCount(); ++i) {
      const ShadingNodeType& t = *manager.nodeType(i);
      // Added up before the name filter, so the totals cover every registered type.
      params += t.paramCount;
      outputs += t.outputCount;
      if (only && std::strcmp(t.name, only) != 0) continue;
      found = true;
      // Templates are left out only for --summary; a plain run and --type both print them.
      printType(t, !summary);
    }
    if (summary) std::printf("total %d %d %d\n", manager.nodeTypeCount(), params, outputs);
    // A name that matches nothing gives status 1, while an empty registry without --type still
    // gives 0.
    if (only && !found) {
      std::fprintf(stderr, "shadingnodes: no node type %s\n", only);
      status = 1;
    }
  } catch (const ZUtils::ExceptionMsg& e) {
    std::fprintf(stderr, "shadingnodes: %s\n", e.getMessage());
    status = 1;
  }
  // Reached after a caught ExceptionMsg too, so the plug-ins are released on both paths.
  plugins->release();
  return status;
}
