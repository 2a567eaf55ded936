#pragma once

// Where the bytes of an archive come from: a file read with positional reads (so that
// threads never share a file position) or a copy of bytes held in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Alembic::Ogawa {
inline namespace v11 {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual const std::string& name() const = 0;
  virtual uint64_t size() const = 0;
  // Throws Util::Exception when the range lies outside the source or the read fails.
  virtual void read(uint64_t position, void* destination, std::size_t count) const = 0;
};

// A read-only descriptor of a regular file and its size; throws when the path cannot be
// opened or names a FIFO, device or folder (opened without waiting, so a FIFO never blocks).
int openRegularFile(const std::string& path, uint64_t* size);

// Throws when the file cannot be opened.
std::shared_ptr<const ByteSource> openFileSource(const std::string& path);
std::shared_ptr<const ByteSource> memorySource(const void* data, std::size_t size, const std::string& name);

}  // namespace v11
}  // namespace Alembic::Ogawa
