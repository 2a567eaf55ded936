// Stripes inflated on several threads give the bytes and the first failure that
// inflating them one after another gives.
#include "engine/solid_decompressor.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/payload_test_support.h"
#include "engine/section_bytes.h"
#include "system/zutils/heap.h"
#include "system/zutils/temp_files.h"

namespace {

using payload_test::Bytes;

// Builds a payload, cuts the solid section out of it and unpacks that, so one input can be run
// with different thread counts and destinations.
class StripedUnpack : public payload_test::PayloadFiles {
 public:
  // The archive section of a payload of eight stripes, as bytes.
  Bytes archiveSection() {
    mkpayload::PayloadContents contents;
    contents.archive = {payload_test::random("a", 200000), payload_test::zeros("b", 500000),
                    payload_test::random("c", 100000)};
    contents.solidStripes = 8;
    build(contents);
    Bytes all = read();
    return Bytes(all.begin() + static_cast<long>(archiveStart()),
                 all.begin() + static_cast<long>(archiveStart() + layout.archiveSize));
  }

  // The unpacked bytes, or the failure's text.
  std::string unpack(Bytes section, int threads, bool spill) {
    MemorySection source(section.data(), static_cast<int64_t>(section.size()), false);
    SolidDecompressor* kind = SolidDecompressor::create(section.data(), static_cast<int64_t>(section.size()));
    EXPECT_NE(kind, nullptr);
    if (!kind) return "";
    UnpackPlace place{spill ? ZUtils::getTempDirectoryCached() : nullptr, threads};
    ZUtils::ErrorCode e;
    SectionBytes* unpacked = nullptr;
    kind->decompressData(e, source, place, unpacked);
    delete kind;
    if (e) return ZUtils::ErrorCode::getText(e).text();
    std::string bytes(static_cast<size_t>(unpacked->size()), '\0');
    EXPECT_TRUE(unpacked->readAt(0, bytes.data(), unpacked->size()).ok());
    // Deleting the result also removes its spill file, which the spillFiles checks below rely on.
    delete unpacked;
    return bytes;
  }
};

TEST_F(StripedUnpack, ThreadsChangeNeitherBytesNorFailures) {
  const Bytes section = archiveSection();
  const std::string expected = unpack(section, 1, false);
  // The three entries hold 200000 + 500000 + 100000 = 800000 bytes; the other 2464 must come out
  // too, as the whole section is unpacked.
  ASSERT_EQ(expected.size(), 616u * 4 + 800000u);
  for (int threads : {2, 4, 8}) {
    EXPECT_EQ(unpack(section, threads, false), expected) << threads;
    EXPECT_EQ(unpack(section, threads, true), expected) << threads;
  }
  EXPECT_EQ(spillFiles(), 0);

  // Stripes 2 and 5 damaged: every thread count reports stripe 2.
  Bytes damaged = section;
  for (int stripe : {2, 5}) {
    // The table starts at byte 20 with 32 bytes per stripe, so stripe 2 has its stored offset at
    // 20 + 64 + 16 = 100 and its stored size at 108. The flipped bit is in the last byte of the
    // zlib stream, part of its Adler-32 checksum, so the failure shows only after the content has
    // been inflated.
    uint64_t end = payload_test::getLe64(section, 20 + 32 * stripe + 16) +
                   payload_test::getLe64(section, 20 + 32 * stripe + 24);
    damaged[end - 1] ^= 1;
  }
  // One thread takes the serial path, whose full text is the reference for the other thread
  // counts.
  const std::string first = unpack(damaged, 1, true);
  EXPECT_EQ(first.rfind("[StripedSolidDecompressor::stripedDecompressData] -29: Decompressor (chunk 2): ", 0),
            0u)
      << first;
  for (int threads : {2, 4, 8}) EXPECT_EQ(unpack(damaged, threads, true), first) << threads;
  EXPECT_EQ(spillFiles(), 0);
}

}  // namespace
