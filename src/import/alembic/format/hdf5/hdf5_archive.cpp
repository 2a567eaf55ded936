/*
 * Opens an Alembic archive stored in HDF5 and turns its groups into a tree of object and property
 * nodes. The parser walks the whole hierarchy once at opening and records the headers, sample
 * counts and time samplings, but no sample values. Those are read later through the sample source,
 * which finds a sample from the location and name kept in its property node. Reads check the
 * stored type and size before allocating a buffer. Library calls run under one process-wide lock,
 * and the open file is shared by the parser and the sample source, so it stays open as long as the
 * source lives.
 */
#include "import/alembic/format/hdf5/hdf5_archive.h"

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "import/alembic/format/core/exception.h"
#include "import/alembic/format/core/sample_decode.h"

namespace Alembic::AbcCoreHDF5 {
inline namespace v11 {

namespace AbcA = AbcCoreAbstract;

namespace {

// Bounds the recursion of parseObject() and parseCompound(), which share one depth count, before
// it can exhaust the stack.
constexpr int kMaxDepth = 512;
// A deflated dataset may expand this much at most.
constexpr uint64_t kMaxExpansion = 1032;

// Property info word.
constexpr uint32_t kTypeMask = 0x3;
// Bits 0 and 1 hold the property type, 2 to 5 the value type, 6 and 7 the two flags and 8 to 15
// the extent. The word 0x32A thus means type 2, value type 10, extent 3 and neither flag.
constexpr uint32_t kPodShift = 2;
constexpr uint32_t kHasTimeSampling = 0x40;
constexpr uint32_t kNoRepeats = 0x80;
constexpr uint32_t kExtentShift = 8;

// One lock for all archives, because the HDF5 library keeps global state and is not thread-safe in
// its default build. It must be recursive: when parsing throws, ~File() takes it again on the
// thread that already holds it.
std::recursive_mutex& libraryLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The library prints its error stack by default. Failed calls are an expected part of probing
// here, and the return values are checked instead.
void silenceErrorStack() {
  static std::once_flag once;
  std::call_once(once, [] { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); });
}

// An HDF5 identifier closed with its own close function.
class Handle {
 public:
  Handle() = default;
  // Takes ownership of the id even when the call that made it failed; a negative id tests false
  // and is not closed.
  Handle(hid_t id, herr_t (*close)(hid_t)) : m_id(id), m_close(close) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // The source gives up its id, otherwise both handles would close it.
  Handle(Handle&& other) noexcept : m_id(other.m_id), m_close(other.m_close) { other.m_id = -1; }
  // Swapping hands the old id to the source, which closes it on destruction. Assigning a temporary
  // therefore closes the old id at the end of the statement.
  Handle& operator=(Handle&& other) noexcept {
    std::swap(m_id, other.m_id);
    std::swap(m_close, other.m_close);
    return *this;
  }
  ~Handle() {
    if (m_id >= 0 && m_close) m_close(m_id);
  }
  hid_t get() const { return m_id; }
  explicit operator bool() const { return m_id >= 0; }

 private:
  hid_t m_id = -1;
  herr_t (*m_close)(hid_t) = nullptr;
};

// Gives the type the library converts to in memory. Half floats and strings have no entry and
// yield -1; readValues() handles them before coming here.
hid_t nativeType(Util::PlainOldDataType pod) {
  switch (pod) {
    case Util::kBooleanPOD:
    case Util::kUint8POD:
      return H5T_NATIVE_UINT8;
    case Util::kInt8POD:
      return H5T_NATIVE_INT8;
    case Util::kUint16POD:
      return H5T_NATIVE_UINT16;
    case Util::kInt16POD:
      return H5T_NATIVE_INT16;
    case Util::kUint32POD:
      return H5T_NATIVE_UINT32;
    case Util::kInt32POD:
      return H5T_NATIVE_INT32;
    case Util::kUint64POD:
      return H5T_NATIVE_UINT64;
    case Util::kInt64POD:
      return H5T_NATIVE_INT64;
    case Util::kFloat32POD:
      return H5T_NATIVE_FLOAT;
    case Util::kFloat64POD:
      return H5T_NATIVE_DOUBLE;
    default:
      return -1;
  }
}

// Compares the class alone, so sign and byte order may differ between file and memory; the library
// converts them while reading.
H5T_class_t expectedClass(Util::PlainOldDataType pod) {
  switch (pod) {
    case Util::kFloat16POD:
    case Util::kFloat32POD:
    case Util::kFloat64POD:
      return H5T_FLOAT;
    case Util::kStringPOD:
    case Util::kWstringPOD:
      return H5T_NO_CLASS;  // strings are stored as characters of either class
    default:
      return H5T_INTEGER;
  }
}

// The file: its id, its name, the trace; everything called under the library lock.
class File {
 public:
  File(Handle file, std::string name, uint64_t size, ReadArchive::Trace trace)
      : m_file(std::move(file)), m_name(std::move(name)), m_size(size), m_trace(std::move(trace)) {}
  ~File() {
    std::lock_guard<std::recursive_mutex> guard(libraryLock());
    // Closes the file while the guard is held. Left to the member's own destructor, it would be
    // closed after the guard has been released.
    m_file = Handle();
  }

  const std::string& name() const { return m_name; }
  uint64_t size() const { return m_size; }
  // Every message names the file and the path inside it, so callers need to pass only the inner
  // path.
  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw Util::Exception(m_name + ": " + where + ": " + what);
  }
  // Does nothing when no trace function was given.
  void trace(const char* kind, const std::string& path) const {
    if (m_trace) m_trace(std::string(kind) + " " + path);
  }

  Handle openGroup(const std::string& path) const {
    Handle group(H5Gopen2(m_file.get(), path.c_str(), H5P_DEFAULT), H5Gclose);
    if (!group) fail(path, "cannot open the group");
    trace("GROUP", path);
    return group;
  }

  // The library answers with a negative number on failure, which counts as absent here.
  static bool hasAttribute(hid_t object, const std::string& name) {
    return H5Aexists(object, name.c_str()) > 0;
  }
  // Tells that the link exists, not that its target can be opened; openGroup() reports that.
  static bool hasLink(hid_t group, const std::string& name) {
    return H5Lexists(group, name.c_str(), H5P_DEFAULT) > 0;
  }

  // The raw bytes of an attribute whose values are `pod` (checked against its storage).
  std::vector<uint8_t> readAttribute(hid_t object, const std::string& objectPath, const std::string& name,
                                     Util::PlainOldDataType pod, std::size_t* values) const {
    const std::string path = objectPath + "/" + name;
    Handle attribute(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose);
    if (!attribute) fail(path, "cannot open the attribute");
    trace("ATTRIBUTE", path);
    Handle fileType(H5Aget_type(attribute.get()), H5Tclose);
    Handle space(H5Aget_space(attribute.get()), H5Sclose);
    if (!fileType || !space) fail(path, "attribute without a type or space");
    const hssize_t points = H5Sget_simple_extent_npoints(space.get());
    if (points < 0) fail(path, "attribute without a size");
    // The shared checks need the stored size, and the lambda keeps the attribute's own read call
    // out of them.
    return readValues(path, fileType.get(), static_cast<uint64_t>(points),
                      H5Aget_storage_size(attribute.get()), pod, values,
                      [&](hid_t memoryType, void* out) { return H5Aread(attribute.get(), memoryType, out); });
  }

  std::vector<uint8_t> readDataset(hid_t group, const std::string& groupPath, const std::string& name,
                                   Util::PlainOldDataType pod, std::size_t* values) const {
    const std::string path = groupPath + "/" + name;
    Handle dataset(H5Dopen2(group, name.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset) fail(path, "cannot open the dataset");
    trace("DATASET", path);
    Handle fileType(H5Dget_type(dataset.get()), H5Tclose);
    Handle space(H5Dget_space(dataset.get()), H5Sclose);
    Handle creation(H5Dget_create_plist(dataset.get()), H5Pclose);
    if (!fileType || !space || !creation) fail(path, "dataset without a type, space or layout");
    const hssize_t points = H5Sget_simple_extent_npoints(space.get());
    if (points < 0) fail(path, "dataset without a size");
    // This is the space taken in the file, after compression. With filters the values may be
    // larger, so the limit is raised by the greatest expansion allowed.
    uint64_t stored = H5Dget_storage_size(dataset.get());
    if (H5Pget_nfilters(creation.get()) > 0) stored *= kMaxExpansion;
    return readValues(path, fileType.get(), static_cast<uint64_t>(points), stored, pod, values,
                      [&](hid_t memoryType, void* out) {
                        // H5S_ALL for both spaces reads the whole dataset in one go, which is why
                        // the buffer must hold all its points.
                        return H5Dread(dataset.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out);
                      });
  }

  // Neither fails nor traces; callers must test the handle.
  Handle openDataset(hid_t group, const std::string& name) const {
    return Handle(H5Dopen2(group, name.c_str(), H5P_DEFAULT), H5Dclose);
  }

 private:
  // Common to attributes and datasets. Settles the memory type, checks the byte count against the
  // file and only then allocates and reads; the caller's read function supplies the actual library
  // call.
  template <class Read>
  std::vector<uint8_t> readValues(const std::string& path, hid_t fileType, uint64_t points,
                                  uint64_t storedBytes, Util::PlainOldDataType pod, std::size_t* values,
                                  Read read) const {
    const H5T_class_t typeClass = H5Tget_class(fileType);
    const std::size_t typeSize = H5Tget_size(fileType);
    hid_t memoryType = -1;
    Handle ownType;
    std::size_t elementSize = 0;
    if (Util::isStringPOD(pod)) {
      if (typeClass != H5T_STRING && typeClass != H5T_INTEGER) fail(path, "strings of another type");
      // A variable-length string is read as pointers to memory the library allocates, which the
      // flat byte buffer below cannot represent.
      if (typeClass == H5T_STRING && H5Tis_variable_str(fileType) > 0) fail(path, "variable-length strings");
      // Reading with a copy of the file's own type brings the characters over unconverted. ownType
      // must live until the read is done, since memoryType is just its id.
      ownType = Handle(H5Tcopy(fileType), H5Tclose);
      memoryType = ownType.get();
      elementSize = typeSize;
    } else {
      if (typeClass != expectedClass(pod)) fail(path, "values of another type");
      if (pod == Util::kFloat16POD) {
        // There is no native type for half floats in nativeType(), so the two bytes are taken as
        // the file has them, after checking that there are two.
        if (typeSize != 2) fail(path, "half floats of another size");
        ownType = Handle(H5Tcopy(fileType), H5Tclose);
        memoryType = ownType.get();
      } else {
        memoryType = nativeType(pod);
      }
      elementSize = Util::PODStoredBytes(pod);
    }
    if (memoryType < 0 || elementSize == 0) fail(path, "values of an unreadable type");
    uint64_t bytes = 0;
    // The overflow test must come first, as the others compare its product. For 1000 four-byte
    // values, 4000 bytes are needed: an unfiltered dataset must take up at least that many, a
    // filtered one at least 4, since 4 * 1032 = 4128. This runs before the allocation, so a large
    // count in a small file fails here.
    if (__builtin_mul_overflow(points, elementSize, &bytes) || bytes > storedBytes ||
        bytes > m_size * kMaxExpansion)
      fail(path, "more values than the file stores");
    std::vector<uint8_t> buffer(static_cast<std::size_t>(bytes));
    // An empty attribute or dataset skips the read and returns an empty buffer.
    if (bytes > 0 && read(memoryType, buffer.data()) < 0) fail(path, "cannot read the values");
    // Counts elements, not bytes; for fixed-length strings that is the number of strings.
    if (values) *values = static_cast<std::size_t>(points);
    // Fixed-length strings may fill their field without a terminator.
    if (Util::isStringPOD(pod) && typeClass == H5T_STRING && !buffer.empty() && buffer.back() != 0)
      buffer.push_back(0);
    return buffer;
  }

  Handle m_file;
  std::string m_name;
  uint64_t m_size;
  ReadArchive::Trace m_trace;
};

// Where a stored sample lies: sample 0 beside the property as "X.smp0", sample k >= 1 in
// the group "X.smpi" under its number written with at least four digits ("0001").
struct SampleLocation {
  std::string groupPath;
  std::string name;
};

// For property "P" in group G, stored sample 0 is "P.smp0" in G and stored sample 12 is "0012" in
// "G/P.smpi". Four digits are a minimum, so 12345 is written in full; the buffer has room for the
// longest 64-bit number.
SampleLocation sampleLocation(const AbcA::PropertyNode& node, std::size_t stored) {
  const std::string& property = node.header.getName();
  if (stored == 0) return {node.location, property + ".smp0"};
  char number[24];
  std::snprintf(number, sizeof(number), "%04zu", stored);
  return {node.location + "/" + property + ".smpi", number};
}

// Reads sample values on demand: scalar samples are attributes and array samples are datasets,
// both found by sampleLocation(). Each entry point takes the library lock itself, so calls may
// come from several threads. Sharing the File keeps it open for as long as this source exists.
class HDF5SampleSource final : public AbcA::SampleSource {
 public:
  explicit HDF5SampleSource(std::shared_ptr<const File> file) : m_file(std::move(file)) {}

  void readScalarSample(const AbcA::PropertyNode& node, std::size_t stored, void* out) const override {
    std::lock_guard<std::recursive_mutex> guard(libraryLock());
    const SampleLocation at = sampleLocation(node, stored);
    Handle group = m_file->openGroup(at.groupPath);
    const AbcA::DataType& type = node.header.getDataType();
    // The type in the property's header decides how the bytes are read; the attribute's own type
    // has to agree with it.
    std::vector<uint8_t> bytes =
        m_file->readAttribute(group.get(), at.groupPath, at.name, type.getPod(), nullptr);
    AbcA::decodeScalarSample(type, bytes.data(), bytes.size(), out,
                             m_file->name() + ": " + at.groupPath + "/" + at.name);
  }

  AbcA::ArraySamplePtr readArraySample(const AbcA::PropertyNode& node, std::size_t stored) const override {
    std::lock_guard<std::recursive_mutex> guard(libraryLock());
    const SampleLocation at = sampleLocation(node, stored);
    Handle group = m_file->openGroup(at.groupPath);
    const AbcA::DataType& type = node.header.getDataType();
    // Held by shared pointer because the decoder receives the owner of the bytes along with the
    // pointer and size.
    auto bytes = std::make_shared<std::vector<uint8_t>>(
        m_file->readDataset(group.get(), at.groupPath, at.name, type.getPod(), nullptr));
    const AbcA::Dimensions given = storedDimensions(group.get(), at);
    const uint8_t* data = bytes->data();
    const std::size_t size = bytes->size();
    return AbcA::decodeArraySample(type, given, bytes, data, size,
                                   m_file->name() + ": " + at.groupPath + "/" + at.name);
  }

  // Fetches the stored digest without reading the sample's values, so samples can be compared
  // cheaply. Returns false and leaves the key alone when the dataset has no "key" attribute.
  bool readArrayKey(const AbcA::PropertyNode& node, std::size_t stored,
                    AbcA::ArraySampleKey& key) const override {
    std::lock_guard<std::recursive_mutex> guard(libraryLock());
    const SampleLocation at = sampleLocation(node, stored);
    Handle group = m_file->openGroup(at.groupPath);
    Handle dataset = m_file->openDataset(group.get(), at.name);
    if (!dataset) m_file->fail(at.groupPath + "/" + at.name, "cannot open the dataset");
    if (!File::hasAttribute(dataset.get(), "key")) return false;
    std::size_t values = 0;
    std::vector<uint8_t> digest =
        m_file->readAttribute(dataset.get(), at.groupPath + "/" + at.name, "key", Util::kUint8POD, &values);
    // Needed before the copy below, which takes 16 bytes whatever the attribute holds.
    if (digest.size() != 16) m_file->fail(at.groupPath + "/" + at.name, "a key that is not 16 bytes");
    key = AbcA::ArraySampleKey();
    // Both types are the stored one, since nothing has been converted.
    key.origPOD = key.readPOD = node.header.getDataType().getPod();
    std::memcpy(key.digest.d.data(), digest.data(), 16);
    return true;
  }

  // Reads and decodes the whole sample to get its shape, so it costs as much as readArraySample(),
  // which also takes the lock.
  AbcA::Dimensions readArrayDimensions(const AbcA::PropertyNode& node, std::size_t stored) const override {
    return readArraySample(node, stored)->getDimensions();
  }

 private:
  // Returns empty dimensions when the dataset has no "dims" attribute and leaves the shape to the
  // decoder.
  AbcA::Dimensions storedDimensions(hid_t group, const SampleLocation& at) const {
    Handle dataset = m_file->openDataset(group, at.name);
    if (!dataset || !File::hasAttribute(dataset.get(), "dims")) return {};
    std::size_t count = 0;
    std::vector<uint8_t> bytes =
        m_file->readAttribute(dataset.get(), at.groupPath + "/" + at.name, "dims", Util::kUint64POD, &count);
    AbcA::Dimensions dims;
    // One value per dimension, so the number of values is the rank. Each takes 8 bytes, which the
    // read as kUint64POD has ensured.
    dims.setRank(count);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&dims[i], bytes.data() + 8 * i, 8);
    return dims;
  }

  std::shared_ptr<const File> m_file;
};

// Names gathered by an iteration of the library. Nothing may unwind through the library's
// frames: a failed allocation stops the iteration and is thrown once it has returned.
struct LinkList {
  std::vector<std::string> names;
  bool outOfMemory = false;

