/*
 * Turns an Ogawa byte source into an archive reader. openSource() wraps the bytes in an OgawaFile,
 * and Parser walks its groups once, filling an ArchiveTree with headers, sample counts and sample
 * references. Sample values stay in the file until a node's OgawaSampleSource is asked for them by
 * reference. Version, metadata and time samplings have to be read before the objects, because
 * object and property headers refer to them by index. Data that breaks the format's rules ends the
 * parse through fail(), which reports an offset in the file.
 */
#include "import/alembic/format/ogawa/ogawa_archive.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "import/alembic/format/core/exception.h"
#include "import/alembic/format/core/sample_decode.h"
#include "import/alembic/format/ogawa/ogawa_file.h"

namespace Alembic::AbcCoreOgawa {
inline namespace v11 {

namespace AbcA = AbcCoreAbstract;
using Ogawa::isDataRef;
using Ogawa::OgawaFile;
using Ogawa::refOffset;

namespace {

constexpr int32_t kFileVersion = 0;
// A non-empty sample block starts with a 16-byte digest; the values follow it.
constexpr std::size_t kKeySize = 16;
// Two 16-byte digests, properties then children, at the end of an object's headers block.
constexpr std::size_t kHashesSize = 32;
// Objects and compounds nested deeper than this are taken as a damaged file.
constexpr int kMaxDepth = 512;

// Archive group children.
enum ArchiveChild {
  kVersionData,
  kLibraryVersionData,
  kTopObject,
  kMetaData,
  kTimeSamplings,
  // May be absent: parse() accepts a root group of five children, and then the empty entry 0 is
  // the one shared metadata entry.
  kIndexedMetaData
};

// Property info word.
constexpr uint32_t kTypeMask = 0x3;
// Bits 0-1 hold the type and bits 2-3 the width of the count fields. For example, 0x1030a2 reads
// as type 2, size hint 0, value type 10, extent 3, none of the flags and metadata index 1.
constexpr uint32_t kSizeHintShift = 2;
constexpr uint32_t kPodShift = 4;
constexpr uint32_t kHasTimeSampling = 0x100;
constexpr uint32_t kHasFirstLast = 0x200;
constexpr uint32_t kAllSamplesSame = 0x800;
constexpr uint32_t kExtentShift = 12;
constexpr uint32_t kMetaDataShift = 20;
// This index says that the metadata text stands in the header itself, which leaves 0 to 254 for
// shared entries.
constexpr uint32_t kInlineMetaData = 0xff;

// Reads samples on demand through the references the parser put into the nodes. Stored sample k of
// a scalar property is reference k; for an array, reference 2k is the data and 2k + 1 the
// dimensions.
class OgawaSampleSource final : public AbcA::SampleSource {
 public:
  explicit OgawaSampleSource(std::shared_ptr<const OgawaFile> file) : m_file(std::move(file)) {}

  void readScalarSample(const AbcA::PropertyNode& node, std::size_t stored, void* out) const override {
    const uint64_t ref = node.sampleRef(stored);
    OgawaFile::Block block = m_file->dataBlock(ref);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge size.
    if (block.size < kKeySize) m_file->fail(refOffset(ref), "scalar sample shorter than its key");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(block.size - kKeySize));
    if (!bytes.empty()) m_file->read(block.position + kKeySize, bytes.data(), bytes.size());
    AbcA::decodeScalarSample(node.header.getDataType(), bytes.data(), bytes.size(), out,
                             m_file->where(refOffset(ref)));
  }

  AbcA::ArraySamplePtr readArraySample(const AbcA::PropertyNode& node, std::size_t stored) const override {
    const uint64_t ref = node.sampleRef(2 * stored);
    const std::string where = m_file->where(refOffset(ref));
    const AbcA::Dimensions given = storedDimensions(node, stored);
    OgawaFile::Block block = m_file->dataBlock(ref);
    if (block.size == 0) {
      // Rank 0 means that no dimensions were stored. Stored ones must agree with the empty block:
      // {0} passes, {3} fails.
      if (given.rank() > 0 && given.numPoints() != 0)
        m_file->fail(refOffset(ref), "dimensions for an empty sample");
      return AbcA::decodeArraySample(node.header.getDataType(), given, nullptr, nullptr, 0, where);
    }
    if (block.size < kKeySize) m_file->fail(refOffset(ref), "array sample shorter than its key");
    // Read key and values in one go; the values start 16 bytes in, which keeps them aligned.
    std::shared_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<std::size_t>(block.size)]);
    // The size comes from the file, so a failed allocation is reported as an error of this block
    // instead of a bad_alloc.
    if (!buffer) m_file->fail(refOffset(ref), "no memory for the sample");
    m_file->read(block.position, buffer.get(), static_cast<std::size_t>(block.size));
    const uint8_t* values = buffer.get() + kKeySize;
    // The buffer goes along as owner, since values points into its middle and cannot be freed by
    // itself.
    return AbcA::decodeArraySample(node.header.getDataType(), given, buffer, values,
                                   static_cast<std::size_t>(block.size - kKeySize), where);
  }

