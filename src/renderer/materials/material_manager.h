#pragma once

// The scene's material and BRDF tables: every material and BRDF plug-in of a scene
// converted once per loaded asset into the records the path tracer reads on each
// hit, with the shading graphs and texture references each slot holds, the list the
// interface shows and one pair of GPU buffers per table and device.
//
// Material ids: 0 or more a material record, ~i the BRDF record i, kUnassigned none.

#include <cstdint>

// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "zeth/zeth_plugin.h"

#include "foundation/hash_map.h"
#include "foundation/name_index_pool.h"
#include "foundation/ref_string.h"
#include "foundation/sequence.h"
#include "foundation/table.h"
#include "plugin/param_index_cache.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/gpu/index_allocator.h"
#include "renderer/materials/plugin_load_context.h"
#include "renderer/materials/plugin_visit_set.h"
#include "renderer/materials/material_records.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/textures/texture_handle.h"

class ShadingGraph;
class ShadingGraphManager;
class BRDFBuilder;
namespace ZUtils {
class ZethPlugin;
}
namespace zedx {
class Device;
class TextureManager;
}  // namespace zedx

// CPU-side companion of one material or BRDF slot.
struct MaterialSideRecord {
  ShadingGraph* graph = nullptr;
  ShadingGraph* bumpGraph = nullptr;  // BRDF slots only
  ZE::Table<zedx::TextureHandle, -1> textures;
  int32_t flags = 0;  // kSideOpacityTexture | kSideRefraction
};

inline constexpr int32_t kSideOpacityTexture = 1;
inline constexpr int32_t kSideRefraction = 2;

// A plug-in's name in the scene's name table and the asset it was loaded from.
struct MaterialKey {
  int32_t nameIndex = -1;
  int32_t assetNumber = 0;
  bool operator==(const MaterialKey&) const = default;
};

// Where a fold puts the texture references it takes: the BRDF slot's side record.
struct TextureTarget {
  int32_t brdfIndex;
  ZUtils::AssetSearchPaths* resolver;
};

// A texture parameter, optionally with a base value and its weight.
struct TextureInputNames {
  const char* texture = nullptr;
  const char* base = nullptr;
  const char* multiplier = nullptr;
};

// What the bump conversion learns of its bitmap's filtering.
struct FilterOutput {
  int32_t type = -1;
  float blur = 1;
};

class MaterialManager : public zedx::MaterialRecords {
 public:
  static constexpr int32_t kUnassigned = 2147483647;
  // Materials converted inside one another: far beyond what exports nest, and safe on a
  // 1 MiB loading stack; a deeper one gets the default material.
  static constexpr int32_t kMaxNesting = 256;
  static constexpr int32_t kMaxMultiIds = 32;

  MaterialManager(const ZE::Table<zedx::Device*>& devices, NameIndexPool* names, zedx::TextureManager* textures,
                  ShadingGraphManager* graphs);
  ~MaterialManager() override;
  MaterialManager(const MaterialManager&) = delete;
  MaterialManager& operator=(const MaterialManager&) = delete;

  // Forgets the scene: slots, keys, the list, the graphs and textures the slots hold,
  // every device buffer.
  void clear();

  // Give an unassigned index a slot with default contents; an assigned one is left alone.
  void allocateBRDF(int32_t& index);
  void allocateMaterial(int32_t& index);

  // The BRDF index (not complemented) of a plug-in, converted on first use.
  void getBRDFIndex(int32_t& index, ZUtils::ZethPlugin* brdf, const PluginLoadContext& context);
  // The material id of a material or BRDF plug-in, converted and listed on first use.
  void getMaterialIndex(int32_t& id, ZUtils::ZethPlugin* plugin, const PluginLoadContext& context);
  // The BRDF index of a rectangle light's "rect_tex", shared by lights of one texture.
  void createLightMaterial(int32_t& index, ZUtils::ZethPlugin* light, const PluginLoadContext& context);
  // Rebuilds an existing slot from its changed plug-in; the bitmaps it keeps stay loaded.
  void loadMaterial(int32_t id, ZUtils::ZethPlugin* plugin, const PluginLoadContext& context);
  void removeMaterial(int32_t id);

  // The slot's side flags; the default word (0) for an id outside the tables.
  int32_t& getMaterialFlags(int32_t id);
  // The first byte is the side flags of getMaterialFlags.
  const uint8_t* getRecord(int32_t index) const override;
  // The materialList position of an id, -1 when absent.
  int32_t findIndexById(uint32_t id) const;

  // Rebuilds every device's two tables after the node table's upload; false when a
  // buffer cannot be made (the tables stay as they are).
  bool upload();

  // Conversions, into the slot of the in-out index (allocated when unassigned).
  void convertBRDF(int32_t& index, ZUtils::ZethPlugin* brdf, const PluginLoadContext& context);
  // kind 0 a "BRDFBump", 1 a "TexNormalBump", 2 a "BRDFZethMtl".
  void convertBump(int32_t& index, ZUtils::ZethPlugin* plugin, int32_t kind, const PluginLoadContext& context);
  void convertMaterial(int32_t& id, ZUtils::ZethPlugin* plugin, const PluginLoadContext& context, bool reloading);
  void convertTextureInput(const TextureTarget& target, HLSLTextureData& record, ZUtils::ZethPlugin* plugin,
                           const TextureInputNames& names, FilterOutput* filter);

  // A BRDF that is no material: where a material is expected it is its own BRDF.
  static bool isPlainBRDF(ZUtils::ZethPlugin* plugin);

  // Record defaults, written field by field.
  static void writeDefaultBRDF(HLSLBRDFData& record);
  static void writeDefaultMaterial(HLSLMaterialData& record);
  static HLSLTextureData defaultTextureData(bool scalar, float first = 0);