  // Returning 0 goes on to the next name; a negative result makes the library stop and report
  // failure to the caller of the iteration.
  herr_t add(const char* name) {
    try {
      names.emplace_back(name);
      return 0;
    } catch (...) {
      outOfMemory = true;
      return -1;
    }
  }
  std::vector<std::string> take() {
    // Runs after the iteration has returned, where an exception no longer passes through the
    // library.
    if (outOfMemory) throw std::bad_alloc();
    return std::move(names);
  }
};

// Soft and external links are passed over, so children come from hard links, which lie in this
// file.
herr_t collectLink(hid_t, const char* name, const H5L_info_t* info, void* data) {
  return info->type == H5L_TYPE_HARD ? static_cast<LinkList*>(data)->add(name) : 0;
}

herr_t collectAttribute(hid_t, const char* name, const H5A_info_t*, void* data) {
  return static_cast<LinkList*>(data)->add(name);
}

// Children and attributes in the order they were made, else by name.
std::vector<std::string> linksOf(hid_t group) {
  LinkList list;
  hsize_t at = 0;
  // Iterating by creation order fails for a group that does not track it, and then the names are
  // tried. A failed allocation also ends in a negative result, so it is ruled out before a second
  // pass.
  if (H5Literate(group, H5_INDEX_CRT_ORDER, H5_ITER_INC, &at, collectLink, &list) < 0 && !list.outOfMemory) {
    // Names gathered before the failure would otherwise appear twice.
    list.names.clear();
    at = 0;
    H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &at, collectLink, &list);
  }
  return list.take();
}

