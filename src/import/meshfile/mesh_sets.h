#pragma once
// Names of a mesh file's texture channels, attribute channels and materials, and the
// name blocks that store them in a preview voxel.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/hash_map.h"
#include "import/meshfile/mesh_channel.h"
#include "import/meshfile/mesh_error.h"

namespace ZUtils {

enum MeshNameKind : int {
  kNamesTextureChannels = 0,
  kNamesAttributeChannels = 1,
  kNamesMaterials = 2,
  kNamesComponents = 3,
};

// Names in blocks keep at most this many bytes.
constexpr size_t kMaxBlockNameLength = 1023;

struct MeshSetsRecord {
  int kind = -1;
  int channel = -1;
  int component = -1;
};

class MeshSetsData {
 public:
  virtual ~MeshSetsData() = default;
  virtual int getCount(int kind) const = 0;
  virtual void setCount(int kind, int n) = 0;
  virtual const char* getName(int kind, int index) const = 0;
  virtual void setName(int kind, int index, const char* name) = 0;
  virtual int findIndex(const char* name) const = 0;
  virtual int findIndex(int kind, const char* name) const = 0;
  virtual int find(const char* name, MeshSetsRecord* out) const = 0;
  virtual int find(int kind, const char* name, MeshSetsRecord* out) const = 0;
};

class DefaultMeshSetsData final : public MeshSetsData {
 public:
  int getCount(int kind) const override;
  void setCount(int kind, int n) override;
  const char* getName(int kind, int index) const override;
  void setName(int kind, int index, const char* name) override;
  int findIndex(const char* name) const override;
  int findIndex(int kind, const char* name) const override;
  int find(const char* name, MeshSetsRecord* out) const override;
  int find(int kind, const char* name, MeshSetsRecord* out) const override;

  // Appends n texture channel names "uvmap1" ... "uvmapN".
  void createDefaultMapChannelNames(int n);
  // Reads a name-lists block; a block cut short keeps the names read so far and fails.
  ErrorCode readMeshSetsBlock(const uint8_t* block, size_t size);
  // Writes the block into `buffer` (null: only its length); answers the length.
  size_t writeMeshSetsBlock(uint8_t* buffer) const;

  // Empties the material names and both channel lists; the name indices stay.
  void clearFrameNames();
  // Material names by id, in the order they were named.
  const std::vector<std::pair<uint32_t, std::string>>& materials() const { return materials_; }

 private:
  void splitComponents(int index, const std::string& name);

  std::vector<std::pair<uint32_t, std::string>> materials_;
  HashMap<uint32_t, int> materialIndex_;  // id -> position in materials_
  std::vector<std::string> lists_[2];
  std::vector<std::string> components_;
  HashMap<const char*, int> index_[2];
  HashMap<const char*, MeshSetsRecord> componentIndex_;
};

// One entry of a set-record block.
struct MeshSet {
  int ordinal = -1;
  std::string name;
  int totals[2] = {0, 0};        // full-resolution vertices and primitives
  int previewRange[2] = {0, 0};  // first, end
  int voxelRange[2] = {0, 0};    // first, end
  uint8_t marks[3] = {0, 0, 1};

  MeshSet() = default;
  MeshSet(int ordinalIn, std::string nameIn) : ordinal(ordinalIn), name(std::move(nameIn)) {}
};

class MeshSetList {
 public:
  void append(const MeshSet& set) { sets_.push_back(set); }
  void replace(int i, const MeshSet& set) { sets_[i] = set; }
  MeshSet& at(int i) { return sets_[i]; }
  const MeshSet& at(int i) const { return sets_[i]; }
  int count() const { return static_cast<int>(sets_.size()); }
  void addTotals(int i, int vertices, int primitives);
  void setPreviewRange(int i, int first, int end);
  void setVoxelRange(int i, int first, int end);
  void setPreviewTotals(int vertices, int primitives);
  void reserve(int n) { sets_.reserve(n); }

  // Recomputes the sums into the header and writes the block (null: only its length).
  size_t write(uint8_t* buffer);

 private:
  int header_[5] = {0, 0, 0, 0, 0};
  std::vector<MeshSet> sets_;
};

// A string-list block (channel 54) in a channel of its own, and its bounded reader.
void makeStringListChannel(const std::vector<std::vector<std::string>>& groups, MeshChannel& out);
ErrorCode readStringListBlock(const uint8_t* block, size_t size,
                              std::vector<std::vector<std::string>>& groups);

}  // namespace ZUtils
