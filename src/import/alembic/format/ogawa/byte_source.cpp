/*
 * Gives range-checked access to the bytes of an archive, from a file descriptor or from a private
 * copy in memory. Both sources fix their size when created and run checkRange() before touching
 * data. openFileSource() gets its descriptor from openRegularFile() and hands it to a FileSource,
 * which closes it when destroyed.
 */
#include "import/alembic/format/ogawa/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "import/alembic/format/core/exception.h"

namespace Alembic::Ogawa {
inline namespace v11 {

namespace {

// Compares by subtraction because position + count could wrap around. With size 10 and position 8,
// a count of 3 exceeds the 2 bytes left and throws; position 10 with count 0 passes.
void checkRange(const ByteSource& source, uint64_t position, std::size_t count) {
  if (position > source.size() || count > source.size() - position)
    Util::throwException("%s: read of %zu bytes at offset %llu past the end (size %llu)",
                         source.name().c_str(), count, static_cast<unsigned long long>(position),
                         static_cast<unsigned long long>(source.size()));
}

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size, std::string name) : m_fd(fd), m_size(size), m_name(std::move(name)) {}
  ~FileSource() override { ::close(m_fd); }

  const std::string& name() const override { return m_name; }
  uint64_t size() const override { return m_size; }

  void read(uint64_t position, void* destination, std::size_t count) const override {
    checkRange(*this, position, count);
    auto* out = static_cast<char*>(destination);
    // pread may deliver fewer bytes than asked, so the loop goes on from where it stopped. A
    // result of 0 means the file has become shorter since its size was taken.
    while (count > 0) {
      ssize_t got = ::pread(m_fd, out, count, static_cast<off_t>(position));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        Util::throwException("%s: read at offset %llu failed: %s", m_name.c_str(),
                             static_cast<unsigned long long>(position),
                             got == 0 ? "unexpected end of file" : std::strerror(errno));
      out += got;
      position += static_cast<uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
  }

 private:
  int m_fd;
  uint64_t m_size;
  std::string m_name;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size, std::string name)
      : m_bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
        m_name(std::move(name)) {}

  const std::string& name() const override { return m_name; }
  uint64_t size() const override { return m_bytes.size(); }

  void read(uint64_t position, void* destination, std::size_t count) const override {
    checkRange(*this, position, count);
    // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
    if (count > 0) std::memcpy(destination, m_bytes.data() + position, count);
  }

 private:
  std::vector<uint8_t> m_bytes;
  std::string m_name;
};

}  // namespace

int openRegularFile(const std::string& path, uint64_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Util::throwException("%s: cannot open: %s", path.c_str(), std::strerror(errno));
  struct stat status {};
  // Asks the descriptor, not the path, so the answer is about the very file that was opened.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    Util::throwException("%s: not a regular file", path.c_str());
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = static_cast<uint64_t>(status.st_size);
  return fd;
}

std::shared_ptr<const ByteSource> openFileSource(const std::string& path) {
  uint64_t size = 0;
  const int fd = openRegularFile(path, &size);
  // Until a FileSource exists nothing else owns the descriptor, so a failed allocation must close
  // it here.
  try {
    return std::make_shared<FileSource>(fd, size, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::shared_ptr<const ByteSource> memorySource(const void* data, std::size_t size, const std::string& name) {
  return std::make_shared<MemorySource>(data, size, name);
}

}  // namespace v11
}  // namespace Alembic::Ogawa
