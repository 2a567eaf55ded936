/*
 * Puts one block of memory between its caller and another PStream, so that small reads and writes
 * reach that stream in larger pieces. base_ is the stream offset of the block's first byte,
 * position_ the cursor inside the block and valid_ the number of bytes held. Read and Write loop
 * over prepareBuffer, which loads blocks in read mode and sends off full ones in write mode
 * through writeBack. active_ says that the block may be used as it stands, dirty_ that it holds
 * unwritten bytes. Without an attached stream, operations that return an ErrorCode report "Not
 * initialized".
 */
#include "foundation/pbuffered_stream.h"

#include <cstring>
#include "zeth/valloc.h"

using ZUtils::ErrorCode;

namespace {

// Puts a copy of the later chain in front of the earlier one, which is the result.
ErrorCode chain(ErrorCode earlier, const ErrorCode& later) {
  if (later) ErrorCode::deepCopy(earlier, later);
  return earlier;
}

}  // namespace

PBufferedStream::PBufferedStream(int32_t mode, PStream* stream, int32_t bufferLength) {
  attach(mode, stream, bufferLength);
}

PBufferedStream::~PBufferedStream() {
  // Pending bytes are written even when nobody closed the stream.
  if (stream_ && dirty_) writeBack();
  // Only the buffer is owned. The attached stream is neither closed nor freed here, and it must
  // outlive this object while bytes are pending.
  vfree(buffer_);
}

// Can be called again to switch streams: pending bytes go to the old stream first, and a buffer of
// the same length is reused. The constructor also comes through here, so stream_, dirty_ and
// buffer_ need initial values before it runs.
void PBufferedStream::attach(int32_t mode, PStream* stream, int32_t bufferLength) {
  if (stream_ && dirty_) writeBack();
  stream_ = nullptr;
  if (bufferLength <= 0) bufferLength = 65536;
  if (!buffer_ || bufferLength != bufferLength_) {
    vfree(buffer_);
    buffer_ = static_cast<char*>(vmalloc(static_cast<std::size_t>(bufferLength)));
    bufferLength_ = buffer_ ? bufferLength : 0;
  }
  base_ = 0;
  position_ = valid_ = 0;
  active_ = end_ = dirty_ = false;
  mode_ = mode == kWrite ? kWrite : kRead;
  // Without memory the stream stays null, so later calls take the uninitialised path instead of
  // touching a null buffer.
  if (buffer_) stream_ = stream;
}

ErrorCode PBufferedStream::notInitialized(const char* where) const {
  ErrorCode error;
  ErrorCode::make(error, where, -1, "Not initialized");
  return error;
}

ErrorCode PBufferedStream::Open() {
  if (!stream_) return notInitialized("PBufferedStream::Open");
  return stream_->Open();
}

ErrorCode PBufferedStream::Close() {
  if (!stream_) return notInitialized("PBufferedStream::Close");
  ErrorCode written = writeBack();
  // The stream is closed even when writing the pending bytes failed, and both errors are kept.
  return chain(written, stream_->Close());
}

ErrorCode PBufferedStream::Flush() {
  if (!stream_) return notInitialized("PBufferedStream::Flush");
  ErrorCode written = writeBack();
  ErrorCode error = chain(written, stream_->Flush());
  // Makes the next access go through prepareBuffer again, which reloads or re-bases the block.
  active_ = false;
  return error;
}

// Leaves base_, position_ and valid_ alone, so the caller's offset survives. With base 100, 30
// bytes and the cursor at 10, the stream ends up at 130 while the offset stays 110.
ErrorCode PBufferedStream::writeBack() {
  ErrorCode error;
  if (!stream_ || !dirty_ || !active_) return error;
  // The underlying stream moves on after a fill; the bytes belong at the base.
  if (stream_->Tell() != base_) {
    error = stream_->Seek(base_);
    if (error) return error;
  }
  error = stream_->WriteBuffer(buffer_, valid_);
  if (error) return error;
  dirty_ = false;
  active_ = false;
  return error;
}

ErrorCode PBufferedStream::prepareBuffer() {
  ErrorCode error;
  if (active_ && position_ < valid_) return error;
  if (mode_ == kRead) {
    // Written bytes must reach the stream before the buffer shows another block.
    if (dirty_) {
      error = writeBack();
      if (error) return error;
    }
    int64_t absolute = base_ + position_;
    // Loads start at multiples of the buffer length: offset 70000 with 65536 bytes seeks to 65536
    // and puts the cursor at 4464.
    int64_t offset = absolute % bufferLength_;
    error = stream_->Seek(absolute - offset);
    if (error) return error;
    int32_t count = 0;
    error = stream_->Read(buffer_, bufferLength_, count);
    if (error) {
      active_ = false;
      return error;
    }
    valid_ = count;
    base_ = absolute - offset;
    // If the block ends before the wanted offset, the cursor stops at its end, and Read sees zero
    // bytes left.
    position_ = offset < valid_ ? static_cast<int32_t>(offset) : valid_;
    end_ = stream_->Eof();
    active_ = true;
    return error;
  }
  if (!active_) {
    base_ += position_;
    // After a write-back the stream stands at the block's end. A cursor left earlier, say at 10 of
    // 30, needs a seek before new bytes are written there.
    if (position_ != valid_) {
      error = stream_->Seek(base_);
      if (error) {
        // Restores the old offset, as the stream didn't move.
        base_ -= position_;
        return error;
      }
    }
    position_ = valid_ = 0;
  } else if (valid_ >= bufferLength_) {
    error = writeBack();
    if (error) return error;
    base_ += valid_;
    position_ = valid_ = 0;
  }
  // Records whether a block starting here would reach the stream's end, so that Eof can often
  // answer without asking the stream.
  if (!active_) end_ = base_ + bufferLength_ >= stream_->GetSize();
  active_ = true;
  return error;
}