// Same two passes as linksOf(), over attributes; parseCompound() takes the order of its properties
// from here.
std::vector<std::string> attributesOf(hid_t object) {
  LinkList list;
  hsize_t at = 0;
  if (H5Aiterate2(object, H5_INDEX_CRT_ORDER, H5_ITER_INC, &at, collectAttribute, &list) < 0 && !list.outOfMemory) {
    list.names.clear();
    at = 0;
    H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_INC, &at, collectAttribute, &list);
  }
  return list.take();
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Fills an ArchiveTree from the file in one descent. It lives for a single parse; the nodes belong
// to the tree and keep a plain pointer to the sample source, which must outlive them.
class Parser {
 public:
  // The budget ties the number of nodes to the file's size: 8000 bytes allow 8000 / 8 + 16 = 1016.
  // Its initialiser reads m_file, which is declared earlier and so already set; the parameter has
  // been moved from by then.
  Parser(std::shared_ptr<const File> file, AbcA::ArchiveTree& tree, const AbcA::SampleSource* source)
      : m_file(std::move(file)), m_tree(tree), m_source(source), m_budget(m_file->size() / 8 + 16) {}

  void parse() {
    Handle root = m_file->openGroup("/");
    if (!File::hasLink(root.get(), "ABC")) m_file->fail("/", "no top object group \"ABC\"");
    // The value is dropped; reading it makes a malformed version attribute fail.
    if (File::hasAttribute(root.get(), "abc_version")) readInt32(root.get(), "", "abc_version");
    if (File::hasAttribute(root.get(), "abc_release_version"))
      m_tree.archiveVersion = readInt32(root.get(), "", "abc_release_version");
    // Has to precede parseObject(), because properties look up their time sampling in this table
    // by index.
    readTimeSamplings(root.get());
    if (File::hasAttribute(root.get(), "abc_max_samples")) {
      std::size_t count = 0;
      std::vector<uint8_t> bytes =
          m_file->readAttribute(root.get(), "", "abc_max_samples", Util::kInt64POD, &count);
      // Counts beyond the known samplings are ignored, and samplings without a count keep their
      // -1.
      for (std::size_t i = 0; i < count && i < m_tree.maxSamples.size(); ++i)
        std::memcpy(&m_tree.maxSamples[i], bytes.data() + 8 * i, 8);
    }
    // The top object sits in the group "/ABC", but its full name is "/", so the names of its
    // descendants do not contain "ABC".
    m_tree.top = parseObject("/ABC", "ABC", "/", 0);
    m_tree.metaData = m_tree.top->header.getMetaData();
  }