  struct ListEntry {
    int32_t id = kUnassigned;
    ZUtils::RefString name;
  };
  struct DeviceBuffers {
    zedx::Device* device = nullptr;
    zedx::GpuAllocationHandle materialsCPU;  // "MaterialManager::HLSLMaterialData::CPU"
    zedx::GpuAllocationHandle materialsGPU;
    zedx::GpuAllocationHandle brdfsCPU;  // "MaterialManager::HLSLBRDFData::CPU"
    zedx::GpuAllocationHandle brdfsGPU;
  };

  uint8_t dirty = 0;
  float metersScale = 1;
  int32_t defaultBRDF = kUnassigned;

  int32_t brdfCount() const { return brdfs_.count(); }
  int32_t materialCount() const { return materials_.count(); }
  HLSLBRDFData& brdf(int32_t index) { return brdfs_[index]; }
  HLSLMaterialData& material(int32_t index) { return materials_[index]; }
  MaterialSideRecord* brdfSide(int32_t index) const { return brdfSides_[index]; }
  MaterialSideRecord* materialSide(int32_t index) const { return materialSides_[index]; }
  int32_t materialUploadCount() const { return materialUploadCount_; }
  int32_t brdfUploadCount() const { return brdfUploadCount_; }
  int32_t deviceCount() const { return devices_.count(); }
  DeviceBuffers& deviceBuffers(int32_t i) { return devices_[i]; }
  const ZE::Table<ListEntry, -1>& materialList() const { return materialList_; }
  int32_t keyCount() const { return static_cast<int32_t>(materialIds_.size()); }
  zedx::TextureManager* textureManager() const { return textures_; }
  ShadingGraphManager* graphManager() const { return graphs_; }
  const zedx::IndexAllocator& brdfSlots() const { return brdfSlots_; }
  const zedx::IndexAllocator& materialSlots() const { return materialSlots_; }

 private:
  friend class BRDFBuilder;
  friend class TextureInputWalker;

  // The key of a plug-in with one reference to its name; releaseKey drops it.
  MaterialKey acquireKey(ZUtils::ZethPlugin* plugin, int32_t assetNumber);
  MaterialKey acquireKey(const char* name, int32_t assetNumber);
  void releaseKey(const MaterialKey& key);
  // Looks the key up; answers whether it was there.
  bool findId(const MaterialKey& key, int32_t* id) const;
  // Stores key -> id and id -> key, each when absent; takes over the key's reference.
  void storeKey(const MaterialKey& key, int32_t id);
  // The display entry and the key of a plug-in converted outside live link (the
  // key's reference taken over).
  void registerMaterial(ZUtils::ZethPlugin* plugin, const MaterialKey& key, int32_t id);
  void addListEntry(ZUtils::ZethPlugin* plugin, int32_t id);
  // getBRDFIndex after the key was found absent; takes over the key's reference.
  void convertNewBRDF(int32_t& index, ZUtils::ZethPlugin* brdf, const PluginLoadContext& context,
                      const MaterialKey& key);


  // convertTextureInput, answering whether a single texture name linked a plug-in.
  bool foldTextureInput(const TextureTarget& target, HLSLTextureData& record, ZUtils::ZethPlugin* plugin,
                        const TextureInputNames& names, FilterOutput* filter);
  void resetSide(MaterialSideRecord* side);
  void growSides(ZE::Table<MaterialSideRecord*, -1>& sides, int32_t count);
  MaterialSideRecord* sideOf(int32_t id) const;

  // The walks: plug-ins already passed in the conversion under way.
  void convertBRDFChain(int32_t& index, ZUtils::ZethPlugin* brdf, const PluginLoadContext& context,
                        PluginVisitSet& visited, const char* materialName);
  void convertBumpChain(int32_t& index, ZUtils::ZethPlugin* plugin, int32_t kind, const PluginLoadContext& context,
                        PluginVisitSet& visited, const char* materialName);
  void convertMulti(int32_t& id, ZUtils::ZethPlugin* multi, const PluginLoadContext& context, int32_t& flags);
  void logCycle(ZUtils::ZethPlugin* plugin, const char* materialName);
  void setBRDFSideFlags(int32_t index);

  ZE::Table<DeviceBuffers, -1> devices_;
  NameIndexPool* names_;
  zedx::TextureManager* textures_;
  ShadingGraphManager* graphs_;
  zedx::IndexAllocator brdfSlots_;
  zedx::IndexAllocator materialSlots_;
  ZUtils::HashMap<MaterialKey, int32_t> materialIds_{10, 0.8f, 0.25f};
  ZUtils::HashMap<int32_t, MaterialKey> materialKeys_{10, 0.8f, 0.25f};
  ZE::Table<HLSLBRDFData, -1> brdfs_;
  ZE::Table<HLSLMaterialData, -1> materials_;
  int32_t defaultFlags_ = 0;
  ZE::Table<MaterialSideRecord*, -1> brdfSides_;
  ZE::Table<MaterialSideRecord*, -1> materialSides_;
  ZUtils::SequenceST<MaterialSideRecord, 10000> sidePool_;
  int32_t materialUploadCount_ = 0;
  int32_t brdfUploadCount_ = 0;
  // Grows by doubling: a step of 100 copies the whole list every 100 materials.
  ZE::Table<ListEntry, -1> materialList_;
  ZUtils::HashMap<int32_t, int32_t> materialListPositions_{10, 0.8f, 0.25f};
  // Material plug-ins whose walks are under way, outer multi-materials included.
  ZUtils::HashMap<const void*> converting_{10, 0.8f, 0.25f};
  // Materials being converted inside one another (multi-materials' sub-materials).
  int32_t nesting_ = 0;
  // Where the conversions look parameter names up.
  zedx::ParamIndexCache paramIndices_;
};
