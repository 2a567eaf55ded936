/*
 * Lays several opened archives over one another and returns a reader for the combined tree. The
 * call operator gathers the top objects weakest first, and Merger walks down from them, grouping
 * same-named children with groupByName and recursing into each group. Where a single layer
 * supplies an object at an unchanged path, or a property, its node is shared instead of copied.
 * The result therefore points into the source trees and has to hold on to them.
 */
#include "import/alembic/format/layer/layer_archive.h"

#include <string>

#include "import/alembic/format/core/exception.h"

namespace Alembic::AbcCoreLayer {
inline namespace v11 {

namespace AbcA = AbcCoreAbstract;

namespace {

// Only the exact value "1" sets a mark; any other text counts as unmarked.
bool marked(const AbcA::MetaData& metaData, const char* key) {
  return metaData.get(key) == "1";
}

// Groups same-named entries of several lists, weakest list first, in first-seen order,
// applying the prune and replace marks of each list to what the weaker ones gave; a
// later entry joins the group when `merges` says so and otherwise takes its place, so
// the strongest list's entry ends last in its group.
template <class Node, class HeaderOf, class Merges>
std::vector<std::vector<const Node*>> groupByName(const std::vector<const std::vector<const Node*>*>& lists,
                                                  HeaderOf headerOf, Merges merges) {
  std::vector<std::vector<const Node*>> groups;
  // Maps a name to its slot in `groups`; `removed` runs parallel to `groups`, so the two must grow
  // together.
  AbcA::NameIndex index;
  std::vector<bool> removed;
  for (const auto* list : lists) {
    for (const Node* node : *list) {
      const auto& header = headerOf(*node);
      long at = index.find(header.getName());
      if (at < 0) {
        index.add(header.getName(), groups.size());
        groups.push_back({node});
        removed.push_back(marked(header.getMetaData(), "prune"));
        continue;
      }
      auto slot = static_cast<std::size_t>(at);
      // The prune test comes first, so an entry carrying both marks prunes.
      if (marked(header.getMetaData(), "prune")) {
        removed[slot] = true;
      } else if (marked(header.getMetaData(), "replace") || removed[slot]) {
        // Starting afresh after a prune keeps the weaker entries from coming back: with x, then x
        // pruned, then x again, the group holds only the last x, still in its first-seen slot.
        groups[slot] = {node};
        removed[slot] = false;
      } else if (merges(*groups[slot].back(), *node)) {
        groups[slot].push_back(node);
      } else {
        groups[slot] = {node};
      }
    }
  }
  // Pruned slots are dropped only now, because erasing one earlier would shift the slots that the
  // index refers to.
  std::vector<std::vector<const Node*>> kept;
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (!removed[i]) kept.push_back(std::move(groups[i]));
  return kept;
}

class Merger {
 public:
  explicit Merger(AbcA::ArchiveTree& tree) : m_tree(tree) {}

  const AbcA::ObjectNode* mergeObjects(const std::vector<const AbcA::ObjectNode*>& layers,
                                       const AbcA::ObjectHeader& header) {
    // An object found in one layer at the same path is returned with its whole subtree, so nothing
    // below it is rebuilt.
    if (layers.size() == 1 && layers.front()->header.getFullName() == header.getFullName())
      return layers.front();
    // This reference is used across the recursive calls below, which add more nodes, so newObject
    // must not move the ones it gave out earlier.
    AbcA::ObjectNode& node = m_tree.newObject();
    node.header = header;
    std::vector<const AbcA::PropertyNode*> properties;
    for (const AbcA::ObjectNode* layer : layers) properties.push_back(layer->properties);
    node.properties = mergeCompounds(properties, layers.back()->properties->header);
    // Hashes are carried over only when one layer supplies all the content; a mix of layers
    // matches none of their hashes.
    if (layers.size() == 1) {
      node.hasHashes = layers.front()->hasHashes;
      node.propertiesHash = layers.front()->propertiesHash;
      node.childrenHash = layers.front()->childrenHash;
    }

    std::vector<const std::vector<const AbcA::ObjectNode*>*> lists;
    for (const AbcA::ObjectNode* layer : layers) lists.push_back(&layer->children);
    auto groups = groupByName<AbcA::ObjectNode>(
        lists, [](const AbcA::ObjectNode& child) -> const AbcA::ObjectHeader& { return child.header; },
        [](const AbcA::ObjectNode&, const AbcA::ObjectNode&) { return true; });
    for (const auto& group : groups) {
      const AbcA::ObjectHeader& strongest = group.back()->header;
      const std::string& parentPath = header.getFullName();
      const std::string fullName =
          parentPath == "/" ? "/" + strongest.getName() : parentPath + "/" + strongest.getName();
      // The index entry takes the size before the push, which is the position the child is about
      // to get.
      node.childIndex.add(strongest.getName(), node.children.size());
      node.children.push_back(
          mergeObjects(group, AbcA::ObjectHeader(strongest.getName(), fullName, strongest.getMetaData())));
    }
    return &node;
  }

 private:
  // Expects at least one layer, weakest first; compounds present in several layers are merged
  // child by child, with the header and source of the strongest.
  const AbcA::PropertyNode* mergeCompounds(const std::vector<const AbcA::PropertyNode*>& layers,
                                           const AbcA::PropertyHeader& header) {
    if (layers.size() == 1) return layers.front();
    AbcA::PropertyNode& node = m_tree.newProperty();
    node.header = header;
    node.source = layers.back()->source;
    std::vector<const std::vector<const AbcA::PropertyNode*>*> lists;
    for (const AbcA::PropertyNode* layer : layers) lists.push_back(&layer->children);
    auto groups = groupByName<AbcA::PropertyNode>(
        lists, [](const AbcA::PropertyNode& child) -> const AbcA::PropertyHeader& { return child.header; },
        [](const AbcA::PropertyNode& first, const AbcA::PropertyNode& later) {
          // Only two compounds combine; in any other pairing the stronger property takes the
          // weaker one's place, samples included.
          return first.header.isCompound() && later.header.isCompound();
        });
    for (const auto& group : groups) {
      const AbcA::PropertyNode* strongest = group.back();
      node.childIndex.add(strongest->header.getName(), node.children.size());
      // A group of several holds nothing but compounds, so testing the strongest is enough; a
      // simple property's node is shared as it is.
      node.children.push_back(strongest->header.isCompound() ? mergeCompounds(group, strongest->header) : strongest);
    }
    return &node;
  }

  AbcA::ArchiveTree& m_tree;
};

}  // namespace

AbcA::ArchiveReaderPtr ReadArchive::operator()(const std::vector<AbcA::ArchiveReaderPtr>& archives) const {
  // Must precede the call to front(), which is undefined on an empty vector.
  if (archives.empty()) Util::throwException("a layered archive of no archives");
  auto tree = std::make_shared<AbcA::ArchiveTree>();
  tree->coreName = "layer";
  const AbcA::ArchiveTree& first = *archives.front()->getTree();
  tree->metaData = first.metaData;
  tree->archiveVersion = first.archiveVersion;
  tree->source = first.source;
  for (const AbcA::ArchiveReaderPtr& archive : archives) {
    // Names join in the caller's order, strongest first: "a" and "b" give "a+b".
    if (!tree->name.empty()) tree->name += "+";
    tree->name += archive->getTree()->name;
  }
  // The first archive is the strongest layer: the layers are laid from the last one up,
  // each one's marks acting on those below it, and their time samplings follow that order.
  std::vector<const AbcA::ObjectNode*> tops;
  for (auto it = archives.rbegin(); it != archives.rend(); ++it) {
    const AbcA::ArchiveReaderPtr& archive = *it;
    const AbcA::ArchiveTree& layer = *archive->getTree();
    // With two samplings in the first archive and three in the second, the second's take positions
    // 0 to 2 and the first's 3 and 4; maxSamples is joined in the same order to stay in step.
    tree->timeSamplings.insert(tree->timeSamplings.end(), layer.timeSamplings.begin(),
                               layer.timeSamplings.end());
    tree->maxSamples.insert(tree->maxSamples.end(), layer.maxSamples.begin(), layer.maxSamples.end());
    // The merged tree holds plain pointers to nodes of this layer, so it shares ownership of the
    // layer's tree.
    tree->keepAlive.push_back(archive->getTree());
    tops.push_back(layer.top);
  }
  // The layered top object has no name of its own; its children keep their paths.
  tree->top = Merger(*tree).mergeObjects(tops, AbcA::ObjectHeader("", "", first.top->header.getMetaData()));
  return std::make_shared<AbcA::ArchiveReader>(std::move(tree));
}

}  // namespace v11
}  // namespace Alembic::AbcCoreLayer
