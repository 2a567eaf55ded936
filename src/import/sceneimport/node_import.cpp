// Node plug-ins: groups and geometry instances in the object tree and the main structure.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "plugin/parameter_readers.h"
#include "plugin/plugin_map.h"
#include "import/sceneimport/live_link_renderers.h"
#include "import/sceneimport/load_report.h"
#include "import/sceneimport/node_hierarchy.h"
#include "import/sceneimport/scene_importer.h"
#include "import/sceneimport/transform_rank.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/plugin_load_context.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/scene.h"

namespace zedx {
namespace {

// Compares bytes, so a matrix holding -0.0 counts as not identity; the caller then just does a
// multiplication it could have skipped.
bool isIdentity(const ZUtils::Transform& tm) {
  const ZUtils::Transform identity;
  return std::memcmp(&tm, &identity, sizeof tm) == 0;
}

// The node's own "transform" as an animated track over the scene's frames; the target is
// the caller's to complete.
AnimDstBLASInstancesTransforms* animateNode(Scene& scene, ZUtils::ZethPlugin* node, const ZUtils::Transform& pre,
                                            SceneImportContext& context) {
  if (!scene.settings.animated) return nullptr;
  AnimatedTransform* track = getAnimatedTransformParam(node, "transform", context.animatedValues, context.frames, &pre);
  if (!track) return nullptr;
  auto* target = new AnimDstBLASInstancesTransforms(-1, -1);
  scene.objectTargets.append(target);
  // The track reaches the target through its transform-destination base, hence the cast. Both
  // indices stay -1 until the caller sets them.
  track->next = static_cast<AnimDestination<ZUtils::Transform>*>(target);
  return target;
}

}  // namespace

// Element 0 of "scene_name" is the display name, with the plug-in's instance name as the fallback
// when it is missing or empty. Element 1 is the path. Either output may be null when the caller
// does not want it.
void SceneImporter::resolveSceneName(ZUtils::ZethPlugin* plugin, ZUtils::RefString* name, ZUtils::RefString* path) {
  if (name) {
    ZUtils::RefString display = getStringParam(plugin, "scene_name", 0);
    if (!display.c_str() || !*display.c_str()) display = ZUtils::RefString(plugin->getInstanceName() ? plugin->getInstanceName() : "");
    *name = display;
  }
  if (path) *path = getStringParam(plugin, "scene_name", 1);
}

// Maps a scene path to an object-tree path. With root "Car", "scene/a/b" becomes "Car/a/b",
// because path + 5 keeps the slash; without a root it becomes "a/b". A path that does not start
// with "scene/" gives an empty string.
ZUtils::RefString SceneImporter::sceneNameToObjectPath(const char* path, const char* rootPath) {
  if (!path || std::strncmp(path, "scene/", 6) != 0) return ZUtils::RefString("");
  if (!rootPath || !*rootPath) return ZUtils::RefString(path + 6);
  return ZUtils::RefString((std::string(rootPath) + (path + 5)).c_str());
}

// Finds the group a node hangs under by cutting the last part, the node itself, off its path. With
// the import named "Car", "scene/a/b/leaf" gives group "Car/a/b", created if the tree lacks it.
// "scene/leaf" has no middle part, so the parent stays the import's root node.
void SceneImporter::resolveParentGroup(Scene& scene, ZUtils::RefString& name, int32_t& parent,
                                       ZUtils::ZethPlugin* plugin, const SceneImportContext& context) {
  ZUtils::RefString path;
  resolveSceneName(plugin, &name, &path);
  parent = context.rootNode;
  const char* text = path.c_str();
  if (!text || std::strncmp(text, "scene/", 6) != 0) return;
  const char* rest = text + 6;
  const char* last = std::strrchr(rest, '/');
  if (!last) return;
  const std::string middle(rest, size_t(last - rest));
  const char* root = context.name.c_str();
  const std::string group = !root || !*root ? middle : std::string(root) + "/" + middle;
  // Reached with no import name and a path such as "scene//leaf", whose middle part is empty.
  if (group.empty()) return;
  parent = scene.objectTree.getOrCreateGroup(group.c_str());
}

void SceneImporter::loadNodes(Scene& scene, const ZethPluginMap& map, SceneImportContext& context) {
  ZUtils::Stopwatch watch;
  watch.start();
  logMessage("Loading nodes...");
  const ZethPluginMap::List* nodes = map.find("Node");
  const int n = nodes ? nodes->count() : 0;
  logMessage("Node plugins found: %d", n);
  // Limits progress reports to about a thousand: below 2000 nodes each one reports, with 5000
  // every fifth does, and the last node reports in any case.
  const int step = std::max(1, n / 1000);
  NodeHierarchy hierarchy(scene.objectTree, context.rootNode);
  // The context only borrows this local object, so the pointer must be cleared again before the
  // function returns.
  context.nodeHierarchy = &hierarchy;
  for (int i = 0; i < n; ++i) {
    loadNode(scene, (*nodes)[i], context);
    if (i == n - 1 || i % step == 0) {
      buildLoadReport(scene.stats);
      reportLoadProgress(context, i + 1, n, "Loaded node %d of %d | %s", i + 1, n, scene.stats.text);
    }
  }
  // Waits until the loop is over, because a child may come before its parent and the pass needs
  // the finished hierarchy. An identity import transform is passed as null to skip the extra
  // multiplications.
  hierarchy.applyTransforms(isIdentity(context.transform) ? nullptr : &context.transform);
  context.nodeHierarchy = nullptr;
  scene.stats.nodesSeconds = float(watch.elapsed(ZUtils::kMilliseconds)) / 1000.0f;
  logMessage("Nodes loaded in %.2f seconds.", double(scene.stats.nodesSeconds));
}

// Takes one of three paths: an instancer is expanded into its items, other geometry becomes an
// instance, and a node without geometry becomes a group in the object tree. A missing "visible"
// parameter counts as visible.
void SceneImporter::loadNode(Scene& scene, ZUtils::ZethPlugin* node, SceneImportContext& context) {
  if (!node) return;
  ZUtils::ZethPluginParameter* visibleValue = findParameter(node, "visible");
  const bool visible = visibleValue ? visibleValue->getInt(0, 0) != 0 : true;
  ZUtils::ZethPlugin* geometry = getPluginParam(node, "geometry");
  // Only hidden nodes with geometry are dropped. A hidden node without geometry still becomes a
  // group, so nodes below it keep their parent.
  if (!visible && geometry) return;
  if (visible && geometry) {
    const char* type = getPluginTypeName(geometry);
    if (type && std::strcmp(type, "Instancer2") == 0) {
      // Converted under the node's transform (and the import's), in a scope of its own.
      ZUtils::Transform parent = getTransformParam(node, "transform");
      if (!isIdentity(context.transform)) parent = multiplyTransforms(context.transform, parent);
      InstancerScope scope;
      scope.begin(scene, context, 2, node, -1);
      loadInstancerItems(scene, geometry, &parent, 0, 1, context);
      scope.end(scene);
      return;
    }
  }
  ZUtils::RefString name;
  int32_t parent = -1;
  resolveParentGroup(scene, name, parent, node, context);
  if (geometry) {
    addGeometryInstance(scene, node, name, parent, ZUtils::Transform{}, context, nullptr);
    return;
  }

  ObjectTree& tree = scene.objectTree;
  const ZUtils::RefString path =
      sceneNameToObjectPath(getStringParam(node, "scene_name", 1).c_str(), context.name.c_str());
  // The group may exist already, made by resolveParentGroup for a child that came first. Reusing
  // it keeps that child and this node on one object.
  int32_t object = path.c_str() && *path.c_str() ? tree.findByName(path.c_str()) : -1;
  // The identity transform and zero pivot are placeholders; the real ones are set by
  // applyTransforms from the entry added next.
  if (object < 0) object = tree.addObject(ZUtils::Transform{}, ZUtils::Vector{0, 0, 0}, name, parent, -1);
  if (auto* hierarchy = static_cast<NodeHierarchy*>(context.nodeHierarchy)) hierarchy->addNode(node, name, parent, object);
  if (AnimDstBLASInstancesTransforms* target = animateNode(scene, node, context.transform, context))
    target->nodeIndex = object;
}

// Loads the geometry first and returns before touching the tree if that fails. Then it works out
// matrix, material and pivot, adds the instance, and updates the counts and bounds. An instancer
// calls it with its item's transform and possibly a material override.
void SceneImporter::addGeometryInstance(Scene& scene, ZUtils::ZethPlugin* node, const ZUtils::RefString& name,
                                        int32_t parent, const ZUtils::Transform& instanceTransform,
                                        SceneImportContext& context, ZUtils::ZethPlugin* materialOverride) {
  // Must be cleared for each node: a proxy left from the previous one would send this geometry
  // down the proxy branch at the end.
  context.proxy.reset();
  ZUtils::ErrorCode error;
  ZUtils::Transform geometryTransform;
  LoadedGeometry* record = nullptr;
  if (ZUtils::ZethPlugin* geometry = getPluginParam(node, "geometry"))
    record = loadGeomSource(scene, geometry, context, geometryTransform, error);
  if (!record) {
    // -102 is the code loadProxyFile gives for a file that failed before, so further nodes using
    // that file do not repeat the message.
    if (error.code() != -102)
      logMessage("Node '%s' is missing its geometry or it cannot be loaded, skipping it! (%s)",
                 node->getInstanceName() ? node->getInstanceName() : "", error.message());
    return;
  }
  // The geometry's own transform is nested inside the item's, and the import's correction, where
  // it applies, goes outside both.
  ZUtils::Transform g = multiplyTransforms(instanceTransform, geometryTransform);
  // An instancer's item transform has the import's correction already.
  if (context.rootNode != -1 && context.instancerMode == 0) g = multiplyTransforms(context.transform, g);

  // Stays unset when the import leaves materials out, when neither an override nor a node material
  // exists, or when the manager assigns no index.
  int32_t material = kUnsetMaterialIndex;
  if (context.importMask & kImportMaterials) {
    ZUtils::ZethPlugin* plugin = materialOverride ? materialOverride : getPluginParam(node, "material");
    if (plugin && scene.materials) {
      PluginLoadContext load;
      load.assetNumber = context.assetId;
      load.resolver = context.assetFolders ? context.assetFolders : &scene.assetFolders;
      load.liveLink = context.fromLiveLink ? context.liveLinkRenderer : nullptr;
      int32_t id = MaterialManager::kUnassigned;
      scene.materials->getMaterialIndex(id, plugin, load);
      if (id != MaterialManager::kUnassigned) material = id;
    }
  }

  AnimDstBLASInstancesTransforms* target = animateNode(scene, node, g, context);
  if (target) ++scene.stats.animatedNodes;
  const ZUtils::Transform placed = getTransformParam(node, "transform", &g);
  // The device draws a flattened node flat and a thinner one not at all: say so once.
  const bool finiteOffset = std::isfinite(placed.offs.x) && std::isfinite(placed.offs.y) && std::isfinite(placed.offs.z);
  // The set gains a node only when its rank is below 3, so an instancer repeating the node logs it
  // once. This only reports: the instance is still added below.
  if (const int rank = finiteOffset ? transformRank(placed.m) : -1; rank < 3 && singularLogged_.insert(node).second) {
    const char* nodeName = node->getInstanceName() ? node->getInstanceName() : "";
    if (rank < 0)
      logMessage("Node '%s': non-finite transform, not drawn", nodeName);
    else
      logMessage("Node '%s': singular transform (rank %d), %s", nodeName, rank, rank == 2 ? "drawn flat" : "not drawn");
  }

  ZUtils::Vector pivot{0, 0, 0};
  if (findParameter(node, "pivot_offset")) {
    pivot = transformPoint(g, getVectorParam(node, "pivot_offset"));
    // From the first explicit pivot on, nodes without one keep a zero pivot instead of taking the
    // centre of their bounds.
    scene.settings.explicitPivots = true;
  } else if (!scene.settings.explicitPivots && context.proxy) {
    const BoundingBox& box = record->bounds;
    pivot = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f};
  }