 private:
  int32_t readInt32(hid_t object, const std::string& path, const std::string& name) {
    std::size_t count = 0;
    std::vector<uint8_t> bytes = m_file->readAttribute(object, path, name, Util::kInt32POD, &count);
    // Also guards the copy below, which would read past the end of an empty attribute.
    if (count != 1) m_file->fail(path + "/" + name, "not one integer");
    int32_t value;
    std::memcpy(&value, bytes.data(), 4);
    return value;
  }

  // Sampling N is "N.time" with "N.tspc" (samples per cycle, default 1) and "N.ttpc"
  // (time per cycle, default 1); the writer leaves out a count that holds its default.
  void readTimeSamplings(hid_t root) {
    // Sampling 0 is the default one and is not looked up in the file, so stored numbers start at 1
    // and match their index in the table.
    m_tree.timeSamplings.push_back(std::make_shared<AbcA::TimeSampling>());
    // Kept in step with timeSamplings, one entry for each; -1 stands until "abc_max_samples" gives
    // a count.
    m_tree.maxSamples.push_back(-1);
    // Stops at the first missing number, so samplings must be numbered without gaps.
    for (uint32_t index = 1; File::hasAttribute(root, std::to_string(index) + ".time"); ++index) {
      const std::string name = std::to_string(index);
      uint32_t samplesPerCycle = 1;
      double timePerCycle = 1.0;
      std::size_t count = 0;
      if (File::hasAttribute(root, name + ".tspc")) {
        std::vector<uint8_t> spc = m_file->readAttribute(root, "", name + ".tspc", Util::kUint32POD, &count);
        // Four bytes are exactly one count; an empty attribute or a list fails before the copy.
        if (spc.size() != 4) m_file->fail("/" + name + ".tspc", "not one count");
        std::memcpy(&samplesPerCycle, spc.data(), 4);
      }
      if (File::hasAttribute(root, name + ".ttpc")) {
        std::vector<uint8_t> tpc = m_file->readAttribute(root, "", name + ".ttpc", Util::kFloat64POD, &count);
        if (tpc.size() != 8) m_file->fail("/" + name + ".ttpc", "not one time");
        std::memcpy(&timePerCycle, tpc.data(), 8);
      }
      std::vector<uint8_t> times = m_file->readAttribute(root, "", name + ".time", Util::kFloat64POD, &count);
      std::vector<double> stored(count);
      if (count > 0) std::memcpy(stored.data(), times.data(), 8 * count);
      // Type and times may contradict each other, and the error raised then names neither file nor
      // sampling, so it is thrown again with both.
      try {
        AbcA::TimeSamplingType type;
        // HDF5 writers mark an acyclic sampling with the largest count.
        if (samplesPerCycle == AbcA::TimeSamplingType::AcyclicNumSamples() ||
            samplesPerCycle == std::numeric_limits<uint32_t>::max() ||
            timePerCycle == AbcA::TimeSamplingType::AcyclicTimePerCycle())
          type = AbcA::TimeSamplingType(AbcA::TimeSamplingType::kAcyclic);
        else
          type = AbcA::TimeSamplingType(samplesPerCycle, timePerCycle);
        m_tree.timeSamplings.push_back(std::make_shared<AbcA::TimeSampling>(type, stored));
      } catch (const Util::Exception& error) {
        m_file->fail("/" + name, error.what());
      }
      m_tree.maxSamples.push_back(-1);
    }
  }

