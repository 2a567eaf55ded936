/*
 * Stores a byte stream in a chain of equal blocks and moves one position through it. Write, Read
 * and Seek keep current_ on the block that holds position_, so a copy can start without walking
 * the chain. To keep that true at a block boundary, Write appends the following block before it
 * steps onto it. Until the first write there is no block and current_ is null.
 */
#include "foundation/pmem_stream.h"

#include <cstring>
#include <new>

#include "zeth/valloc.h"

using ZUtils::ErrorCode;

// A size of zero or less falls back to 1 MiB, since positions are divided by the block size.
PMemStream::PMemStream(int32_t blockSize) : blockSize_(blockSize > 0 ? blockSize : 1 << 20) {}

PMemStream::~PMemStream() {
  for (Block* b = first_; b;) {
    Block* next = b->next;
    vfree(b->data);
    vfree(b);
    b = next;
  }
}

PMemStream::Block* PMemStream::newBlock() {
  // Blocks come from the renderer core's allocator, like every global allocation.
  void* record = vmalloc(sizeof(Block));
  if (!record) return nullptr;
  char* data = static_cast<char*>(vmalloc(static_cast<std::size_t>(blockSize_)));
  if (!data) {
    // The record is given back when its data cannot be had, so a failed call leaves nothing
    // allocated.
    vfree(record);
    return nullptr;
  }
  return new (record) Block{data, nullptr};
}

int32_t PMemStream::blockCount() const {
  int32_t n = 0;
  for (Block* b = first_; b; b = b->next) ++n;
  return n;
}

ErrorCode PMemStream::Open() {
  ErrorCode error;
  if (open_) {
    ErrorCode::make(error, "PMemStream::Open", -1, "Stream already opened");
    return error;
  }
  current_ = first_;
  position_ = 0;
  open_ = true;
  return error;
}

ErrorCode PMemStream::Close() {
  open_ = false;
  return {};
}

ErrorCode PMemStream::Flush() {
  return {};
}

ErrorCode PMemStream::Write(const void* bytes, int32_t length, int32_t& count) {
  count = 0;
  ErrorCode error;
  if (length <= 0) return error;
  // The lambda reads count by reference, so count must be up to date before it is called.
  auto outOfMemory = [&] {
    ErrorCode::make(error, "PMemStream::Write", -1, "Out of memory after %i of %i bytes", count, length);
    return error;
  };
  if (!first_) {
    first_ = newBlock();
    if (!first_) return outOfMemory();
    current_ = first_;
  }
  const char* in = static_cast<const char*>(bytes);
  int32_t left = length;
  while (left > 0) {
    // With 4-byte blocks and position 2, writing 4 bytes takes two rounds: 2 bytes at offset 2,
    // then 2 at offset 0 of the next block.
    int32_t offset = static_cast<int32_t>(position_ % blockSize_);
    int32_t chunk = left < blockSize_ - offset ? left : blockSize_ - offset;
    // A block boundary reached by this chunk moves on to the next block, made when missing.
    if (offset + chunk == blockSize_ && !current_->next) {
      current_->next = newBlock();
      if (!current_->next) {
        // Keep the chunk that fits: the stream stays consistent and reports the shortfall.
        chunk = chunk - 1;
        // Giving up the last byte of the block keeps the position inside current_, so a later
        // Write can retry from there.
        std::memcpy(current_->data + offset, in, chunk);
        position_ += chunk;
        count += chunk;
        if (position_ > size_) size_ = position_;
        return outOfMemory();
      }
    }
    std::memcpy(current_->data + offset, in, chunk);
    if (offset + chunk == blockSize_) current_ = current_->next;
    in += chunk;
    left -= chunk;
    count += chunk;
    position_ += chunk;
    if (position_ > size_) size_ = position_;
  }
  return error;
}

ErrorCode PMemStream::WriteBuffer(const char* text) {
  int32_t count = 0;
  // Null text writes nothing and is no error. Other text goes out without its terminator.
  if (!text) return {};
  return Write(text, static_cast<int32_t>(std::strlen(text)), count);
}

ErrorCode PMemStream::Read(void* buffer, int32_t length, int32_t& count) {
  count = 0;
  ErrorCode error;
  if (length <= 0) return error;
  // Reading past the end is not an error: the length is cut to what is left, and count tells the
  // caller how much came.
  int64_t available = size_ - position_;
  int32_t left = length < available ? length : static_cast<int32_t>(available);
  char* out = static_cast<char*>(buffer);
  while (left > 0) {
    if (!current_) {
      ErrorCode::make(error, "PMemStream::Read", -1, "Block not found (internal error)");
      return error;
    }
    int32_t offset = static_cast<int32_t>(position_ % blockSize_);
    int32_t chunk = left < blockSize_ - offset ? left : blockSize_ - offset;
    std::memcpy(out, current_->data + offset, chunk);
    if (offset + chunk == blockSize_) current_ = current_->next;
    out += chunk;
    left -= chunk;
    count += chunk;
    position_ += chunk;
  }
  return error;
}

ErrorCode PMemStream::Seek(int64_t position) {
  ErrorCode error;
  if (position < 0 || position > size_) {
    ErrorCode::make(error, "PMemStream::Seek", -1, "Seek position = %lli, stream size = %lli",
                    static_cast<long long>(position), static_cast<long long>(size_));
    return error;
  }
  Block* block = first_;
  // With 4-byte blocks, position 8 takes two steps and lands on the empty block that Write
  // appended, so seeking to the end of a full block works.
  for (int64_t i = position / blockSize_; i > 0 && block; --i) block = block->next;
  // An empty stream has no block yet; its start is still a valid place.
  if (!block && first_) {
    ErrorCode::make(error, "PMemStream::Seek", -2, "Block not found (internal error)");
    return error;
  }
  // Position and block change together, and only after the checks, so a refused seek leaves both
  // as they were.
  position_ = position;
  current_ = block;
  return error;
}

ErrorCode PMemStream::SeekOff(int64_t offset) {
  return Seek(position_ + offset);
}

ErrorCode PMemStream::SeekEnd(int64_t offset) {
  return Seek(size_ + offset);
}
