/*
 * Builds archives in memory and serves them through the same kind of node tree that file readers
 * use. The builder calls just collect names, metadata and raw sample bytes; open() then has
 * MemoryBuild walk them depth first, check them, compute digests and fill an ArchiveTree. Sample
 * bytes are copied into a MemorySampleSource that the tree owns and the nodes point to, so later
 * changes to the builder do not reach an opened archive. Builder and opened archives go on sharing
 * the read counter and the time samplings.
 */
#include "import/alembic/format/memory/memory_archive.h"

#include <cstring>

#include "import/alembic/format/core/sample_decode.h"

namespace Alembic::AbcCoreMemory {
inline namespace v11 {

namespace {

// The kept samples of one property. Both vectors have the same length, so one index serves for
// bytes and dimensions.
struct StoredSamples {
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> bytes;
  std::vector<Util::Dimensions> dimensions;
};

// Finds a sample by two indices: the property's slot in m_properties, which its node carries as
// its one sample reference, and the position among the stored samples. Slots stay valid because
// entries are not removed.
class MemorySampleSource final : public AbcA::SampleSource {
 public:
  explicit MemorySampleSource(std::shared_ptr<std::atomic<uint64_t>> reads) : m_reads(std::move(reads)) {}

  std::size_t add(StoredSamples samples) {
    m_properties.push_back(std::move(samples));
    return m_properties.size() - 1;
  }

  void readScalarSample(const AbcA::PropertyNode& node, std::size_t stored, void* out) const override {
    // Counted before the lookup and the decoding, so a read that throws counts too.
    ++*m_reads;
    const auto& bytes = *sample(node, stored);
    AbcA::decodeScalarSample(node.header.getDataType(), bytes.data(), bytes.size(), out, where(node));
  }

  AbcA::ArraySamplePtr readArraySample(const AbcA::PropertyNode& node, std::size_t stored) const override {
    ++*m_reads;
    const auto& bytes = sample(node, stored);
    // sample() has just range-checked both indices, and bytes and dimensions grow together, so
    // plain indexing is enough.
    const Util::Dimensions& given = m_properties[node.sampleRef(0)].dimensions[stored];
    return AbcA::decodeArraySample(node.header.getDataType(), given, bytes, bytes->data(), bytes->size(),
                                   where(node));
  }

  // Fills in byte count and value type but no digest, and returns false. The read counter is left
  // alone.
  bool readArrayKey(const AbcA::PropertyNode& node, std::size_t stored,
                    AbcA::ArraySampleKey& key) const override {
    key = AbcA::ArraySampleKey();
    key.numBytes = sample(node, stored)->size();
    key.origPOD = key.readPOD = node.header.getDataType().getPod();
    return false;
  }

  // Goes through a full sample read, so asking for dimensions adds one to the counter.
  AbcA::Dimensions readArrayDimensions(const AbcA::PropertyNode& node, std::size_t stored) const override {
    return readArraySample(node, stored)->getDimensions();
  }

 private:
  const std::shared_ptr<const std::vector<uint8_t>>& sample(const AbcA::PropertyNode& node,
                                                            std::size_t stored) const {
    return m_properties.at(node.sampleRef(0)).bytes.at(stored);
  }
  static std::string where(const AbcA::PropertyNode& node) {
    return "memory property \"" + node.header.getName() + "\"";
  }

  std::shared_ptr<std::atomic<uint64_t>> m_reads;
  std::vector<StoredSamples> m_properties;
};

// A 128-bit content digest: two FNV-1a hashes of different seeds.
class DigestBuilder {
 public:
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      m_low = (m_low ^ bytes[i]) * 0x100000001b3ull;
      m_high = (m_high ^ bytes[i]) * 0x100000001b3ull;
    }
  }
  // Includes the terminating NUL, so that "ab", "c" and "a", "bc" give different byte streams.
  void add(const std::string& text) { add(text.data(), text.size() + 1); }
  Util::Digest digest() const {
    Util::Digest digest;
    std::memcpy(digest.d.data(), &m_low, 8);
    std::memcpy(digest.d.data() + 8, &m_high, 8);
    return digest;
  }

 private:
  uint64_t m_low = 0xcbf29ce484222325ull;
  uint64_t m_high = 0x84222325cbf29ce4ull;
};

}  // namespace

// Turns the built objects and properties into the archive's node tree.
struct MemoryBuild {
  MemoryBuild(AbcA::ArchiveTree& tree, MemorySampleSource& source) : m_tree(tree), m_source(source) {}

