// Converts the materials of a .zescene file into the material and BRDF tables the
// path tracer reads, uploads them on one software adapter and prints the material
// list, the log lines and, when asked, one record field by field.
//   mtlconv FILE.zescene [--record ID]
// Every Node's "material" is converted in scene order; a scene without nodes
// converts every plug-in that answers EXT_MATERIAL or EXT_BRDF instead. ID is a
// material id: 0 or more a material record, a negative id the BRDF record ~ID.
// Lines: "material <name> id <id> flags <side flags>" per list entry, then with
// --record "<path> <values>" per field (for example "refl1.brdfType 4").
// Exit status 1 when the scene has errors, the upload fails or ID names no record.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/exception_msg.h"
#include "foundation/log.h"
#include "plugin/parameter_readers.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/materials/texture_pass_through.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/textures/texture_manager.h"

namespace {

// Returns 2 so that main can answer a bad command line with return usage(), keeping it apart from
// status 1 for work that failed.
int usage() {
  std::fprintf(stderr, "usage: mtlconv FILE.zescene [--record ID]\n");
  return 2;
}

// Log handler that main installs for the length of run, so log lines share standard output with
// the list. A newline is added only where the text has none: "a" and "a\n" both print one line,
// and empty text prints a blank one.
void printLine(void*, const char* text, int, int) {
  std::fputs(text, stdout);
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
}

// A single float must be passed in braces, as in {t.texMult}, to reach this overload. A bare float
// would convert to the int32_t one and lose its fraction, so 0.5 would print as 0.
void field(const std::string& path, std::initializer_list<float> values) {
  std::printf("%s", path.c_str());
  for (float v : values) std::printf(" %g", v);
  std::printf("\n");
}
void field(const std::string& path, int32_t value) {
  std::printf("%s %d\n", path.c_str(), value);
}
void field(const std::string& path, const swd::float3& v) {
  field(path, {v.x, v.y, v.z});
}

// The caller gives the path without a trailing dot: "refl1.color" here yields lines such as
// "refl1.color.texMult 1".
void printTexture(const std::string& p, const HLSLTextureData& t) {
  field(p + ".flagsAndColorspace", t.flagsAndColorspace);
  field(p + ".color", t.color);
  field(p + ".texMult", {t.texMult});
  field(p + ".textureID", t.textureID);
  field(p + ".resultMult", {t.resultMult});
  field(p + ".ccBrightness", {t.ccBrightness});
  field(p + ".ccContrast", {t.ccContrast});
  field(p + ".invGamma", {t.invGamma});
  field(p + ".repeatUV", {t.repeatUV.x, t.repeatUV.y});
  field(p + ".offsetUV", {t.offsetUV.x, t.offsetUV.y});
}

void printOutput(const std::string& p, const HLSLShadingGraphDst& d) {
  field(p + ".color", d.color);
  field(p + ".outputSlot", d.outputSlot);
}

// Graph outputs keep the graphData prefix because several share a name with a texture:
// graphData.diffuseColor.color and diffuseColor.color are different values.
void printBRDF(const HLSLBRDFData& r) {
  const HLSLShadingGraphData& g = r.graphData;
  field("graphData.firstNodeOffs", g.firstNodeOffs);
  printOutput("graphData.emissiveColor", g.emissiveColor);
  printOutput("graphData.diffuseColor", g.diffuseColor);
  printOutput("graphData.reflColor", g.reflColor);
  printOutput("graphData.reflGlossiness", g.reflGlossiness);
  printOutput("graphData.metalness", g.metalness);
  printOutput("graphData.reflFresnelIOR", g.reflFresnelIOR);
  printOutput("graphData.refractionColor", g.refractionColor);
  printOutput("graphData.refractIOR", g.refractIOR);
  printOutput("graphData.refractionGlossiness", g.refractionGlossiness);
  printTexture("emissiveColor", r.emissiveColor);
  printTexture("emissiveAmount", r.emissiveAmount);
  printTexture("diffuseColor", r.diffuseColor);
  printTexture("diffuseAmount", r.diffuseAmount);
  const HLSLBRDFReflData& l = r.refl1;
  printTexture("refl1.color", l.color);
  printTexture("refl1.amount", l.amount);
  printTexture("refl1.glossiness", l.glossiness);
  printTexture("refl1.metalness", l.metalness);
  printTexture("refl1.fresnelIOR", l.fresnelIOR);
  field("refl1.enabled", l.enabled);
  field("refl1.brdfType", l.brdfType);
  field("refl1.fresnelType", l.fresnelType);
  field("refl1.glossinessIsRoughness", l.glossinessIsRoughness);
  field("refl1.amountIsIncidentMult", l.amountIsIncidentMult);
  field("refl1.lockIOR", l.lockIOR);
  field("refl1.gtrGamma", {l.gtrGamma});
  printTexture("refractionColor", r.refractionColor);
  printTexture("refractIOR", r.refractIOR);
  printTexture("refractionGlossiness", r.refractionGlossiness);
  printTexture("bump", r.bump);
  printTexture("opacity", r.opacity);
  field("bumpMult", {r.bumpMult});
  field("bumpFirstNodeOffs", r.bumpFirstNodeOffs);
  field("bumpOutSlot0", r.bumpOutSlot0);
  field("bumpOutSlotU", r.bumpOutSlotU);
  field("bumpOutSlotV", r.bumpOutSlotV);
  field("bumpTexIsScalar", r.bumpTexIsScalar);
  field("hasRefr", r.hasRefr);
  field("emissionAffectsGI", r.emissionAffectsGI);
  field("hasFog", r.hasFog);
  field("fogColor", r.fogColor);
  field("fogMult", {r.fogMult});
  field("fogBias", {r.fogBias});
}

void printMaterial(const HLSLMaterialData& r) {
  field("flags", r.flags);
  field("brdfID", r.brdfID);
  field("maxMtlMultiID", r.maxMtlMultiID);
  // The whole array goes on one line, whatever maxMtlMultiID holds.
  std::printf("mtlMultiIDs");
  for (int32_t id : r.mtlMultiIDs) std::printf(" %d", id);
  std::printf("\n");
}

// The plug-ins to convert, in scene order.
class Collect : public EnumPluginCallback {
 public:
  // Sorts each plug-in into one of two lists and returns 1 in every case, skipped plug-ins
  // included.
  int visit(Plugin* plugin) override {
    ZUtils::ZethPlugin* p = ZUtils::zethPluginOf(plugin);
    if (!p) return 1;
    const char* type = getPluginTypeName(plugin);
    if (type && std::strcmp(type, "Node") == 0) {
      // Nothing is removed as a duplicate here: two Nodes with the same material add it twice.
      if (ZUtils::ZethPlugin* m = zedx::getPluginParam(p, "material")) nodeMaterials.push_back(m);
      // Counts Nodes without a material too. A scene whose Nodes have none therefore converts
      // nothing, and does not fall back to the materials list.
      ++nodes;
    } else if (plugin->newInterface(EXT_MATERIAL) || plugin->newInterface(EXT_BRDF)) {
      materials.push_back(p);
    }
    return 1;
  }
  // Both lists are filled in the one pass, since whether the scene has any Node is known only at
  // its end.
  std::vector<ZUtils::ZethPlugin*> nodeMaterials, materials;
  int nodes = 0;
};

// Parses the scene, picks the plug-ins, converts and uploads them, then prints from the manager's
// tables. Returns the exit status; an ExceptionMsg thrown on the way is left to main.
int run(DefaultPluginManager* plugins, const char* file, bool record, int32_t recordId) {
  ZUtils::ZethScene scene(plugins, nullptr, ZUtils::ZethScene::modeParsing);
  ZUtils::ErrorCode error;
  int errors = scene.parseFile(&error, file, nullptr, 1, 0);
  if (errors) {
    for (const ZUtils::ZethParseError& e : scene.errors()) std::fprintf(stderr, "%s\n", e.text().c_str());
    std::fprintf(stderr, "mtlconv: %d error(s) in %s\n", errors, file);
    return 1;
  }
  Collect collect;
  scene.enumInstances(&collect);
  // With three Nodes of which one has a material, order holds that one entry, and materials is
  // ignored even if it is not empty.
  const std::vector<ZUtils::ZethPlugin*>& order = collect.nodes ? collect.nodeMaterials : collect.materials;

  buildTexturePassThroughTable();
  zedx::SoftwareDevices devices;
  if (devices.count() < 1) {
    std::fprintf(stderr, "mtlconv: no software adapter\n");
    return 1;
  }
  int status = 0;
  {
    // The objects in this block point to ones declared before them. Leaving the block destroys
    // them in reverse, manager before graphs before textures, and all of them before devices, so
    // keep this order of declaration.
    zedx::TextureManager textures(devices.devices(), nullptr, 1);
    ShadingGraphManager graphs(plugins, &textures);
    graphs.registerAllNodeTypes();
    graphs.resolveCommonParamIndices();
    graphs.setDevices(devices.devices());
    NameIndexPool names;
    MaterialManager manager(devices.devices(), &names, &textures, &graphs);
    PluginLoadContext context;
    for (ZUtils::ZethPlugin* p : order) {
      // Starts unassigned for each plug-in, so no id carries over from the one before. The value
      // is not read afterwards; the list below comes from the manager.
      int32_t id = MaterialManager::kUnassigned;
      manager.getMaterialIndex(id, p, context);
    }
    // When the graph upload fails, && skips the manager's upload.
    bool uploaded = graphs.upload() && manager.upload();
    for (int d = 0; d < devices.count(); ++d) {
      // Runs after a failed upload as well, so each device's wrapper is executed and waited for
      // before the managers are cleared and destroyed.
      devices[d].cmdWrapper->executeAndSignal();
      devices[d].cmdWrapper->waitForGpu();
    }
    if (!uploaded) {
      std::fprintf(stderr, "mtlconv: Failed to upload material structures\n");
      // Only the status changes. The list and the record are still printed, as they are read from
      // the manager.
      status = 1;
    }
    for (const MaterialManager::ListEntry& e : manager.materialList())
      std::printf("material %s id %d flags %d\n", e.name.c_str() ? e.name.c_str() : "", e.id,
                  manager.getMaterialFlags(e.id));
    if (record) {
      // The complement maps -1 to record 0 and -3 to record 2, which leaves 0 free to mean the
      // first material. Unlike negation it cannot overflow, even for INT32_MIN.
      if (recordId < 0 && ~recordId < manager.brdfCount()) {
        printBRDF(manager.brdf(~recordId));
      } else if (recordId >= 0 && recordId < manager.materialCount()) {
        printMaterial(manager.material(recordId));
      } else {
        std::fprintf(stderr, "mtlconv: no record %d\n", recordId);
        status = 1;
      }
    }
    // The manager goes first because it was built on graphs.
    manager.clear();
    graphs.clear();
  }
  return status;
}

}  // namespace

