/*
 * Turns Ogawa references into child lists or byte ranges. The constructor accepts or rejects the
 * header and keeps the root reference; from there a caller descends with readGroup and gets a
 * leaf's bytes through dataBlock or readData. Nothing read after the header is kept, so a repeated
 * call goes back to the source. Failed checks leave through fail, which throws.
 */
#include "import/alembic/format/ogawa/ogawa_file.h"

#include <cstring>

#include "import/alembic/format/core/exception.h"

namespace Alembic::Ogawa {
inline namespace v11 {

namespace {

constexpr char kMagic[5] = {'O', 'g', 'a', 'w', 'a'};
constexpr uint8_t kFrozen = 0xff;
constexpr uint16_t kVersion = 1;

// memcpy lets the eight bytes sit at any alignment; they are taken in the host's byte order.
uint64_t loadU64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, 8);
  return value;
}

}  // namespace

bool hasOgawaMagic(const uint8_t* bytes, std::size_t size) {
  return size >= sizeof(kMagic) && std::memcmp(bytes, kMagic, sizeof(kMagic)) == 0;
}

OgawaFile::OgawaFile(std::shared_ptr<const ByteSource> source) : m_source(std::move(source)) {
  uint8_t header[kHeaderSize];
  if (m_source->size() < kHeaderSize) fail(0, "too short for an Ogawa header");
  m_source->read(0, header, kHeaderSize);
  if (!hasOgawaMagic(header, kHeaderSize)) fail(0, "not an Ogawa file");
  if (header[5] != kFrozen && header[5] != 0) fail(5, "bad frozen flag");
  m_frozen = header[5] == kFrozen;
  // The version is stored high byte first, so the bytes 0 and 1 give 1.
  const uint16_t version = static_cast<uint16_t>((header[6] << 8) | header[7]);
  if (version != kVersion) fail(6, Util::formatMessage("unsupported Ogawa version %u", version));
  m_root = loadU64(header + 8);
  if (isDataRef(m_root) || m_root == 0) fail(8, "the root is not a group");
}

std::vector<uint64_t> OgawaFile::readGroup(uint64_t ref) const {
  if (isDataRef(ref)) fail(refOffset(ref), "a data block where a group belongs");
  if (ref == 0) return {};
  // ref > size() has to be tested before the subtraction, which is unsigned and would wrap.
  if (ref < kHeaderSize || ref > size() || size() - ref < 8) fail(ref, "group offset outside the file");
  uint8_t countBytes[8];
  read(ref, countBytes, 8);
  const uint64_t count = loadU64(countBytes);
  // Dividing the space left, rather than multiplying count by 8, keeps a huge count from
  // overflowing. In a 100-byte file a group at 40 can hold at most (100 - 40 - 8) / 8 = 6
  // children.
  if (count > (size() - ref - 8) / 8)
    fail(ref, Util::formatMessage("group of %llu children runs past the end of the file",
                                  static_cast<unsigned long long>(count)));
  std::vector<uint64_t> children(static_cast<std::size_t>(count));
  if (count > 0) read(ref + 8, children.data(), static_cast<std::size_t>(count) * 8);
  return children;
}

OgawaFile::Block OgawaFile::dataBlock(uint64_t ref) const {
  if (!isDataRef(ref)) fail(ref, "a group where a data block belongs");
  const uint64_t offset = refOffset(ref);
  if (offset == 0) return {};
  if (offset < kHeaderSize || offset > size() || size() - offset < 8)
    fail(offset, "data offset outside the file");
  uint8_t sizeBytes[8];
  read(offset, sizeBytes, 8);
  const uint64_t blockSize = loadU64(sizeBytes);
  // For offset 40 in a 100-byte file, up to 52 bytes fit and they start at 48.
  if (blockSize > size() - offset - 8)
    fail(offset, Util::formatMessage("data block of %llu bytes runs past the end of the file",
                                     static_cast<unsigned long long>(blockSize)));
  return {offset + 8, blockSize};
}

std::vector<uint8_t> OgawaFile::readData(uint64_t ref) const {
  Block block = dataBlock(ref);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(block.size));
  if (block.size > 0) read(block.position, bytes.data(), bytes.size());
  return bytes;
}

std::string OgawaFile::where(uint64_t offset) const {
  return Util::formatMessage("%s: offset %llu", name().c_str(), static_cast<unsigned long long>(offset));
}

void OgawaFile::fail(uint64_t offset, const std::string& what) const {
  throw Util::Exception(where(offset) + ": " + what);
}

}  // namespace v11
}  // namespace Alembic::Ogawa
