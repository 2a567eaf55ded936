/*
 * Keeps the names of texture channels, attribute channels, their components and materials, and
 * converts them to and from a packed block of 32-bit words and length-prefixed names. Channel
 * names sit in one list per kind with a name index beside it, while materials are found by id
 * through an index into materials_. Mesh sets with their totals and ranges, and grouped string
 * lists, are packed in the same style. The writers share BlockWriter, which only measures when its
 * buffer is null, so callers can ask for the size first and then fill a buffer; the readers share
 * BlockReader and check counts against the bytes left before using them.
 */
#include "import/meshfile/mesh_sets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ZUtils {

namespace {

bool channelKind(int kind) {
  return kind == kNamesTextureChannels || kind == kNamesAttributeChannels;
}
bool empty(const char* name) {
  return !name || !*name;
}

// Little-endian reader over a block that never reads past its end.
class BlockReader {
 public:
  BlockReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t left() const { return size_ - at_; }
  bool u32(uint32_t* value) {
    if (left() < 4) return false;
    // memcpy, because a word that follows a name of odd length is not aligned.
    memcpy(value, data_ + at_, 4);
    at_ += 4;
    return true;
  }
  // A length-prefixed name, cut to the block limit.
  bool name(std::string* out) {
    uint32_t length = 0;
    // Comparing with left() rather than adding to at_ avoids overflow with a huge length.
    if (!u32(&length) || length > left()) return false;
    out->assign(reinterpret_cast<const char*>(data_ + at_), std::min<size_t>(length, kMaxBlockNameLength));
    // Skips the full stored length even when the name was cut, so the next field is read from the
    // right place.
    at_ += length;
    // A zero byte ends a name as the C string it becomes.
    out->resize(strnlen(out->c_str(), out->size()));
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Counterpart of BlockReader. With a null buffer nothing is stored but the length still grows, so
// a first pass gives the size for a second. There is no bounds check: the buffer must hold at
// least the length measured with the same data.
class BlockWriter {
 public:
  explicit BlockWriter(uint8_t* buffer) : buffer_(buffer) {}
  void u32(uint32_t value) {
    if (buffer_) memcpy(buffer_ + at_, &value, 4);
    at_ += 4;
  }
  void name(const std::string& text) {
    // Cut to the same limit the reader applies, and the length word holds the cut length, so the
    // two stay in step.
    uint32_t length = static_cast<uint32_t>(std::min(text.size(), kMaxBlockNameLength));
    u32(length);
    if (buffer_) memcpy(buffer_ + at_, text.data(), length);
    at_ += length;
  }
  size_t length() const { return at_; }

 private:
  uint8_t* buffer_;
  size_t at_ = 0;
};

ErrorCode truncated(const char* what) {
  return meshError("readMeshSetsBlock", -1, "Name block cut short in the %s", what);
}

}  // namespace

int DefaultMeshSetsData::getCount(int kind) const {
  if (channelKind(kind)) return static_cast<int>(lists_[kind].size());
  if (kind == kNamesMaterials) return static_cast<int>(materials_.size());
  return 0;
}

void DefaultMeshSetsData::setCount(int kind, int n) {
  // Materials cannot be sized this way; they grow through setName. A negative count is ignored.
  if (channelKind(kind) && n >= 0) lists_[kind].resize(n);
}

const char* DefaultMeshSetsData::getName(int kind, int index) const {
  if (channelKind(kind)) {
    const auto& list = lists_[kind];
    // The pointer belongs to the stored string and is good only until that name or its list
    // changes.
    return index >= 0 && index < static_cast<int>(list.size()) ? list[index].c_str() : nullptr;
  }
  if (kind == kNamesMaterials) {
    // For materials the index is an id, not a position; materialIndex_ turns it into the position
    // in materials_.
    auto it = materialIndex_.find(static_cast<uint32_t>(index));
    return it.atEnd() ? nullptr : materials_[it.value()].second.c_str();
  }
  return nullptr;
}

void DefaultMeshSetsData::setName(int kind, int index, const char* name) {
  if (!name) name = "";
  if (channelKind(kind)) {
    auto& list = lists_[kind];
    // A channel slot must exist before it is named, so setCount or an added entry comes first.
    if (index < 0 || index >= static_cast<int>(list.size())) return;
    list[index] = name;
    index_[kind].insert(name, index);
    if (kind == kNamesAttributeChannels) splitComponents(index, list[index]);
  } else if (kind == kNamesMaterials) {
    bool inserted = false;
    // The value stored is the position that emplace_back fills next, so the two statements must
    // stay together. An id already present adds no second entry.
    materialIndex_.insert(static_cast<uint32_t>(index), static_cast<int>(materials_.size()), &inserted);
    if (inserted) materials_.emplace_back(static_cast<uint32_t>(index), name);
  }
}

// Splits an attribute channel name into up to three components, each closed by ';', and drops the
// first two characters of each after leading blanks. "v vx;v vy;v vz;" gives "vx", "vy" and "vz"
// as components 0, 1 and 2. Text after the last ';' is ignored, so a plain name has no components.
void DefaultMeshSetsData::splitComponents(int index, const std::string& name) {
  size_t start = 0;
  for (int component = 0; component < 3; ++component) {
    size_t end = name.find(';', start);
    if (end == std::string::npos) break;
    size_t first = name.find_first_not_of(" \t", start);
    // Skips a piece that is blank or has nothing after its two leading characters; it still uses
    // up its component number.
    if (first != std::string::npos && first < end && end - first > 2) {
      std::string piece = name.substr(first + 2, end - first - 2);
      components_.push_back(piece);
      componentIndex_.insert(piece.c_str(), MeshSetsRecord{kNamesComponents, index, component});
    }
    start = end + 1;
  }
}

int DefaultMeshSetsData::findIndex(int kind, const char* name) const {
  if (empty(name)) return -1;
  if (channelKind(kind)) {
    auto it = index_[kind].find(name);
    return it.atEnd() ? -1 : it.value();
  }
  if (kind == kNamesComponents) {
    auto it = componentIndex_.find(name);
    // A component answers with the index of the channel that holds it.
    return it.atEnd() ? -1 : it.value().channel;
  }
  return -1;
}

int DefaultMeshSetsData::findIndex(const char* name) const {
  // The order decides when kinds share a name: texture channels win over attribute channels, and
  // those over components.
  for (int kind : {kNamesTextureChannels, kNamesAttributeChannels, kNamesComponents}) {
    int index = findIndex(kind, name);
    if (index != -1) return index;
  }
  return -1;
}

// Like findIndex, but numbers channels across both lists, texture channels first. With 2 texture
// channels, attribute channel 1 is reported as channel 3, and so is a component of it. Returns 1
// when found and 0 otherwise, leaving out untouched on a miss; out may be null.
int DefaultMeshSetsData::find(int kind, const char* name, MeshSetsRecord* out) const {
  if (empty(name)) return 0;
  int textureCount = static_cast<int>(lists_[kNamesTextureChannels].size());
  if (kind == kNamesComponents) {
    auto it = componentIndex_.find(name);
    if (it.atEnd()) return 0;
    const MeshSetsRecord& found = it.value();
    if (out) *out = {kNamesComponents, textureCount + found.channel, found.component};
    return 1;
  }
  int index = findIndex(kind, name);
  if (index == -1) return 0;
  if (kind == kNamesAttributeChannels) index += textureCount;
  if (out) *out = {kind, index, -1};
  return 1;
}

// Returns 1 for a match, 0 for none and -1 for an empty name, so a caller has to compare with 1
// rather than test for non-zero.
int DefaultMeshSetsData::find(const char* name, MeshSetsRecord* out) const {
  if (empty(name)) return -1;
  for (int kind : {kNamesTextureChannels, kNamesAttributeChannels, kNamesComponents})
    if (find(kind, name, out)) return 1;
  return 0;
}

void DefaultMeshSetsData::createDefaultMapChannelNames(int n) {
  auto& list = lists_[kNamesTextureChannels];
  for (int i = 1; i <= n; ++i) {
    char name[32];
    snprintf(name, sizeof name, "uvmap%i", i);
    // The slot is added first because setName ignores an index outside the list. Names count from
    // 1 even if the list already had entries: with 2 present and n = 2, "uvmap1" lands at index 2.
    list.emplace_back();
    setName(kNamesTextureChannels, static_cast<int>(list.size()) - 1, name);
  }
}

void DefaultMeshSetsData::clearFrameNames() {
  materials_.clear();
  materialIndex_.init(10, 0.8f, 0.25f);
  lists_[0].clear();
  lists_[1].clear();
}

// Reads both channel lists, a presence word and, if that is not 0, the material names. Names read
// before a cut stay in place when an error is returned.
ErrorCode DefaultMeshSetsData::readMeshSetsBlock(const uint8_t* block, size_t size) {
  // A null block is treated as empty and fails at the first count.
  BlockReader reader(block, block ? size : 0);
  for (int kind : {kNamesTextureChannels, kNamesAttributeChannels}) {
    uint32_t count = 0;
    if (!reader.u32(&count)) return truncated("channel name count");
    // Every name needs at least its length word.
    if (count > reader.left() / 4) return truncated("channel names");
    setCount(kind, static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      if (!reader.name(&name)) {
        // Shrinks the list to the names actually read, so no unnamed slots remain.
        setCount(kind, static_cast<int>(i));
        return truncated("channel names");
      }
      setName(kind, static_cast<int>(i), name.c_str());
    }
  }
  uint32_t present = 0;
  if (!reader.u32(&present)) return truncated("presence word");
  if (!present) return {};
  uint32_t count = 0;
  if (!reader.u32(&count)) return truncated("material name count");
  if (count > reader.left() / 4) return truncated("material names");
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    if (!reader.name(&name)) return truncated("material names");
    // Materials carry no id in the block; the position serves as the id.
    setName(kNamesMaterials, static_cast<int>(i), name.c_str());
  }
  return {};
}

size_t DefaultMeshSetsData::writeMeshSetsBlock(uint8_t* buffer) const {
  BlockWriter writer(buffer);
  for (int kind : {kNamesTextureChannels, kNamesAttributeChannels}) {
    writer.u32(static_cast<uint32_t>(lists_[kind].size()));
    for (const std::string& name : lists_[kind]) writer.name(name);
  }
  writer.u32(1);
  uint32_t count = static_cast<uint32_t>(materials_.size());
  writer.u32(count);
  // A named constant lets both branches below be references to a string, so no name is copied.
  static const std::string kNoName;
  for (uint32_t id = 0; id < count; ++id) {
    // Looked up by id rather than taken in storage order, because the reader numbers names by
    // position; an id without a name gets an empty one.
    auto it = materialIndex_.find(id);
    writer.name(it.atEnd() ? kNoName : materials_[it.value()].second);
  }
  return writer.length();
}

void MeshSetList::addTotals(int i, int vertices, int primitives) {
  // The index is not checked here or in the range setters, so it must be that of an existing set.
  sets_[i].totals[0] += vertices;
  sets_[i].totals[1] += primitives;
}

void MeshSetList::setPreviewRange(int i, int first, int end) {
  sets_[i].previewRange[0] = first;
  sets_[i].previewRange[1] = end;
}

void MeshSetList::setVoxelRange(int i, int first, int end) {
  sets_[i].voxelRange[0] = first;
  sets_[i].voxelRange[1] = end;
}

void MeshSetList::setPreviewTotals(int vertices, int primitives) {
  header_[2] = vertices;
  header_[3] = primitives;
}

// Packs the header words, the set count and each set's ordinal, name, totals and ranges. It also
// refreshes the first two header words from the sets' totals, which is why it is not const; the
// preview totals are written as last set.
size_t MeshSetList::write(uint8_t* buffer) {
  // Summed unsigned so that a very large total wraps instead of being a signed overflow, which is
  // undefined.
  uint32_t sums[2] = {0, 0};
  for (const MeshSet& set : sets_) {
    sums[0] += static_cast<uint32_t>(set.totals[0]);
    sums[1] += static_cast<uint32_t>(set.totals[1]);
  }
  header_[0] = static_cast<int>(sums[0]);
  header_[1] = static_cast<int>(sums[1]);
  BlockWriter writer(buffer);
  for (int value : header_) writer.u32(static_cast<uint32_t>(value));
  writer.u32(static_cast<uint32_t>(sets_.size()));
  for (const MeshSet& set : sets_) {
    writer.u32(static_cast<uint32_t>(set.ordinal));
    writer.name(set.name);
    for (int value : {set.totals[0], set.totals[1], set.previewRange[0], set.previewRange[1],
                      set.voxelRange[0], set.voxelRange[1]})
      writer.u32(static_cast<uint32_t>(value));
  }
  return writer.length();
}

namespace {
// Layout: 1, the group count, then for each group 1, 1, its name count and its names. The three
// words per group are the 12 bytes readStringListBlock counts on.
size_t writeStringLists(const std::vector<std::vector<std::string>>& groups, uint8_t* buffer) {
  BlockWriter writer(buffer);
  writer.u32(1);
  writer.u32(static_cast<uint32_t>(groups.size()));
  for (const auto& group : groups) {
    writer.u32(1);
    writer.u32(1);
    writer.u32(static_cast<uint32_t>(group.size()));
    for (const std::string& name : group) writer.name(name);
  }
  return writer.length();
}
}  // namespace

void makeStringListChannel(const std::vector<std::vector<std::string>>& groups, MeshChannel& out) {
  // The first pass only measures; the second must see the same groups, since the channel is sized
  // to exactly this length.
  size_t length = writeStringLists(groups, nullptr);
  out.init(1, static_cast<uint32_t>(length), kChannelStringLists, 0, kChannelBytes, true);
  writeStringLists(groups, out.as<uint8_t>());
}

ErrorCode readStringListBlock(const uint8_t* block, size_t size,
                              std::vector<std::vector<std::string>>& groups) {
  // Earlier contents are dropped even if reading fails, and groups read before a failure remain in
  // the output.
  groups.clear();
  BlockReader reader(block, block ? size : 0);
  uint32_t one = 0, count = 0;
  if (!reader.u32(&one) || !reader.u32(&count))
    return meshError("readStringListBlock", -1, "String list cut short in its header");
  // A group takes at least three words, so 30 bytes left allow no more than 2 groups.
  if (count > reader.left() / 12) return meshError("readStringListBlock", -1, "Too many string groups");
  for (uint32_t g = 0; g < count; ++g) {
    uint32_t a = 0, b = 0, n = 0;
    // The first two words of a group only have to be present; the third is the name count, and
    // each name needs at least its 4-byte length.
    if (!reader.u32(&a) || !reader.u32(&b) || !reader.u32(&n) || n > reader.left() / 4)
      return meshError("readStringListBlock", -1, "String list cut short in group %u", g);
    groups.emplace_back();
    for (uint32_t i = 0; i < n; ++i) {
      std::string name;
      if (!reader.name(&name))
        return meshError("readStringListBlock", -1, "String list cut short in group %u", g);
      groups.back().push_back(std::move(name));
    }
  }
  return {};
}

}  // namespace ZUtils