// Checks the whole command line before anything is loaded, then sets up the plug-ins and the log
// handler around run. Exits with 2 for bad usage, otherwise with the status of run.
int main(int argc, char** argv) {
  const char* file = nullptr;
  bool record = false;
  int32_t recordId = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--record") == 0 && i + 1 < argc && !record) {
      char* end = nullptr;
      // Taking the value here keeps "-1" from being tried as an option or a file name. The checks
      // refuse an empty value, trailing text such as "12x", and numbers that would not fit the
      // int32_t cast.
      long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || end == argv[i] || v < INT32_MIN || v > INT32_MAX) return usage();
      recordId = int32_t(v);
      record = true;
    } else if (a[0] == '-' && a[1] == '-') {
      // Also reached by a second --record and by one with no value after it. A name with a single
      // dash is taken as the file.
      return usage();
    } else if (!file) {
      file = a;
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  // One adapter, whatever the environment says.
  setenv("SWD_ADAPTERS", "1", 1);
  DefaultPluginManager* plugins = newDefaultPluginManager();
  if (!plugins) {
    std::fprintf(stderr, "mtlconv: out of memory\n");
    return 1;
  }
  // Finding no library is only a warning, and the scene is still tried.
  if (!loadPluginsBesideProgram(plugins, nullptr))
    std::fprintf(stderr, "mtlconv: warning: no plug-in library loaded beside the program\n");
  globalLogHandler() = {&printLine, nullptr};
  // Stays 1 when run throws, so the catch below needs only to print the message.
  int status = 1;
  try {
    status = run(plugins, file, record, recordId);
  } catch (const ZUtils::ExceptionMsg& e) {
    std::fprintf(stderr, "mtlconv: %s\n", e.getMessage());
  }
  std::fflush(stdout);
  // Unhooks printLine before the plug-ins are released, so log lines from then on no longer reach
  // it.
  globalLogHandler() = {nullptr, nullptr};
  // Comes last because the scene and the graph manager inside run were built on this object.
  plugins->release();
  return status;
}