  // Reads just the 16 key bytes, not the values, which makes keys cheap to compare. The byte count
  // leaves the key out: a 40-byte block gives 24. An empty block has no key to read, so its digest
  // stays at the default.
  bool readArrayKey(const AbcA::PropertyNode& node, std::size_t stored,
                    AbcA::ArraySampleKey& key) const override {
    const uint64_t ref = node.sampleRef(2 * stored);
    OgawaFile::Block block = m_file->dataBlock(ref);
    key = AbcA::ArraySampleKey();
    key.origPOD = key.readPOD = node.header.getDataType().getPod();
    if (block.size == 0) return true;
    if (block.size < kKeySize) m_file->fail(refOffset(ref), "array sample shorter than its key");
    key.numBytes = block.size - kKeySize;
    m_file->read(block.position, key.digest.d.data(), kKeySize);
    return true;
  }

  AbcA::Dimensions readArrayDimensions(const AbcA::PropertyNode& node, std::size_t stored) const override {
    AbcA::Dimensions given = storedDimensions(node, stored);
    if (given.rank() > 0) return given;
    // Without stored dimensions the count follows from the data (strings must be read).
    return readArraySample(node, stored)->getDimensions();
  }

 private:
  // Gives rank 0 when the reference is 0, the empty group; another group reference is an error.
  // Otherwise the block is a list of 64-bit extents, so 16 bytes make rank 2.
  AbcA::Dimensions storedDimensions(const AbcA::PropertyNode& node, std::size_t stored) const {
    const uint64_t ref = node.sampleRef(2 * stored + 1);
    if (!isDataRef(ref)) {
      if (ref != 0) m_file->fail(ref, "a group where sample dimensions belong");
      return {};
    }
    OgawaFile::Block block = m_file->dataBlock(ref);
    if (block.size % 8 != 0) m_file->fail(refOffset(ref), "dimensions are not whole 64-bit counts");
    AbcA::Dimensions dims;
    dims.setRank(static_cast<std::size_t>(block.size / 8));
    for (std::size_t i = 0; i < dims.rank(); ++i) {
      uint64_t extent = 0;
      m_file->read(block.position + 8 * i, &extent, 8);
      dims[i] = extent;
    }
    return dims;
  }

  std::shared_ptr<const OgawaFile> m_file;
};

// Reads little-endian fields of one data block, failing at the block's offset.
class Cursor {
 public:
  // Keeps references to the file and the bytes, so both must outlive the cursor. The end may lie
  // before the end of the bytes, which is how parseObject() keeps the trailing digests out of the
  // headers.
  Cursor(const OgawaFile& file, uint64_t offset, const std::vector<uint8_t>& bytes, std::size_t end)
      : m_file(file), m_offset(offset), m_bytes(bytes), m_end(end) {}

  bool atEnd() const { return m_at >= m_end; }
  // Takes up to 8 bytes. They are copied to the start of a zeroed 64-bit value, which yields the
  // number on a little-endian machine.
  uint64_t unsignedOfSize(std::size_t size) {
    need(size);
    uint64_t value = 0;
    std::memcpy(&value, m_bytes.data() + m_at, size);
    m_at += size;
    return value;
  }
  uint32_t u32() { return static_cast<uint32_t>(unsignedOfSize(4)); }
  uint8_t u8() { return static_cast<uint8_t>(unsignedOfSize(1)); }
  double f64() {
    need(8);
    double value;
    std::memcpy(&value, m_bytes.data() + m_at, 8);
    m_at += 8;
    return value;
  }
  std::string text(uint64_t size) {
    need(size);
    std::string value(reinterpret_cast<const char*>(m_bytes.data() + m_at), static_cast<std::size_t>(size));
    m_at += static_cast<std::size_t>(size);
    return value;
  }
  std::size_t remaining() const { return m_end - m_at; }
  // Adds the position within the block to the message, while the offset passed on is that of the
  // block.
  [[noreturn]] void fail(const std::string& what) const {
    m_file.fail(m_offset, Util::formatMessage("byte %zu of the block: ", m_at) + what);
  }