  ObjectTree& tree = scene.objectTree;
  auto* hierarchy = static_cast<NodeHierarchy*>(context.nodeHierarchy);
  int32_t existing = -1;
  // Looks for an object already made under this path, for example as the group of a child met
  // earlier, so that the instance can take it over.
  if (hierarchy) {
    const ZUtils::RefString path =
        sceneNameToObjectPath(getStringParam(node, "scene_name", 1).c_str(), context.name.c_str());
    existing = tree.findByName(path.c_str());
  }

  int32_t object = -1;
  if (record->mesh && scene.mainTLAS) {
    const int32_t id = scene.mainTLAS->addInstance(record->mesh, &placed, encodeMaterialRef(material));
    ++record->instances;
    ++scene.stats.nodes;
    if (context.asset) context.asset->addUse(record->mesh);
    // Live-link instances get no tree object. A direct node registers its instance id as a
    // dependency at once, while instancer items are chained, newest first, on the context's
    // instancerRecord.
    if (context.fromLiveLink) {
      if (context.asset)
        if (GeometryRecord* use = geometryRecordOf(*context.asset, record)) ++use->useCount;
      if (context.instancerMode == 0) {
        if (TesmorZethDistributedRenderer* live = liveLinkOf(context))
          live->setDependency(node, kDependencyNode, id);
      } else if (context.dependencyId != -1 && id >= 0) {
        InstanceNode* made = scene.takeInstanceNode();
        made->instance = id;
        made->next = static_cast<InstanceNode*>(context.instancerRecord);
        context.instancerRecord = made;
      }
    } else if (context.instancerMode != 0) {
      // An instancer can place the same node many times, so each item gets an object of its own; a
      // lookup by path would fold them all into one.
      object = tree.addObject(placed, pivot, name, parent, id);
    } else {
      if (existing >= 0) {
        tree.setNodeTransform(existing, placed, pivot, id);
        object = existing;
      } else {
        object = tree.addObject(placed, pivot, name, parent, id);
      }
      if (hierarchy) hierarchy->addNode(node, name, parent, object);
    }
    // The animated track can move something only once its target knows the instance, so the
    // indices are filled in here and not in animateNode.
    if (target) {
      target->nodeIndex = object;
      target->instanceId = id;
    }
  }