  const AbcA::ObjectNode* object(const MemoryObject& object, const AbcA::ObjectHeader& header);
  const AbcA::PropertyNode* property(const MemoryProperty& property, DigestBuilder& digest);

  AbcA::ArchiveTree& m_tree;
  MemorySampleSource& m_source;
};

MemoryProperty& MemoryProperty::addSampleBytes(std::vector<uint8_t> bytes,
                                               const Util::Dimensions& dimensions) {
  m_samples.push_back({std::move(bytes), dimensions});
  return *this;
}

// Joins the strings into one sample with a NUL after each: {"a", "bc"} becomes the 5 bytes a, 0,
// b, c, 0. An empty string still takes one byte.
MemoryProperty& MemoryProperty::addStrings(const std::vector<std::string>& strings,
                                           const Util::Dimensions& dimensions) {
  std::vector<uint8_t> bytes;
  for (const std::string& text : strings) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  return addSampleBytes(std::move(bytes), dimensions);
}

MemoryCompound MemoryCompound::addCompound(const std::string& name, const AbcA::MetaData& metaData) {
  return MemoryCompound(add(name, AbcA::kCompoundProperty, AbcA::DataType(), metaData, 0));
}

MemoryProperty& MemoryCompound::addScalar(const std::string& name, const AbcA::DataType& type,
                                          const AbcA::MetaData& metaData, uint32_t timeSampling) {
  return add(name, AbcA::kScalarProperty, type, metaData, timeSampling);
}

MemoryProperty& MemoryCompound::addArray(const std::string& name, const AbcA::DataType& type,
                                         const AbcA::MetaData& metaData, uint32_t timeSampling) {
  return add(name, AbcA::kArrayProperty, type, metaData, timeSampling);
}

// Appends to a deque, whose elements stay in place on emplace_back, so references and compound
// handles given out earlier remain valid while the builder lives. Duplicate names and bad sampling
// indices are not noticed until open().
MemoryProperty& MemoryCompound::add(const std::string& name, AbcA::PropertyType type,
                                    const AbcA::DataType& dataType, const AbcA::MetaData& metaData,
                                    uint32_t timeSampling) {
  MemoryProperty& property = m_node->m_children.emplace_back();
  property.m_type = type;
  property.m_name = name;
  property.m_metaData = metaData;
  property.m_dataType = dataType;
  property.m_timeSampling = timeSampling;
  return property;
}

MemoryObject& MemoryObject::addChild(const std::string& name, const AbcA::MetaData& metaData) {
  MemoryObject& child = m_children.emplace_back();
  child.m_name = name;
  child.m_metaData = metaData;
  return child;
}

MemoryArchive::MemoryArchive(std::string name)
    : m_name(std::move(name)), m_reads(std::make_shared<std::atomic<uint64_t>>(0)) {
  // Sampling 0 has to exist from the start, as properties use it when none is given. The two
  // vectors are kept in step by index.
  m_timeSamplings.push_back(std::make_shared<AbcA::TimeSampling>());
  m_maxSamples.push_back(-1);
  m_top.m_name = "ABC";
}

uint32_t MemoryArchive::addTimeSampling(const AbcA::TimeSampling& sampling, Util::index_t maxSamples) {
  m_timeSamplings.push_back(std::make_shared<AbcA::TimeSampling>(sampling));
  m_maxSamples.push_back(maxSamples);
  return static_cast<uint32_t>(m_timeSamplings.size() - 1);
}

Abc::IArchive MemoryArchive::open() const {
  auto tree = std::make_shared<AbcA::ArchiveTree>();
  tree->name = m_name;
  tree->coreName = "memory";
  tree->metaData = m_metaData;
  tree->timeSamplings = m_timeSamplings;
  tree->maxSamples = m_maxSamples;
  auto source = std::make_shared<MemorySampleSource>(m_reads);
  tree->source = source;
  // The samplings must be in the tree by now: property() checks its indices against them and puts
  // them into the headers.
  MemoryBuild builder(*tree, *source);
  tree->top = builder.object(m_top, AbcA::ObjectHeader("ABC", "/", m_metaData));
  return Abc::IArchive(std::make_shared<AbcA::ArchiveReader>(std::move(tree)));
}

