// Solid sections: a whole plain section, entry headers included, cut into up to 256
// consecutive stripes that were each compressed on their own as one zlib stream. A
// 20-byte header ("SolidHD", kind, version, stripe count) and a table of 32-byte
// stripe entries say where each stripe comes from and where it goes.
#pragma once

#include <cstdint>

#include "system/zutils/error_code.h"

class SectionBytes;
class StreamInflater;
class UnpackTarget;

struct StripeEntry {
  int64_t unpackedOffset = 0;
  int64_t unpackedSize = 0;
  int64_t storedOffset = 0;  // from the start of the section
  int64_t storedSize = 0;
};

// Where a solid section is unpacked: into memory, or into a spill file in the given
// folder. Stripes are inflated on up to threadCount threads (0: the pool's default).
struct UnpackPlace {
  const char* spillFolder = nullptr;
  int threadCount = 0;
};

class SolidDecompressor {
 public:
  static constexpr int64_t kHeaderSize = 20;
  static constexpr int64_t kStripeEntrySize = 32;
  static constexpr uint32_t kZlibKind = 100;
  static constexpr uint32_t kVersion = 0x20121111u;
  static constexpr int32_t kMaxStripes = 256;

  virtual ~SolidDecompressor() = default;
  // On success unpacked is a new object, owned by the caller, holding the whole
  // unpacked section.
  virtual void decompressData(ZUtils::ErrorCode& error, SectionBytes& section, const UnpackPlace& place,
                              SectionBytes*& unpacked) = 0;

  // A new decompressor, owned by the caller, when the first bytes of a section are a
  // solid header of a known kind with a valid stripe count; else null (plain section).
  static SolidDecompressor* create(const uint8_t* bytes, int64_t size);
};

// The part of one stripe's inflation that a kind implements.
struct StripeChunk {
  SectionBytes* source = nullptr;
  int64_t storedOffset = 0;
  UnpackTarget* target = nullptr;
  int64_t unpackedOffset = 0;
  StreamInflater* inflater = nullptr;
};

class StripedSolidDecompressor : public SolidDecompressor {
 public:
  // Not a kind's result: the source could not be read, or the target not written.
  static constexpr int kReadFailed = -100;
  static constexpr int kWriteFailed = -101;

  // Inflates storedSize bytes from the source into the target; length is the
  // stripe's unpacked size on entry and what was produced on return. 0 on success.
  virtual int decompressChunk(StripeChunk& chunk, uint32_t& length, uint32_t storedSize,
                              ZUtils::ErrorCode& ioError) = 0;
  // The text for a result of decompressChunk, or null.
  virtual const char* errorText(int result) { return nullptr; }

  // Checks the stripe table, then unpacks every stripe into memory or a spill file.
  void stripedDecompressData(ZUtils::ErrorCode& error, SectionBytes& section, const StripeEntry* table,
                             int32_t count, int64_t headerSize, const UnpackPlace& place,
                             SectionBytes*& unpacked);
};

class ZlibSolidDecompressor final : public StripedSolidDecompressor {
 public:
  void decompressData(ZUtils::ErrorCode& error, SectionBytes& section, const UnpackPlace& place,
                      SectionBytes*& unpacked) override;
  int decompressChunk(StripeChunk& chunk, uint32_t& length, uint32_t storedSize,
                      ZUtils::ErrorCode& ioError) override;
  const char* errorText(int result) override;
};