 private:
  void need(uint64_t size) const {
    // m_at does not pass m_end, so the difference cannot wrap, whereas m_at + size could for a
    // 64-bit size taken from the file.
    if (size > m_end - m_at) fail("field runs past the end of its block");
  }

  const OgawaFile& m_file;
  uint64_t m_offset;
  const std::vector<uint8_t>& m_bytes;
  std::size_t m_end;
  std::size_t m_at = 0;
};

// Builds the node tree in one depth-first pass. An exception leaves m_path and the tree half done,
// so a parser is good for one parse() call.
class Parser {
 public:
  // The budget is computed from m_file, as the parameter has been moved from by then; m_file must
  // therefore stay declared before m_groupBudget. A file of 800 bytes allows 100 group entries.
  Parser(std::shared_ptr<const OgawaFile> file, AbcA::ArchiveTree& tree, const AbcA::SampleSource* source)
      : m_file(std::move(file)), m_tree(tree), m_source(source), m_groupBudget(m_file->size() / 8) {}

  void parse() {
    const std::vector<uint64_t> root = m_file->readGroup(m_file->rootRef());
    // Five children at least, up to and including the time samplings; this makes the fixed indices
    // below valid.
    if (root.size() < kTimeSamplings + 1)
      m_file->fail(m_file->rootRef(), Util::formatMessage("archive group of %zu children", root.size()));
    const int32_t fileVersion = readInt32(root[kVersionData], "file version");
    if (fileVersion != kFileVersion)
      m_file->fail(refOffset(root[kVersionData]),
                   Util::formatMessage("unsupported file version %d", fileVersion));
    m_tree.archiveVersion = readInt32(root[kLibraryVersionData], "library version");
    m_tree.metaData.deserialize(readText(root[kMetaData]));
    readTimeSamplings(root[kTimeSamplings]);
    m_metaData.emplace_back();  // index 0: no metadata
    if (root.size() > kIndexedMetaData) readIndexedMetaData(root[kIndexedMetaData]);

    AbcA::ObjectHeader topHeader("ABC", "/", m_tree.metaData);
    // A reference of 0 passes here and gives an archive with an empty top object.
    if (isDataRef(root[kTopObject]))
      m_file->fail(refOffset(root[kTopObject]), "the top object is not a group");
    m_tree.top = parseObject(root[kTopObject], topHeader, 0);
  }

 private:
  int32_t readInt32(uint64_t ref, const char* what) {
    std::vector<uint8_t> bytes = m_file->readData(ref);
    if (bytes.size() != 4) m_file->fail(refOffset(ref), Util::formatMessage("%s is not 4 bytes", what));
    int32_t value;
    std::memcpy(&value, bytes.data(), 4);
    return value;
  }

  std::string readText(uint64_t ref) {
    std::vector<uint8_t> bytes = m_file->readData(ref);
    return std::string(bytes.begin(), bytes.end());
  }