  // Called on each group before descending into it, and paired with leave(). Checks depth, budget
  // and cycles, then puts the group's address on the current path.
  void enter(hid_t object, const std::string& path, int depth) {
    if (depth > kMaxDepth) m_file->fail(path, "objects and properties nested too deep");
    if (m_budget == 0) m_file->fail(path, "more groups than the file can hold");
    --m_budget;
    H5O_info_t info;
    if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) m_file->fail(path, "cannot identify the group");
    // Links can make a group its own descendant, which would recurse until the depth limit. Only
    // the groups on the current path are compared, so reaching one group by two separate branches
    // is allowed and uses the budget twice.
    if (std::find(m_path.begin(), m_path.end(), info.addr) != m_path.end())
      m_file->fail(path, "group contains itself");
    m_path.push_back(info.addr);
  }
  // Skipped when an exception passes through, as a failure ends the whole parse.
  void leave() { m_path.pop_back(); }

  // A missing attribute means empty metadata, not an error.
  AbcA::MetaData readMetaData(hid_t object, const std::string& path, const std::string& name) {
    AbcA::MetaData metaData;
    if (!File::hasAttribute(object, name)) return metaData;
    // The text may be stored as plain bytes without a terminator, so its length is the first zero
    // byte or the end of the buffer, whichever comes first.
    std::vector<uint8_t> bytes = m_file->readAttribute(object, path, name, Util::kStringPOD, nullptr);
    metaData.deserialize(std::string(reinterpret_cast<const char*>(bytes.data()),
                                     strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return metaData;
  }

  std::vector<uint32_t> readInfo(hid_t compound, const std::string& path, const std::string& name) {
    std::size_t count = 0;
    std::vector<uint8_t> bytes =
        m_file->readAttribute(compound, path, name + ".info", Util::kUint32POD, &count);
    // The longest form is the info word, the sample count, the first and last changed sample and
    // the time sampling index.
    if (count < 1 || count > 5) m_file->fail(path + "/" + name + ".info", "not 1 to 5 fields");
    std::vector<uint32_t> info(count);
    std::memcpy(info.data(), bytes.data(), 4 * count);
    return info;
  }

  // Parses an object group, its properties and then its children, depth first. path is the place
  // in the file and fullName the name in the archive, which differ by the leading "/ABC".
  const AbcA::ObjectNode* parseObject(const std::string& path, const std::string& name,
                                      const std::string& fullName, int depth) {
    Handle group = m_file->openGroup(path);
    enter(group.get(), path, depth);
    // This reference is used across the recursive calls below and its address is returned, so the
    // tree must not move its nodes when it adds more.
    AbcA::ObjectNode& node = m_tree.newObject();
    if (File::hasAttribute(group.get(), ".prop.info")) {
      std::vector<uint32_t> info = readInfo(group.get(), path, ".prop");
      if ((info[0] & kTypeMask) != 0) m_file->fail(path + "/.prop.info", "the properties are not a compound");
    }
    node.header = AbcA::ObjectHeader(name, fullName, readMetaData(group.get(), path, ".prop.meta"));
    // An object without a ".prop" group gets an empty compound, so node.properties is never null.
    const bool hasProperties = File::hasLink(group.get(), ".prop");
    node.properties =
        parseCompound(path + "/.prop", AbcA::PropertyHeader("", AbcA::MetaData()), hasProperties, depth + 1);
    for (const std::string& child : linksOf(group.get())) {
      if (child == ".prop") continue;
      H5O_info_t info;
      // Entries that are not groups, or cannot be identified, are skipped without an error.
      if (H5Oget_info_by_name2(group.get(), child.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
          info.type != H5O_TYPE_GROUP)
        continue;
      // The index maps a name to its position in children, so it is given the size before the
      // child is appended.
      if (!node.childIndex.add(child, node.children.size()))
        m_file->fail(path, "two children named " + child);
      // Below the top the separator is already there: "/" and "a" give "/a", and "/a" and "b" give
      // "/a/b".
      const std::string childFullName = fullName == "/" ? "/" + child : fullName + "/" + child;
      node.children.push_back(parseObject(path + "/" + child, child, childFullName, depth + 1));
    }
    leave();
    return &node;
  }

  const AbcA::PropertyNode* parseCompound(const std::string& path, const AbcA::PropertyHeader& header,
                                          bool exists, int depth) {
    AbcA::PropertyNode& node = m_tree.newProperty();
    node.header = header;
    node.source = m_source;
    // A compound that is declared but has no group is a normal empty one. It returns before
    // enter(), so leave() must not be called for it.
    if (!exists) return &node;
    Handle group = m_file->openGroup(path);
    enter(group.get(), path, depth);
    // Properties are found by their ".info" attributes, not by links, so those without stored
    // samples are found too.
    for (const std::string& attribute : attributesOf(group.get())) {
      if (!endsWith(attribute, ".info")) continue;
      // Cuts off the five characters of ".info": "P.info" gives "P".
      const std::string name = attribute.substr(0, attribute.size() - 5);
      if (name.empty()) m_file->fail(path, "a property without a name");
      const std::vector<uint32_t> info = readInfo(group.get(), path, name);
      const AbcA::MetaData metaData = readMetaData(group.get(), path, name + ".meta");
      if (!node.childIndex.add(name, node.children.size()))
        m_file->fail(path, "two properties named " + name);
      // Type 0 is a compound, which has a group of its own name; the other types describe samples
      // and go to parseSimple().
      if ((info[0] & kTypeMask) == 0) {
        const bool childExists = File::hasLink(group.get(), name);
        node.children.push_back(
            parseCompound(path + "/" + name, AbcA::PropertyHeader(name, metaData), childExists, depth + 1));
      } else {
        node.children.push_back(parseSimple(group.get(), path, name, info, metaData));
      }
    }
    leave();
    return &node;
  }

  // Decodes the info fields of a scalar or array property and checks them against each other, so
  // that later reads can use the counts and indices as they are. No sample values are read.
  const AbcA::PropertyNode* parseSimple(hid_t compound, const std::string& path, const std::string& name,
                                        const std::vector<uint32_t>& info, const AbcA::MetaData& metaData) {
    const std::string where = path + "/" + name + ".info";
    const uint32_t word = info[0];
    const uint32_t pod = (word >> kPodShift) & 0xf;
    const uint32_t extent = (word >> kExtentShift) & 0xff;
    // Four bits can hold numbers beyond the known types, so this must come before the cast to the
    // enumeration below.
    if (pod >= Util::kNumPlainOldDataTypes) m_file->fail(where, "unknown value type");
    if (extent == 0) m_file->fail(where, "extent 0");
    // A compound reached by many links is parsed once per link: its properties count too.
    if (m_budget == 0) m_file->fail(where, "more properties than the file can hold");
    --m_budget;
    AbcA::PropertyNode& node = m_tree.newProperty();
    const bool isScalar = (word & kTypeMask) == 1;
    // Bit 0 is set for types 1 and 3: type 3 is an array property marked as scalar-like, and type
    // 2 a plain array.
    node.scalarLike = (word & 1) != 0;
    std::size_t fields = info.size();
    if (word & kHasTimeSampling) {
      if (fields < 2) m_file->fail(where, "no time sampling field");
      // The index is the last field; taking it off leaves 1, 2 or 4 fields to tell apart. With the
      // flag set, {word, 24, 1, 23, 1} gives sampling 1 and then 24 samples, changing from 1 to
      // 23.
      node.timeSamplingIndex = info[--fields];
    }
    // No count is stored in the shortest form, so it is 1 or 0 by whether "X.smp0" exists, as an
    // attribute for scalars and as a dataset for arrays.
    if (fields == 1) {
      const std::string first = name + ".smp0";
      const bool stored = isScalar ? File::hasAttribute(compound, first) : File::hasLink(compound, first);
      node.numSamples = stored ? 1 : 0;
    } else if (fields == 2 || fields == 4) {
      node.numSamples = info[1];
      if (fields == 4) {
        node.firstChangedIndex = info[2];
        node.lastChangedIndex = info[3];
      } else if ((word & kNoRepeats) && node.numSamples > 0) {
        node.firstChangedIndex = 1;
        node.lastChangedIndex = node.numSamples - 1;
      }
    } else {
      m_file->fail(where, "a sample description of an unknown form");
    }
    // Both indices at 0 mean that every sample repeats the first.
    const bool constant = node.firstChangedIndex == 0 && node.lastChangedIndex == 0;
    // A changing property must satisfy 1 <= first <= last < number of samples. Sample 0 cannot be
    // a change, as nothing precedes it.
    if (!constant && (node.firstChangedIndex == 0 || node.firstChangedIndex > node.lastChangedIndex ||
                      node.lastChangedIndex >= node.numSamples))
      m_file->fail(where, "changed samples outside the samples");
    // Must stay ahead of the lookup in timeSamplings below, which is not checked.
    if (node.timeSamplingIndex >= m_tree.timeSamplings.size())
      m_file->fail(where, "time sampling not in the archive");
    const AbcA::DataType dataType(static_cast<Util::PlainOldDataType>(pod), static_cast<uint8_t>(extent));
    node.header = AbcA::PropertyHeader(name, isScalar ? AbcA::kScalarProperty : AbcA::kArrayProperty,
                                       metaData, dataType, m_tree.timeSamplings[node.timeSamplingIndex]);
    node.source = m_source;
    // The group of the enclosing compound, not of the property; sampleLocation() appends the
    // sample names to it.
    node.location = path;
    return &node;
  }

  std::shared_ptr<const File> m_file;
  AbcA::ArchiveTree& m_tree;
  const AbcA::SampleSource* m_source;
  // Addresses of the groups from the top to the current one, pushed by enter() and popped by
  // leave().
  std::vector<haddr_t> m_path;
  uint64_t m_budget;
};

}  // namespace

// A file that is missing or unreadable gives false, not an exception. The error stack is silenced
// first, as the library would otherwise print the failed probe.
bool isHDF5File(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(libraryLock());
  silenceErrorStack();
  return H5Fis_hdf5(fileName.c_str()) > 0;
}

// Holds the lock from the first probe to the finished tree. If parsing throws, the partly built
// tree and the file are released before the lock, which is declared first and so destroyed last.
AbcA::ArchiveReaderPtr ReadArchive::operator()(const std::string& fileName) const {
  std::lock_guard<std::recursive_mutex> guard(libraryLock());
  silenceErrorStack();
  if (H5Fis_hdf5(fileName.c_str()) <= 0) Util::throwException("%s: not an HDF5 file", fileName.c_str());
  Handle handle(H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!handle) Util::throwException("%s: the HDF5 library cannot open it", fileName.c_str());
  hsize_t size = 0;
  H5Fget_filesize(handle.get(), &size);
  // The File takes over the id, which is then closed when its last owner goes.
  auto file = std::make_shared<const File>(std::move(handle), fileName, size, m_trace);
  auto tree = std::make_shared<AbcA::ArchiveTree>();
  tree->name = fileName;
  tree->coreName = "hdf5";
  auto source = std::make_shared<const HDF5SampleSource>(file);
  // The property nodes hold the source by plain pointer, so the tree itself has to own it.
  tree->source = source;
  Parser(file, *tree, source.get()).parse();
  return std::make_shared<AbcA::ArchiveReader>(std::move(tree));
}

}  // namespace v11
}  // namespace Alembic::AbcCoreHDF5
