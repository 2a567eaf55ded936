#include "engine/stream_inflater.h"

#include <zlib.h>

#include <algorithm>

#include "engine/byte_sink.h"
#include "engine/section_bytes.h"
#include "system/zutils/heap.h"

namespace {

constexpr int64_t kBlock = 256 * 1024;

}  // namespace

StreamInflater::~StreamInflater() {
  ZUtils::heapFree(input_);
  ZUtils::heapFree(output_);
}

bool StreamInflater::reserve(int64_t inputSize, int64_t outputSize) {
  auto grow = [](uint8_t*& block, int64_t& capacity, int64_t wanted) {
    wanted = std::max<int64_t>(1, std::min(wanted, kBlock));
    if (capacity >= wanted) return true;
    ZUtils::heapFree(block);
    block = static_cast<uint8_t*>(ZUtils::heapAlloc(static_cast<uint64_t>(wanted)));
    capacity = block ? wanted : 0;
    return block != nullptr;
  };
  return grow(input_, inputCapacity_, inputSize) && grow(output_, outputCapacity_, outputSize);
}

// The loop is uncompress2's, with its one large window on each side replaced by
// blocks that are refilled from the source and emptied into the sink. inflate's
// results do not depend on how its input and output are cut, so the codes are the
// same: Z_BUF_ERROR only when no progress is possible, which happens here exactly
// when it happens there.
int StreamInflater::run(SectionBytes& source, int64_t offset, int64_t length, int64_t limit, ByteSink& sink,
                        int64_t& produced) {
  produced = 0;
  sourceRead = 0;
  ioError = {};
  if (!reserve(length, limit)) return Z_MEM_ERROR;
  // uncompress gives a destination of length 0 a one-byte scratch buffer instead.
  uint8_t scratch[1];
  const bool toScratch = limit <= 0;
  uint64_t left = toScratch ? 1 : static_cast<uint64_t>(limit);
  uint64_t inputLeft = length > 0 ? static_cast<uint64_t>(length) : 0;

  z_stream stream{};
  int err = inflateInit(&stream);
  if (err != Z_OK) return err;
  uint8_t* window = toScratch ? scratch : output_;
  const uint64_t windowSize = toScratch ? 1 : static_cast<uint64_t>(outputCapacity_);
  auto drain = [&]() -> bool {
    int64_t n = stream.next_out ? stream.next_out - window : 0;
    if (n <= 0 || toScratch) return true;
    if ((ioError = sink.write(window, n))) return false;
    produced += n;
    return true;
  };
  do {
    if (stream.avail_out == 0) {
      if (!drain()) {
        inflateEnd(&stream);
        return kSinkFailed;
      }
      uInt room = static_cast<uInt>(std::min<uint64_t>(left, windowSize));
      stream.next_out = window;
      stream.avail_out = room;
      left -= room;
      if (room == 0) stream.next_out = window;
    }
    if (stream.avail_in == 0 && inputLeft > 0) {
      int64_t n = static_cast<int64_t>(std::min<uint64_t>(inputLeft, static_cast<uint64_t>(inputCapacity_)));
      if ((ioError = source.readAt(offset + sourceRead, input_, n))) {
        inflateEnd(&stream);
        return kSourceFailed;
      }
      sourceRead += n;
      inputLeft -= static_cast<uint64_t>(n);
      stream.next_in = input_;
      stream.avail_in = static_cast<uInt>(n);
    }
    err = inflate(&stream, Z_NO_FLUSH);
  } while (err == Z_OK);
  if (!drain()) {
    inflateEnd(&stream);
    return kSinkFailed;
  }
  if (toScratch && stream.total_out && err == Z_BUF_ERROR) left = 1;
  const uInt unusedOut = stream.avail_out;
  inflateEnd(&stream);
  return err == Z_STREAM_END                      ? Z_OK
         : err == Z_NEED_DICT                     ? Z_DATA_ERROR
         : err == Z_BUF_ERROR && left + unusedOut ? Z_DATA_ERROR
                                                  : err;
}
