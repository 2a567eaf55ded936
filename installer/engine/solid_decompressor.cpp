/*
 * Recognises a solid section by its header, checks its stripe table and inflates the stripes into
 * one memory block or spill file. create looks at the first bytes; decompressData then reads
 * header and table from the section and hands them to stripedDecompressData, which refuses a bad
 * table before it makes the destination. Stripes are inflated by a plain loop or by pool threads
 * sharing one StripeRun, and both ways go through inflateStripe and the kind's decompressChunk.
 * Errors land in one slot per stripe, and the lowest failed stripe decides the result.
 */
#include "engine/solid_decompressor.h"

#include <atomic>
#include <cstring>

#include "engine/byte_sink.h"
#include "engine/payload_format.h"
#include "engine/section_bytes.h"
#include "engine/stream_inflater.h"
#include "system/zutils/heap.h"
#include "system/zutils/table.h"
#include "system/zutils/thread_manager.h"

using ZUtils::ErrorCode;

// Carried by the executable beside the code that reads 64-bit stripe tables.
const char* volatile solid64BitSizesMarker = nullptr;

namespace {

const char* const kDataWhere = "ZlibSolidDecompressor::decompressData";
const char* const kStripedWhere = "StripedSolidDecompressor::stripedDecompressData";

// The most a deflate stream can expand: 1032 to 1, plus its header and trailer.
constexpr int64_t kMaxExpansion = 1032;
constexpr int64_t kExpansionSlack = 64;

using Wide = __int128;

// [s1, e1) and [s2, e2) share a byte, tested as the format defines it.
bool overlapping(Wide s1, Wide e1, Wide s2, Wide e2) {
  // Ranges that only touch do not overlap: [0, 10) and [10, 20) fail all four tests. An empty
  // range does clash with a non-empty one that it lies in or touches, such as [10, 10) with [0,
  // 10). Swapping the two ranges gives the same answer, so a pair needs testing only once.
  return (s2 <= s1 && s1 < e2) || (s2 < e1 && e1 <= e2) || (s1 <= s2 && s2 < e1) || (s1 < e2 && e2 <= e1);
}

long long clampToLongLong(Wide v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<long long>(v);
}

// Writes a stripe's output at consecutive offsets of the target.
class TargetSink : public ByteSink {
 public:
  TargetSink(UnpackTarget& target, int64_t offset) : target_(target), offset_(offset) {}
  ErrorCode write(const void* data, int64_t size) override {
    ErrorCode e = target_.writeAt(offset_, data, size);
    if (!e) offset_ += size;
    return e;
  }

