// Feeds outside bytes to the stream string readers, directly on a memory stream
// and through a small read buffer. Each reader gets a heap buffer of exactly the
// size it is promised, so any write past it is caught; the longest one is made
// once per input, not per read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/pbuffered_stream.h"
#include "foundation/pmem_stream.h"

namespace {

// The longest Pascal string there is.
constexpr size_t kLongestPascalString = 65535;

// Reads per pass. Every reader is reached well within it; without a bound a large
// input runs over a thousand failing reads, each making an error record, and the
// fuzzer spends its time there instead of on new inputs.
constexpr int kReadsPerPass = 256;

void readAll(PStream& stream, char* longest) {
  for (int read = 0; read < kReadsPerPass; ++read) {
    uint8_t op = 0;
    int32_t count = 0;
    if (stream.Read(&op, 1, count) || count == 0) return;
    switch (op % 5) {
      case 0: {
        uint16_t length = 0;
        stream.ReadPascalStr(longest, length, count);
        break;
      }
      case 1: {
        uint16_t room = static_cast<uint16_t>(op >> 3);
        char* buffer = static_cast<char*>(std::malloc(room ? room : 1));
        uint16_t length = room;
        ZUtils::ErrorCode error = stream.ReadPascalStr1(buffer, length, count);
        if (!error && (length >= room || std::strlen(buffer) > length)) std::abort();
        std::free(buffer);
        break;
      }
      case 2: {
        ZUtils::RefString text;
        ZUtils::ErrorCode error = stream.ReadCharString(text);
        ZUtils::ErrorCode::getText(error);
        break;
      }
      case 3: {
        int32_t value = 0;
        stream.readInt32(value);
        break;
      }
      default: {
        char small[7];
        stream.ReadBuffer(small, op % 8 < 7 ? op % 8 : 7);
        if (op & 0x80) stream.SeekOff(-static_cast<int64_t>(op & 0x0f));
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PMemStream memory(13);
  int32_t count = 0;
  if (memory.Open() || memory.Write(data, static_cast<int32_t>(size), count)) return 0;

  char* longest = static_cast<char*>(std::malloc(kLongestPascalString));
  if (!longest) return 0;
  memory.Seek(0);
  readAll(memory, longest);

  memory.Seek(0);
  PBufferedStream buffered(PBufferedStream::kRead, &memory, 5);
  readAll(buffered, longest);
  std::free(longest);
  return 0;
}