  // Reads records of a 4-byte maximum sample count, an 8-byte cycle time, a 4-byte count and then
  // that many 8-byte times. A record with two times takes 16 + 16 = 32 bytes.
  void readTimeSamplings(uint64_t ref) {
    const std::vector<uint8_t> bytes = m_file->readData(ref);
    Cursor cursor(*m_file, refOffset(ref), bytes, bytes.size());
    while (!cursor.atEnd()) {
      const uint32_t maxSample = cursor.u32();
      const double timePerCycle = cursor.f64();
      const uint32_t storedCount = cursor.u32();
      // Compares the count with the bytes left before the vector is allocated, so a damaged count
      // cannot ask for gigabytes.
      if (storedCount == 0 || storedCount > cursor.remaining() / 8)
        cursor.fail(Util::formatMessage("time sampling of %u stored times", storedCount));
      std::vector<double> times(storedCount);
      for (double& time : times) time = cursor.f64();
      try {
        AbcA::TimeSamplingType type;
        if (timePerCycle == AbcA::TimeSamplingType::AcyclicTimePerCycle())
          type = AbcA::TimeSamplingType(AbcA::TimeSamplingType::kAcyclic);
        else
          type = AbcA::TimeSamplingType(storedCount, timePerCycle);
        m_tree.timeSamplings.push_back(std::make_shared<AbcA::TimeSampling>(type, times));
      } catch (const Util::Exception& error) {
        // Passes on the complaint about the sampling together with its place in the file.
        cursor.fail(error.what());
      }
      m_tree.maxSamples.push_back(maxSample);
    }
    // Property headers without a sampling field use index 0, so there must be at least one entry.
    if (m_tree.timeSamplings.empty()) {
      m_tree.timeSamplings.push_back(std::make_shared<AbcA::TimeSampling>());
      m_tree.maxSamples.push_back(-1);
    }
  }

  // Appends entries of a one-byte length and that much text. Entry 0 is in place already, so the
  // first one in the block gets index 1.
  void readIndexedMetaData(uint64_t ref) {
    const std::vector<uint8_t> bytes = m_file->readData(ref);
    Cursor cursor(*m_file, refOffset(ref), bytes, bytes.size());
    while (!cursor.atEnd()) {
      // Tested before adding, so that the last index is 254 and does not collide with
      // kInlineMetaData.
      if (m_metaData.size() >= kInlineMetaData) cursor.fail("more shared metadata entries than indices");
      const uint8_t size = cursor.u8();
      AbcA::MetaData metaData;
      metaData.deserialize(cursor.text(size));
      m_metaData.push_back(std::move(metaData));
    }
  }

  // Every group is entered once per path; the total is bounded by what the file can hold.
  void enter(uint64_t ref, int depth) {
    if (depth > kMaxDepth) m_file->fail(ref, "objects and properties nested too deep");
    // m_path holds the groups from the root down to the current one. Meeting a group again
    // elsewhere in the tree is allowed; meeting it below itself would recurse without end.
    if (std::find(m_path.begin(), m_path.end(), ref) != m_path.end())
      m_file->fail(ref, "group contains itself");
    // Counts entries, not distinct groups, so a small file whose groups share children cannot
    // unfold into an enormous tree.
    if (m_groupBudget == 0) m_file->fail(ref, "more groups than the file can hold");
    --m_groupBudget;
    m_path.push_back(ref);
  }
  void leave() { m_path.pop_back(); }

  const AbcA::MetaData& sharedMetaData(uint32_t index, Cursor& cursor) {
    if (index >= m_metaData.size())
      cursor.fail(Util::formatMessage("metadata index %u not in the archive", index));
    return m_metaData[index];
  }

  // Names are joined with '/' into full names, so a slash or an empty name would make paths
  // ambiguous.
  static void checkName(const std::string& name, Cursor& cursor) {
    if (name.empty() || name.find('/') != std::string::npos)
      cursor.fail("name \"" + name + "\" is empty or holds a '/'");
  }