 private:
  UnpackTarget& target_;
  int64_t offset_;
};

// What the threads working on one section share. The fields other than errors stay unchanged while
// stripes are inflated, and a slot is written only by the thread that took its stripe, so no lock
// is needed.
struct StripeRun {
  StripedSolidDecompressor& kind;
  const StripeEntry* table;
  int32_t count;
  int64_t unpackedSize;
  UnpackTarget* target;
  ZE::Table<ErrorCode> errors{-1};  // one slot per stripe
};

// Inflates stripe i; a failure goes into the stripe's error slot.
void inflateStripe(StripeRun& run, int32_t i, SectionBytes& source, StreamInflater& inflater) {
  const StripeEntry& s = run.table[i];
  StripeChunk chunk;
  chunk.source = &source;
  chunk.storedOffset = s.storedOffset;
  chunk.target = run.target;
  chunk.unpackedOffset = s.unpackedOffset;
  chunk.inflater = &inflater;
  // Neither this cast nor the one for storedSize loses bits, because stripedDecompressData has
  // refused sizes below 0 or above UINT32_MAX. length goes in as the room for output and comes
  // back as the bytes produced.
  uint32_t length = static_cast<uint32_t>(s.unpackedSize);
  ErrorCode io;
  int result = run.kind.decompressChunk(chunk, length, static_cast<uint32_t>(s.storedSize), io);
  if (result == StripedSolidDecompressor::kReadFailed) {
    run.errors[i] =
        ErrorCode::wrapped(io, kStripedWhere, -28,
                           "Decompressor (chunk %d): Reading compressed data failed (Error: %d) : (off: "
                           "%lld, size: %lld, read: %lld)",
                           i, -11, static_cast<long long>(s.storedOffset),
                           static_cast<long long>(s.storedSize), static_cast<long long>(inflater.sourceRead));
  } else if (result == StripedSolidDecompressor::kWriteFailed) {
    run.errors[i] = ErrorCode::wrapped(io, kStripedWhere, -26,
                                       "Failed to allocate memory for the uncompressed cabinet (size: %lld, "
                                       "message: %s)",
                                       static_cast<long long>(run.unpackedSize), io.message());
  } else if (result != 0 || length != static_cast<uint32_t>(s.unpackedSize)) {
    // A result of 0 also comes here when the stream ends early: 900 bytes produced where the table
    // says 1000 is a failure. The base class's errorText returns null, hence the fallback text
    // below.
    const char* text = run.kind.errorText(result);
    run.errors[i] =
        ErrorCode::failure(kStripedWhere, -29,
                           "Decompressor (chunk %d): Decompressing %lld compressed bytes failed (Error: %d) "
                           ": %s (produced: %u of %lld)",
                           i, static_cast<long long>(s.storedSize), result, text ? text : "<unknown>", length,
                           static_cast<long long>(s.unpackedSize));
  }
}

// Stripes go to whichever pool thread is free; the destination ranges are disjoint.
// The first failure in table order is the one reported, so stripes after a failed
// one are skipped and the result is that of inflating them one after another.
class StripeJob : public ZUtils::MultiThreaded {
 public:
  StripeJob(StripeRun& run, SectionBytes& section) : run_(run), section_(section), firstFailed_(run.count) {}
  const char* getName() override { return "Solid stripe inflation"; }
  void run(int* stopFlag, int threadIndex, int threadCount) override {
    SectionBytes* reader = section_.newReader();
    StreamInflater inflater;
    // fetch_add hands out each index once and in rising order; a thread leaves when it draws one
    // past the last stripe.
    for (int32_t i; (i = next_.fetch_add(1)) < run_.count;) {
      // Only later stripes are skipped. If stripe 5 fails first, stripes 0 to 4 have already been
      // handed out and are skipped only for a failure before them, so damage in stripe 2 is still
      // found and replaces 5.
      if (i > firstFailed_.load()) continue;
      if (!reader) {
        run_.errors[i] = ErrorCode::failure(kStripedWhere, -29, "Decompressor (chunk %d): out of memory", i);
      } else {
        inflateStripe(run_, i, *reader, inflater);
      }
      if (run_.errors[i]) {
        // Lowers firstFailed_ to i unless it is already lower. A failed exchange reloads seen: if
        // i is 5 and seen is 8 but another thread has stored 2, seen becomes 2 and the loop ends
        // with 2 kept.
        int32_t seen = firstFailed_.load();
        while (i < seen && !firstFailed_.compare_exchange_weak(seen, i)) {
        }
      }
    }
    delete reader;
  }

 private:
  StripeRun& run_;
  SectionBytes& section_;
  std::atomic<int32_t> next_{0};
  std::atomic<int32_t> firstFailed_;
};

}  // namespace

// Any mismatch gives null rather than an error, so a section with another kind, version or stripe
// count is taken as plain. The size test comes first because the fields up to byte 20 are read
// straight from bytes.
SolidDecompressor* SolidDecompressor::create(const uint8_t* bytes, int64_t size) {
  solid64BitSizesMarker = "SupportsSolid64bitSizeZlib";
  if (!bytes || size < kHeaderSize) return nullptr;
  if (std::memcmp(bytes, "SolidHD", 8) != 0) return nullptr;  // the signature includes its NUL
  uint32_t kind = payload::loadLe32(bytes + 8);
  uint32_t version = payload::loadLe32(bytes + 12);
  uint32_t stripes = payload::loadLe32(bytes + 16);
  if (kind != kZlibKind || version != kVersion || stripes < 1 || stripes > kMaxStripes) return nullptr;
  return new ZlibSolidDecompressor();
}

void ZlibSolidDecompressor::decompressData(ErrorCode& error, SectionBytes& section, const UnpackPlace& place,
                                           SectionBytes*& unpacked) {
  error = {};
  unpacked = nullptr;
  const int64_t size = section.size();
  uint8_t header[kHeaderSize];
  if (size < kHeaderSize || section.readAt(0, header, kHeaderSize)) {
    error = ErrorCode::failure(kDataWhere, -11, "Could not read the zlib compression header!");
    return;
  }
  uint32_t version = payload::loadLe32(header + 12);
  uint32_t stripes = payload::loadLe32(header + 16);
  // The upper limit also bounds the two fixed arrays below, which hold kMaxStripes entries each.
  if (version != kVersion || stripes < 1 || stripes > kMaxStripes) {
    error = ErrorCode::failure(kDataWhere, -21, "Invalid zlib compression header!");
    return;
  }
  const int32_t n = static_cast<int32_t>(stripes);
  uint8_t raw[kMaxStripes * kStripeEntrySize];
  // For 8 stripes the table takes 8 * 32 = 256 bytes, so stored data may start at 20 + 256 = 276
  // at the earliest.
  const int64_t tableSize = n * kStripeEntrySize;
  if (size - kHeaderSize < tableSize || section.readAt(kHeaderSize, raw, tableSize)) {
    error = ErrorCode::failure(kDataWhere, -11, "Could not read the thread number info!");
    return;
  }
  StripeEntry table[kMaxStripes];
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* e = raw + i * kStripeEntrySize;
    // Filled in by position, so the order of StripeEntry's fields must stay that of the stored
    // entry. The fields are signed: a stored value with its top bit set turns negative and is left
    // to the checks in stripedDecompressData.
    table[i] = {payload::loadLe64(e), payload::loadLe64(e + 8), payload::loadLe64(e + 16),
                payload::loadLe64(e + 24)};
  }
  stripedDecompressData(error, section, table, n, kHeaderSize + tableSize, place, unpacked);
}

