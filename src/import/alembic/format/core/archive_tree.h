#pragma once

// The seam between the archive back ends and the readers: every back end (Ogawa, HDF5,
// layers, the test memory core) parses an archive's objects and property headers once,
// into an immutable tree of nodes, and answers sample reads for its own nodes through a
// SampleSource. The readers above work on the tree alone, so one opened archive can be
// read from several threads at once.

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "import/alembic/format/core/array_sample.h"
#include "import/alembic/format/core/headers.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

struct PropertyNode;

// Reads the stored samples of one back end's property nodes. storedIndex counts the
// samples that were actually stored (see PropertyNode::storedIndex).
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // out points to extent values of the property's type (std::string objects for strings).
  virtual void readScalarSample(const PropertyNode& node, std::size_t storedIndex, void* out) const = 0;
  virtual ArraySamplePtr readArraySample(const PropertyNode& node, std::size_t storedIndex) const = 0;
  virtual bool readArrayKey(const PropertyNode& node, std::size_t storedIndex, ArraySampleKey& key) const = 0;
  virtual Dimensions readArrayDimensions(const PropertyNode& node, std::size_t storedIndex) const = 0;
};

// Children looked up by name; names are unique within one parent.
class NameIndex {
 public:
  // False when the name is already taken.
  bool add(const std::string& name, std::size_t index) { return m_indices.emplace(name, index).second; }
  // -1 when absent.
  long find(const std::string& name) const {
    auto found = m_indices.find(name);
    return found == m_indices.end() ? -1 : static_cast<long>(found->second);
  }

 private:
  std::unordered_map<std::string, std::size_t> m_indices;
};

struct PropertyNode {
  PropertyHeader header;
  uint32_t timeSamplingIndex = 0;
  // Samples written, and the first and last sample that differ from their predecessor;
  // (0, 0) means every sample equals the first, so only one was stored.
  uint32_t numSamples = 0;
  uint32_t firstChangedIndex = 0;
  uint32_t lastChangedIndex = 0;
  bool scalarLike = false;

  std::vector<const PropertyNode*> children;  // of a compound, in stored order
  NameIndex childIndex;

  const SampleSource* source = nullptr;
  // The back end's references to stored samples; properties that name one stored group
  // share one list.
  std::shared_ptr<const std::vector<uint64_t>> sampleRefs;
  std::string location;  // the back end's location of the property

  std::size_t sampleRefCount() const { return sampleRefs ? sampleRefs->size() : 0; }
  // Throws when the list holds no entry `i`.
  uint64_t sampleRef(std::size_t i) const;

  bool isConstant() const { return firstChangedIndex == 0 && lastChangedIndex == 0; }
  std::size_t storedSampleCount() const;
  // The stored sample that holds sample `index` (0 <= index < numSamples).
  std::size_t storedIndex(index_t index) const;
};

struct ObjectNode {
  ObjectHeader header;
  const PropertyNode* properties = nullptr;  // the object's top compound; never null
  std::vector<const ObjectNode*> children;
  NameIndex childIndex;
  bool hasHashes = false;
  Util::Digest propertiesHash;
  Util::Digest childrenHash;
};

struct ArchiveTree {
  std::string name;
  std::string coreName;  // "ogawa", "hdf5", "layer", "memory"
  MetaData metaData;
  int32_t archiveVersion = 0;
  std::vector<TimeSamplingPtr> timeSamplings;
  std::vector<index_t> maxSamples;  // per time sampling; -1 when the archive does not say
  const ObjectNode* top = nullptr;

  std::shared_ptr<const SampleSource> source;
  std::vector<std::shared_ptr<const void>> keepAlive;  // trees and sources a layer refers to

  PropertyNode& newProperty() { return m_properties.emplace_back(); }
  ObjectNode& newObject() { return m_objects.emplace_back(); }

 private:
  std::deque<PropertyNode> m_properties;
  std::deque<ObjectNode> m_objects;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