  // An object group holds its property compound first, then one group per child, and a headers
  // block last. Either end may be missing, which is told by whether the reference there is data or
  // a group. Without a headers block the object gets no children.
  const AbcA::ObjectNode* parseObject(uint64_t ref, const AbcA::ObjectHeader& header, int depth) {
    AbcA::ObjectNode& node = m_tree.newObject();
    node.header = header;
    if (ref == 0) {  // an empty group: no properties, no children
      node.properties = emptyCompound();
      return &node;
    }
    enter(ref, depth);
    const std::vector<uint64_t> children = m_file->readGroup(ref);
    const bool hasProperties = !children.empty() && !isDataRef(children.front());
    node.properties =
        hasProperties ? parseCompound(children.front(), AbcA::PropertyHeader("", AbcA::MetaData()), depth + 1)
                      : emptyCompound();

    if (!children.empty() && isDataRef(children.back())) {
      const uint64_t headersRef = children.back();
      const std::vector<uint8_t> bytes = m_file->readData(headersRef);
      // The digests are found by counting back from the end of the block, since the headers before
      // them vary in length.
      if (bytes.size() >= kHashesSize) {
        node.hasHashes = true;
        std::memcpy(node.propertiesHash.d.data(), bytes.data() + bytes.size() - kHashesSize, 16);
        std::memcpy(node.childrenHash.d.data(), bytes.data() + bytes.size() - 16, 16);
      }
      // Stops short of the digests. A block of 32 bytes or less gives an end of 0, hence no
      // children.
      Cursor cursor(*m_file, refOffset(headersRef), bytes,
                    bytes.size() > kHashesSize ? bytes.size() - kHashesSize : 0);
      while (!cursor.atEnd()) {
        const uint32_t nameSize = cursor.u32();
        std::string name = cursor.text(nameSize);
        checkName(name, cursor);
        const uint32_t metaDataIndex = cursor.u8();
        AbcA::MetaData metaData;
        if (metaDataIndex == kInlineMetaData)
          metaData.deserialize(cursor.text(cursor.u32()));
        else
          metaData = sharedMetaData(metaDataIndex, cursor);
        // Child k lives in group child k + 1, before the headers block.
        const std::size_t slot = node.children.size() + 1;
        // The last entry is the headers block. In a group of properties, A, B and headers, slots 1
        // and 2 are valid and slot 3 is not.
        if (slot >= children.size() - 1)
          cursor.fail(Util::formatMessage("child \"%s\" has no group", name.c_str()));
        if (isDataRef(children[slot]))
          cursor.fail(Util::formatMessage("child \"%s\" is not a group", name.c_str()));
        // Registers the name under the position the child is about to take, so it has to precede
        // the push_back.
        if (!node.childIndex.add(name, node.children.size()))
          cursor.fail(Util::formatMessage("two children named \"%s\"", name.c_str()));
        const std::string fullName =
            header.getFullName() == "/" ? "/" + name : header.getFullName() + "/" + name;
        node.children.push_back(
            parseObject(children[slot], AbcA::ObjectHeader(name, fullName, metaData), depth + 1));
      }
    }
    leave();
    return &node;
  }

  // One node, made on first use, serves all objects without a property group, so it must not be
  // changed for the sake of a single object.
  const AbcA::PropertyNode* emptyCompound() {
    if (!m_emptyCompound) {
      AbcA::PropertyNode& node = m_tree.newProperty();
      node.source = m_source;
      m_emptyCompound = &node;
    }
    return m_emptyCompound;
  }

  struct ParsedHeader {
    AbcA::PropertyHeader header;
    uint32_t timeSamplingIndex = 0;
    uint32_t numSamples = 0, firstChanged = 0, lastChanged = 0;
    bool scalarLike = false;
  };

