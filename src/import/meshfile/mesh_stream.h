#pragma once
// Byte streams of the mesh-file code: a file stream with its own read and write buffer
// and a memory stream for fixtures and the fuzzer. Kept to this folder until the
// foundation's streams can replace them behind the same calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "import/meshfile/mesh_error.h"

namespace ZUtils {

class MeshStream {
 public:
  virtual ~MeshStream() = default;

  // Reads up to n bytes; a short read is reported by `got`, not as an error.
  virtual ErrorCode read(void* buffer, size_t n, size_t* got) = 0;
  virtual ErrorCode write(const void* data, size_t n, size_t* written) = 0;
  virtual ErrorCode seek(uint64_t position) = 0;
  virtual uint64_t tell() const = 0;
  // Size in bytes, -1 when unknown.
  virtual int64_t size() const = 0;
  virtual ErrorCode flush() { return {}; }
  virtual const std::string& name() const;

  // Exactly n bytes or an error record "Expected %i bytes, got %i".
  ErrorCode readBuffer(void* buffer, size_t n);
  // Exactly n bytes or an error record "%i of %i bytes written".
  ErrorCode writeBuffer(const void* data, size_t n);
  ErrorCode seekOff(int64_t offset);
  // Bytes between the position and the end; 0 when the size is unknown or passed.
  uint64_t bytesLeft() const;

  template <typename T>
  ErrorCode readValue(T* value) {
    return readBuffer(value, sizeof(T));
  }
  template <typename T>
  ErrorCode writeValue(const T& value) {
    return writeBuffer(&value, sizeof(T));
  }
};

class MeshFileStream final : public MeshStream {
 public:
  enum class Mode { Read, Create, Update };  // Create truncates; Update reads and writes an existing file

  MeshFileStream() = default;
  ~MeshFileStream() override;
  MeshFileStream(const MeshFileStream&) = delete;
  MeshFileStream& operator=(const MeshFileStream&) = delete;

  ErrorCode open(const char* path, Mode mode);
  ErrorCode close();
  bool isOpen() const { return fd_ >= 0; }

  ErrorCode read(void* buffer, size_t n, size_t* got) override;
  ErrorCode write(const void* data, size_t n, size_t* written) override;
  ErrorCode seek(uint64_t position) override;
  uint64_t tell() const override { return position_; }
  int64_t size() const override;
  ErrorCode flush() override;
  const std::string& name() const override { return name_; }

 private:
  ErrorCode flushWrites();

  int fd_ = -1;
  std::string name_;
  uint64_t position_ = 0;
  int64_t size_ = 0;
  // Read-ahead: bytes [readStart_, readStart_ + readBuffer_.size()) of the file.
  std::unique_ptr<uint8_t[]> readBuffer_;
  size_t readLength_ = 0;
  uint64_t readStart_ = 0;
  // Pending writes, starting at file position writeStart_.
  std::vector<uint8_t> writeBuffer_;
  uint64_t writeStart_ = 0;
};

class MeshMemoryStream final : public MeshStream {
 public:
  MeshMemoryStream() = default;
  explicit MeshMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  MeshMemoryStream(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

  ErrorCode read(void* buffer, size_t n, size_t* got) override;
  ErrorCode write(const void* data, size_t n, size_t* written) override;
  ErrorCode seek(uint64_t position) override;
  uint64_t tell() const override { return position_; }
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  // Writes fail once the stream would grow past this size (to test write failures).
  void setWriteLimit(size_t limit) { writeLimit_ = limit; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
  size_t writeLimit_ = SIZE_MAX;
};

}  // namespace ZUtils