  if (context.proxy) {
    // Counts only instances added since the last visit. With 3 instances, 2 of them counted, and
    // 1000 faces, the total grows by 1000.
    const int64_t added = record->instances - record->instancesCounted;
    scene.stats.instancedVertices += uint64_t(added * record->vertexCount);
    scene.stats.instancedFaces += uint64_t(added * record->faceCount);
    record->instancesCounted = record->instances;
    const BoundingBox& box = record->bounds;
    // An empty box has min above max and must not reach the bounds. The bits of corner choose the
    // sides: 5 (binary 101) takes max x, min y and max z.
    if (box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z)
      for (int corner = 0; corner < 8; ++corner)
        context.bounds.add(transformPoint(placed, {corner & 1 ? box.max.x : box.min.x,
                                                   corner & 2 ? box.max.y : box.min.y,
                                                   corner & 4 ? box.max.z : box.min.z}));
    if (context.asset) {
      ImportAssetData& data = importDataOf(*context.asset);
      bool inserted = false;
      data.proxies.insert(record, 1, &inserted);
      // Many nodes can share one record, so its shared pointer is stored only the first time the
      // asset meets it.
      if (inserted) data.proxyRecords.append(context.proxy);
    }
  } else {
    // Geometry that did not come through a proxy is queued on its record with its final matrix,
    // and object is -1 unless an instance was made above.
    record->pendingInstances.append({placed, object});
  }
}

}  // namespace zedx