  // Reads the info word, then for a non-compound the sample count, optional changed range and
  // optional sampling index, then the name and inline metadata. The order is fixed by the format,
  // as fields carry no tags.
  ParsedHeader parsePropertyHeader(Cursor& cursor) {
    ParsedHeader parsed;
    const uint32_t info = cursor.u32();
    const uint32_t sizeHint = (info >> kSizeHintShift) & 0x3;
    // Hints 0, 1 and 2 stand for fields of 1, 2 and 4 bytes.
    if (sizeHint == 3) cursor.fail("bad size hint");
    const std::size_t fieldSize = std::size_t{1} << sizeHint;
    const uint32_t type = info & kTypeMask;
    const uint32_t metaDataIndex = (info >> kMetaDataShift) & 0xff;

    AbcA::DataType dataType;
    if (type != 0) {
      const uint32_t pod = (info >> kPodShift) & 0xf;
      const uint32_t extent = (info >> kExtentShift) & 0xff;
      if (pod >= Util::kNumPlainOldDataTypes) cursor.fail(Util::formatMessage("unknown value type %u", pod));
      if (extent == 0) cursor.fail("extent 0");
      dataType = AbcA::DataType(static_cast<Util::PlainOldDataType>(pod), static_cast<uint8_t>(extent));
      // Types 2 and 3 both become array properties below; type 3 is marked scalar-like, as type 1
      // is.
      parsed.scalarLike = type != 2;
      parsed.numSamples = static_cast<uint32_t>(cursor.unsignedOfSize(fieldSize));
      // Without a stored range or the all-same flag, each sample after the first counts as
      // changed: 5 samples give 1 to 4. With the all-same flag alone, both stay 0, which means
      // constant.
      if (info & kHasFirstLast) {
        parsed.firstChanged = static_cast<uint32_t>(cursor.unsignedOfSize(fieldSize));
        parsed.lastChanged = static_cast<uint32_t>(cursor.unsignedOfSize(fieldSize));
      } else if (!(info & kAllSamplesSame) && parsed.numSamples > 0) {
        parsed.firstChanged = 1;
        parsed.lastChanged = parsed.numSamples - 1;
      }
      if (info & kHasTimeSampling)
        parsed.timeSamplingIndex = static_cast<uint32_t>(cursor.unsignedOfSize(fieldSize));
      // Has to run before the header is built, which uses the sampling index without a further
      // check.
      checkSampling(parsed, cursor);
    }
    std::string name = cursor.text(cursor.unsignedOfSize(fieldSize));
    checkName(name, cursor);
    AbcA::MetaData metaData;
    if (metaDataIndex == kInlineMetaData)
      metaData.deserialize(cursor.text(cursor.unsignedOfSize(fieldSize)));
    else
      metaData = sharedMetaData(metaDataIndex, cursor);

    if (type == 0) {
      parsed.header = AbcA::PropertyHeader(name, metaData);
    } else {
      const AbcA::PropertyType kind = type == 1 ? AbcA::kScalarProperty : AbcA::kArrayProperty;
      parsed.header = AbcA::PropertyHeader(name, kind, metaData, dataType,
                                           m_tree.timeSamplings[parsed.timeSamplingIndex]);
    }
    return parsed;
  }

  // Accepts either 0 and 0, a constant property, or 1 <= first <= last < number of samples. With
  // 10 samples, 3 to 7 passes and 3 to 10 fails.
  void checkSampling(const ParsedHeader& parsed, Cursor& cursor) const {
    if (parsed.timeSamplingIndex >= m_tree.timeSamplings.size())
      cursor.fail(Util::formatMessage("time sampling %u not in the archive", parsed.timeSamplingIndex));
    const bool constant = parsed.firstChanged == 0 && parsed.lastChanged == 0;
    if (!constant && (parsed.firstChanged == 0 || parsed.firstChanged > parsed.lastChanged ||
                      parsed.lastChanged >= parsed.numSamples))
      cursor.fail(Util::formatMessage("changed samples %u to %u of %u", parsed.firstChanged,
                                      parsed.lastChanged, parsed.numSamples));
  }

  // A compound group holds one entry per property and the headers block last. Property k is entry
  // k, without the shift by one that object children have. A reference of 0 gives a compound with
  // its header but no properties.
  const AbcA::PropertyNode* parseCompound(uint64_t ref, const AbcA::PropertyHeader& header, int depth) {
    AbcA::PropertyNode& node = m_tree.newProperty();
    node.header = header;
    node.source = m_source;
    if (ref == 0) return &node;
    enter(ref, depth);
    const std::vector<uint64_t> children = m_file->readGroup(ref);
    if (!children.empty()) {
      const uint64_t headersRef = children.back();
      if (!isDataRef(headersRef)) m_file->fail(ref, "a compound without property headers");
      const std::vector<uint8_t> bytes = m_file->readData(headersRef);
      Cursor cursor(*m_file, refOffset(headersRef), bytes, bytes.size());
      while (!cursor.atEnd()) {
        ParsedHeader parsed = parsePropertyHeader(cursor);
        const std::size_t slot = node.children.size();
        // Keeps the headers block, the last entry, from being taken for a property.
        if (slot + 1 >= children.size())
          cursor.fail(Util::formatMessage("property \"%s\" has no group", parsed.header.getName().c_str()));
        if (!node.childIndex.add(parsed.header.getName(), slot))
          cursor.fail(Util::formatMessage("two properties named \"%s\"", parsed.header.getName().c_str()));
        if (parsed.header.isCompound())
          node.children.push_back(parseCompound(children[slot], parsed.header, depth + 1));
        else
          node.children.push_back(parseSimple(children[slot], parsed, cursor, depth + 1));
      }
    }
    leave();
    return &node;
  }