// At the end of the stream count falls short of length without an error. If a load fails midway,
// count still tells how many bytes were delivered.
ErrorCode PBufferedStream::Read(void* buffer, int32_t length, int32_t& count) {
  // Most reads are small and lie inside the buffer.
  if (active_ && length > 0 && length <= valid_ - position_) {
    std::memcpy(buffer, buffer_ + position_, static_cast<std::size_t>(length));
    position_ += length;
    count = length;
    return {};
  }
  count = 0;
  if (!stream_) return notInitialized("PBufferedStream::Read");
  char* out = static_cast<char*>(buffer);
  while (count < length) {
    ErrorCode error = prepareBuffer();
    if (error) return error;
    int32_t chunk = valid_ - position_;
    if (chunk > length - count) chunk = length - count;
    if (chunk <= 0) break;
    std::memcpy(out + count, buffer_ + position_, static_cast<std::size_t>(chunk));
    position_ += chunk;
    count += chunk;
  }
  return {};
}

// Writing 100000 bytes to an empty block of 65536 fills it, sends it off on the next prepareBuffer
// call and leaves 34464 bytes pending.
ErrorCode PBufferedStream::Write(const void* bytes, int32_t length, int32_t& count) {
  count = 0;
  if (!stream_) return notInitialized("PBufferedStream::Write");
  const char* in = static_cast<const char*>(bytes);
  while (count < length) {
    ErrorCode error = prepareBuffer();
    if (error) return error;
    int32_t chunk = bufferLength_ - position_;
    if (chunk > length - count) chunk = length - count;
    if (chunk <= 0) break;
    std::memcpy(buffer_ + position_, in + count, static_cast<std::size_t>(chunk));
    position_ += chunk;
    // Overwriting inside the block must not shorten it: with 30 bytes held, writing 5 at 10 moves
    // the cursor to 15 and keeps 30.
    if (valid_ < position_) valid_ = position_;
    dirty_ = true;
    count += chunk;
  }
  return {};
}

ErrorCode PBufferedStream::WriteBuffer(const char* text) {
  if (!text) return {};
  return PStream::WriteBuffer(static_cast<const void*>(text), static_cast<int32_t>(std::strlen(text)));
}

ErrorCode PBufferedStream::Seek(int64_t position) {
  if (!stream_) return notInitialized("PBufferedStream::Seek");
  // A target among the held bytes moves only the cursor; pending bytes stay pending.
  if (active_ && position >= base_ && position < base_ + valid_) {
    position_ = static_cast<int32_t>(position - base_);
    return {};
  }
  // Taken before the write-back and the move, as the place to return to if the move fails in write
  // mode.
  int64_t before = Tell();
  ErrorCode written = writeBack();
  ErrorCode moved = stream_->Seek(position);
  if (moved) {
    // A failed move leaves the stream where it was.
    active_ = false;
    if (mode_ == kWrite) {
      stream_->Seek(before);
      base_ = before;
      position_ = valid_ = 0;
    }
    return chain(written, moved);
  }
  active_ = false;
  base_ = position;
  position_ = 0;
  if (mode_ == kWrite) valid_ = 0;
  return written;
}

ErrorCode PBufferedStream::SeekOff(int64_t offset) {
  return Seek(Tell() + offset);
}

// Has no shortcut inside the block: pending bytes may lengthen the stream, so they are written
// before its end is sought.
ErrorCode PBufferedStream::SeekEnd(int64_t offset) {
  if (!stream_) return notInitialized("PBufferedStream::SeekEnd");
  int64_t before = Tell();
  ErrorCode written = writeBack();
  ErrorCode moved = stream_->SeekEnd(offset);
  active_ = false;
  if (moved) {
    if (mode_ == kWrite) {
      stream_->Seek(before);
      base_ = before;
      position_ = valid_ = 0;
    }
    return chain(written, moved);
  }
  base_ = stream_->Tell();
  position_ = 0;
  if (mode_ == kWrite) valid_ = 0;
  return written;
}

int64_t PBufferedStream::GetSize() {
  if (!stream_) return 0;
  // Pending bytes may extend the stream, so they are written before it is asked for its size.
  writeBack();
  return stream_->GetSize();
}

bool PBufferedStream::Eof() {
  if (!stream_) return true;
  if (!active_) return stream_->Eof();
  if (!end_) return false;
  // The stream reached its end when the last block was loaded, but the caller has not until the
  // cursor has used that block up.
  if (mode_ == kRead) return position_ >= valid_;
  if (stream_->Eof()) return position_ >= valid_;
  return base_ + position_ >= stream_->GetSize();
}

bool PBufferedStream::IsOpen() {
  return stream_ ? stream_->IsOpen() : false;
}
