#pragma once

// What a plug-in converter is handed for one file load or one live-link update:
// the loaded asset's number, the asset resolver of its textures and, while
// live-link changes are applied, the state that records which GPU object each
// plug-in became. The live-link side lives above the renderer; it implements
// LiveLinkState and hands it in.

#include <cstdint>

namespace ZUtils {
struct AssetSearchPaths;
class ZethPlugin;
}  // namespace ZUtils

// The live-link record of one plug-in: what it became (kind 4 a material id).
struct DependencyNode {
  int32_t kind = 0;
  int32_t value = 0;
};

class LiveLinkState {
 public:
  // The plug-in's node, created when absent; never null.
  virtual DependencyNode* getDependencyNode(ZUtils::ZethPlugin* plugin) = 0;

 protected:
  ~LiveLinkState() = default;
};

struct PluginLoadContext {
  int32_t assetNumber = 0;
  ZUtils::AssetSearchPaths* resolver = nullptr;
  LiveLinkState* liveLink = nullptr;  // null for a scene file
};
