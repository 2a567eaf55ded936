#pragma once

// The Ogawa container: a 16-byte header ("Ogawa", a frozen flag, a version, the root
// group's offset), then groups and data blocks. A group is a count and that many child
// references; a reference with the top bit set is a data block (a size and its bytes),
// otherwise a group; offset 0 is the empty group or the empty data block. Every offset
// and size is checked against the file before it is used.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "import/alembic/format/ogawa/byte_source.h"

namespace Alembic::Ogawa {
inline namespace v11 {

constexpr uint64_t kDataBit = uint64_t{1} << 63;
constexpr uint64_t kHeaderSize = 16;

inline bool isDataRef(uint64_t ref) {
  return (ref & kDataBit) != 0;
}
inline uint64_t refOffset(uint64_t ref) {
  return ref & ~kDataBit;
}

// True when the bytes start like an Ogawa file (the magic alone).
bool hasOgawaMagic(const uint8_t* bytes, std::size_t size);

class OgawaFile {
 public:
  struct Block {
    uint64_t position = 0;  // of the first byte after the size
    uint64_t size = 0;
  };

  // Reads and checks the header; throws Util::Exception for anything but a frozen or
  // unfinished version-1 Ogawa file.
  explicit OgawaFile(std::shared_ptr<const ByteSource> source);

  const std::string& name() const { return m_source->name(); }
  uint64_t size() const { return m_source->size(); }
  bool isFrozen() const { return m_frozen; }
  uint64_t rootRef() const { return m_root; }

  // The child references of a group reference (none for offset 0).
  std::vector<uint64_t> readGroup(uint64_t ref) const;
  // Where a data reference's bytes lie (empty for offset 0).
  Block dataBlock(uint64_t ref) const;
  std::vector<uint8_t> readData(uint64_t ref) const;
  void read(uint64_t position, void* destination, std::size_t count) const {
    m_source->read(position, destination, count);
  }

  // "name: offset N" for messages.
  std::string where(uint64_t offset) const;
  [[noreturn]] void fail(uint64_t offset, const std::string& what) const;

 private:
  std::shared_ptr<const ByteSource> m_source;
  bool m_frozen = false;
  uint64_t m_root = 0;
};

}  // namespace v11
}  // namespace Alembic::Ogawa