// Adds the object's node, then its properties, then its children by recursion. The node reference
// stays in use across the recursion, so newObject() must not move nodes it handed out earlier.
const AbcA::ObjectNode* MemoryBuild::object(const MemoryObject& object, const AbcA::ObjectHeader& header) {
  AbcA::ObjectNode& node = m_tree.newObject();
  node.header = header;
  DigestBuilder digest;
  node.properties = property(object.m_properties, digest);
  node.hasHashes = true;
  // A digest set by hand wins over the computed one; the properties are walked either way, since
  // that builds their nodes.
  node.propertiesHash = object.m_hashSet ? object.m_propertiesHash : digest.digest();
  DigestBuilder children;
  for (const MemoryObject& child : object.m_children) {
    // The index passed is the position the child is about to take, so this must come before the
    // push_back.
    if (!node.childIndex.add(child.m_name, node.children.size()))
      Util::throwException("memory archive: two children named \"%s\"", child.m_name.c_str());
    // The root's full name is already "/"; adding a slash to it would give "//mesh" instead of
    // "/mesh".
    const std::string fullName =
        header.getFullName() == "/" ? "/" + child.m_name : header.getFullName() + "/" + child.m_name;
    node.children.push_back(
        this->object(child, AbcA::ObjectHeader(child.m_name, fullName, child.m_metaData)));
    children.add(child.m_name);
    children.add(node.children.back()->propertiesHash.d.data(), 16);
  }
  node.childrenHash = children.digest();
  return &node;
}

// Feeds name, metadata and stored sample bytes into a digest shared by the object's whole property
// tree, so nested properties count in the order they were added.
const AbcA::PropertyNode* MemoryBuild::property(const MemoryProperty& property, DigestBuilder& digest) {
  AbcA::PropertyNode& node = m_tree.newProperty();
  node.source = &m_source;
  digest.add(property.m_name);
  digest.add(property.m_metaData.serialize());
  if (property.m_type == AbcA::kCompoundProperty) {
    node.header = AbcA::PropertyHeader(property.m_name, property.m_metaData);
    for (const MemoryProperty& child : property.m_children) {
      if (!node.childIndex.add(child.m_name, node.children.size()))
        Util::throwException("memory archive: two properties named \"%s\"", child.m_name.c_str());
      node.children.push_back(this->property(child, digest));
    }
    return &node;
  }
  if (property.m_timeSampling >= m_tree.timeSamplings.size())
    Util::throwException("memory property \"%s\": no time sampling %u", property.m_name.c_str(),
                         property.m_timeSampling);
  node.header = AbcA::PropertyHeader(property.m_name, property.m_type, property.m_metaData,
                                     property.m_dataType, m_tree.timeSamplings[property.m_timeSampling]);
  node.timeSamplingIndex = property.m_timeSampling;
  const auto& samples = property.m_samples;
  node.numSamples = static_cast<uint32_t>(samples.size());
  // Finds the first and last sample that differ from the one before, in bytes or dimensions.
  // Values 1, 2, 1 give 1 and 2; values 7, 7, 7 leave both at 0, which means constant. Index 0 can
  // stand for "none yet" because the loop starts at 1.
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] == samples[i - 1]) continue;
    if (node.firstChangedIndex == 0) node.firstChangedIndex = static_cast<uint32_t>(i);
    node.lastChangedIndex = static_cast<uint32_t>(i);
  }
  StoredSamples stored;
  bool scalarLike = true;
  for (std::size_t k = 0; k < node.storedSampleCount(); ++k) {
    // Stored sample k is sample firstChangedIndex + k - 1, except that 0 is sample 0. For 5, 5, 6,
    // 6 the first change is 2, so stored sample 1 is sample 2.
    const auto& sample = samples[k == 0 ? 0 : node.firstChangedIndex + k - 1];
    stored.bytes.push_back(std::make_shared<const std::vector<uint8_t>>(sample.bytes));
    stored.dimensions.push_back(sample.dimensions);
    digest.add(sample.bytes.data(), sample.bytes.size());
    // Check now that every sample fits the type, so reads fail only where files would.
    if (property.m_type == AbcA::kArrayProperty) {
      Util::Dimensions dims =
          AbcA::arrayDimensions(property.m_dataType, sample.dimensions, sample.bytes.data(),
                                sample.bytes.size(), "memory property \"" + property.m_name + "\"");
      scalarLike = scalarLike && dims.numPoints() == 1;
    }
  }
  // An array counts as scalar-like as long as no stored sample has a point count other than 1.
  node.scalarLike = property.m_type == AbcA::kScalarProperty || scalarLike;
  // A vector of one element: the property's slot in the source.
  node.sampleRefs = std::make_shared<const std::vector<uint64_t>>(1, m_source.add(std::move(stored)));
  return &node;
}

}  // namespace v11
}  // namespace Alembic::AbcCoreMemory