  // Takes over the parsed header and the list of sample references; no sample is read. A reference
  // of 0 leaves the list unset, which passes the count check below if the property stores no
  // samples.
  const AbcA::PropertyNode* parseSimple(uint64_t ref, const ParsedHeader& parsed, Cursor& cursor, int depth) {
    AbcA::PropertyNode& node = m_tree.newProperty();
    node.header = parsed.header;
    node.timeSamplingIndex = parsed.timeSamplingIndex;
    node.numSamples = parsed.numSamples;
    node.firstChangedIndex = parsed.firstChanged;
    node.lastChangedIndex = parsed.lastChanged;
    node.scalarLike = parsed.scalarLike;
    node.source = m_source;
    if (isDataRef(ref))
      cursor.fail(Util::formatMessage("property \"%s\" is not a group", node.header.getName().c_str()));
    if (ref != 0) {
      // Sample groups are charged to the budget and checked against the path too, though nothing
      // is nested in them.
      enter(ref, depth);
      node.sampleRefs = sampleGroup(ref);
      leave();
    }
    const std::size_t perSample = node.header.isArray() ? 2 : 1;
    // Lets the sample source later use 2k and 2k + 1 for each stored sample. Six stored array
    // samples need 12 references; 11 would divide down to 5 and fail.
    if (node.sampleRefCount() / perSample < node.storedSampleCount())
      cursor.fail(Util::formatMessage("property \"%s\" stores %zu of its %zu samples",
                                      node.header.getName().c_str(), node.sampleRefCount() / perSample,
                                      node.storedSampleCount()));
    return &node;
  }

  // One list per stored group, however many properties name it; the lists held may not
  // add up to more bytes than the file has (overlapping groups of a crafted file would).
  std::shared_ptr<const std::vector<uint64_t>> sampleGroup(uint64_t ref) {
    auto found = m_sampleGroups.find(ref);
    // A list found here is shared with the earlier nodes and not added to m_heldRefBytes again.
    if (found != m_sampleGroups.end()) return found->second;
    auto refs = std::make_shared<const std::vector<uint64_t>>(m_file->readGroup(ref));
    m_heldRefBytes += refs->size() * sizeof(uint64_t);
    if (m_heldRefBytes > m_file->size()) m_file->fail(ref, "sample groups hold more references than the file");
    m_sampleGroups.emplace(ref, refs);
    return refs;
  }

  std::shared_ptr<const OgawaFile> m_file;
  AbcA::ArchiveTree& m_tree;
  // Not owned. The nodes keep this plain pointer, so the source must live as long as the tree.
  const AbcA::SampleSource* m_source;
  std::vector<AbcA::MetaData> m_metaData;
  std::vector<uint64_t> m_path;
  uint64_t m_groupBudget;
  std::unordered_map<uint64_t, std::shared_ptr<const std::vector<uint64_t>>> m_sampleGroups;
  uint64_t m_heldRefBytes = 0;
  const AbcA::PropertyNode* m_emptyCompound = nullptr;
};

// The tree takes a share in the source, and the source one in the file, so the finished reader
// keeps alive what its nodes point to. The parser is gone after this call; the reference lists
// survive because the nodes share them.
AbcA::ArchiveReaderPtr openSource(std::shared_ptr<const Ogawa::ByteSource> bytes) {
  auto file = std::make_shared<const OgawaFile>(std::move(bytes));
  auto tree = std::make_shared<AbcA::ArchiveTree>();
  tree->name = file->name();
  tree->coreName = "ogawa";
  auto source = std::make_shared<const OgawaSampleSource>(file);
  tree->source = source;
  Parser(file, *tree, source.get()).parse();
  return std::make_shared<AbcA::ArchiveReader>(std::move(tree));
}

}  // namespace

AbcA::ArchiveReaderPtr ReadArchive::operator()(const std::string& fileName) const {
  return openSource(Ogawa::openFileSource(fileName));
}

// memorySource() copies the bytes, so the caller may release data once this returns.
AbcA::ArchiveReaderPtr ReadArchive::operator()(const void* data, std::size_t size,
                                               const std::string& name) const {
  return openSource(Ogawa::memorySource(data, size, name));
}

}  // namespace v11
}  // namespace Alembic::AbcCoreOgawa