int ZlibSolidDecompressor::decompressChunk(StripeChunk& chunk, uint32_t& length, uint32_t storedSize,
                                           ErrorCode& ioError) {
  TargetSink sink(*chunk.target, chunk.unpackedOffset);
  int64_t produced = 0;
  int result = chunk.inflater->run(*chunk.source, chunk.storedOffset, storedSize, length, sink, produced);
  length = static_cast<uint32_t>(produced);
  if (result == StreamInflater::kSourceFailed || result == StreamInflater::kSinkFailed) {
    // Copied out now because the inflater is used again for other stripes and run clears its
    // ioError.
    ioError = chunk.inflater->ioError;
    return result == StreamInflater::kSourceFailed ? kReadFailed : kWriteFailed;
  }
  return result;
}

const char* ZlibSolidDecompressor::errorText(int result) {
  switch (result) {
    case -5:
      return "output buffer is not big enough";
    case -4:
      return "insufficient memory";
    case -3:
      return "corrupted compressed data";
    default:
      return "unknown error";
  }
}

// Works in a fixed order: layout checks within the table, checks against the section's size,
// making the destination, inflating, choosing the error. unpacked is set only at the very end, so
// it stays null on failure.
void StripedSolidDecompressor::stripedDecompressData(ErrorCode& error, SectionBytes& section,
                                                     const StripeEntry* table, int32_t count,
                                                     int64_t headerSize, const UnpackPlace& place,
                                                     SectionBytes*& unpacked) {
  error = {};
  unpacked = nullptr;
  const int64_t sectionSize = section.size();
  // Ends are computed wide so that no stored value can overflow them.
  for (int32_t i = 0; i < count; ++i) {
    const StripeEntry& a = table[i];
    if (a.storedOffset < headerSize) {
      error = ErrorCode::failure(
          kStripedWhere, -22, "Compressed offset is less than total header size (corrupted header - %d)", i);
      return;
    }
    if (a.unpackedOffset < 0) {
      error = ErrorCode::failure(kStripedWhere, -23,
                                 "Uncompressed offset is negative (corrupted header - %d)", i);
      return;
    }
    for (int32_t j = i + 1; j < count; ++j) {
      const StripeEntry& b = table[j];
      if (overlapping(a.storedOffset, Wide(a.storedOffset) + a.storedSize, b.storedOffset,
                      Wide(b.storedOffset) + b.storedSize) ||
          overlapping(a.unpackedOffset, Wide(a.unpackedOffset) + a.unpackedSize, b.unpackedOffset,
                      Wide(b.unpackedOffset) + b.unpackedSize)) {
        error = ErrorCode::failure(kStripedWhere, -24,
                                   "Overlapping offset/size ranges (corrupted header - %d %d)", i, j);
        return;
      }
    }
  }
  // With no overlaps and no negative offsets, the sizes add up to the largest end only if there
  // are no gaps. Stripes [0, 100) and [100, 150) give 150 and 150; [0, 100) and [120, 170) give
  // 150 and 170 and are refused, as no stripe would write the bytes between. Negative sizes are
  // refused further down.
  Wide largestEnd = 0, accounted = 0;
  for (int32_t i = 0; i < count; ++i) {
    Wide end = Wide(table[i].unpackedOffset) + table[i].unpackedSize;
    if (end > largestEnd) largestEnd = end;
    accounted += table[i].unpackedSize;
  }
  if (accounted != largestEnd) {
    error = ErrorCode::failure(kStripedWhere, -25,
                               "Accounted size (%lld) differs from uncompressed size (%lld) as reporterd "
                               "(corrupted header)",
                               clampToLongLong(accounted), clampToLongLong(largestEnd));
    return;
  }

  // Every check that needs only the table comes before the destination is made, in
  // the order the stripes would reach them. A stripe must fit one 32-bit inflate
  // call and may not claim more than its stored bytes can expand to, so a short
  // table never makes the reader write gigabytes.
  Wide previousEnd = headerSize;
  for (int32_t i = 0; i < count; ++i) {
    const StripeEntry& s = table[i];
    // An offset equal to the section size passes, which only a stripe with no stored bytes can
    // use. previousEnd serves just this message, which gives the distance from the end of the
    // stripe before: 5000 after an end at 4000 shows 1000.
    if (s.storedOffset > sectionSize) {
      error = ErrorCode::failure(
          kStripedWhere, -27,
          "Decompressor (chunk %d): Seeking compressed offset failed (Error: %d) : (off: %lld)", i, -12,
          clampToLongLong(Wide(s.storedOffset) - previousEnd));
      return;
    }
    // The subtraction cannot go below 0 after the test above, whereas adding offset and size could
    // overflow. Negative sizes are left to the next test.
    if (s.storedSize >= 0 && s.storedSize > sectionSize - s.storedOffset) {
      error = ErrorCode::failure(kStripedWhere, -28,
                                 "Decompressor (chunk %d): Reading compressed data failed (Error: %d) : "
                                 "(off: %lld, size: %lld, read: %lld)",
                                 i, -11, static_cast<long long>(s.storedOffset),
                                 static_cast<long long>(s.storedSize),
                                 static_cast<long long>(sectionSize - s.storedOffset));
      return;
    }
    // A stripe of 100 stored bytes may claim up to 100 * 1032 + 64 = 103264 unpacked bytes.
    if (s.storedSize < 0 || s.unpackedSize < 0 || s.storedSize > UINT32_MAX || s.unpackedSize > UINT32_MAX ||
        Wide(s.unpackedSize) > Wide(s.storedSize) * kMaxExpansion + kExpansionSlack) {
      error =
          ErrorCode::failure(kStripedWhere, -29,
                             "Decompressor (chunk %d): %lld compressed bytes cannot unpack to %lld bytes "
                             "(Error: %d) : %s",
                             i, static_cast<long long>(s.storedSize), static_cast<long long>(s.unpackedSize),
                             -3, errorText(-3) ? errorText(-3) : "<unknown>");
      return;
    }
    previousEnd = Wide(s.storedOffset) + s.storedSize;
  }

  const int64_t total = static_cast<int64_t>(largestEnd);
  SectionBytes* destination = nullptr;
  UnpackTarget* target = nullptr;
  if (place.spillFolder) {
    SpillFile* spill = nullptr;
    ErrorCode made = SpillFile::create(place.spillFolder, total, spill);
    if (made) {
      error = ErrorCode::wrapped(
          made, kStripedWhere, -26,
          "Failed to allocate memory for the uncompressed cabinet (size: %lld, message: %s)",
          static_cast<long long>(total), made.message());
      return;
    }
    // Both pointers name one object, seen as readable bytes and as a write target, so only
    // destination is deleted on failure.
    destination = spill;
    target = spill;
  } else {
    auto* bytes = static_cast<uint8_t*>(ZUtils::heapAlloc(static_cast<uint64_t>(total > 0 ? total : 1)));
    auto* memory = bytes ? new MemorySection(bytes, total) : nullptr;
    if (!memory) {
      ZUtils::heapFree(bytes);
      error = ErrorCode::failure(
          kStripedWhere, -26,
          "Failed to allocate memory for the uncompressed cabinet (size: %lld, message: %s)",
          static_cast<long long>(total), "out of memory");
      return;
    }
    destination = memory;
    target = memory;
  }

  StripeRun run{*this, table, count, total, target};
  run.errors.reserve(count, true);
  int threads = place.threadCount > 0 ? place.threadCount : ZUtils::getDefaultThreadCount();
  if (threads > count) threads = count;
  // With one thread, or when no pool could be made, the loop below does the work in table order on
  // the calling thread.
  ZUtils::WinThreadManager* pool = threads > 1 ? ZUtils::createThreadManager() : nullptr;
  if (pool) {
    StripeJob job(run, section);
    pool->runMultiThreaded(threads, &job, nullptr, 0);
    ZUtils::deleteThreadManager(pool);
  } else {
    StreamInflater inflater;
    for (int32_t i = 0; i < count; ++i) {
      inflateStripe(run, i, section, inflater);
      if (run.errors[i]) break;
    }
  }
  // The lowest set slot wins, whichever stripe failed first in time. Skipped stripes have no error
  // of their own, but they lie after a failed one, so this loop returns before it reaches them.
  for (int32_t i = 0; i < count; ++i) {
    if (run.errors[i]) {
      error = run.errors[i];
      delete destination;  // frees the memory or removes the spill file
      return;
    }
  }
  unpacked = destination;
}
