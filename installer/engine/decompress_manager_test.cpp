/*
 * Tests the payload reader end to end: the fixture builds a real payload file, a test may patch
 * its bytes, and a DecompressManager then loads it through init and is asked for files. Intact
 * payloads are checked against the source bytes, in plain and solid form and on several thread
 * counts. Damaged ones are checked for the exact location, code and message of the error. The
 * offsets patched here are relative to the payload's start, so the padding before the payload has
 * to be added to each. The closing test drives the spill file directly.
 */
#include "engine/decompress_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "engine/decompress_helpers.h"
#include "engine/md5.h"
#include "engine/payload_test_support.h"
#include "engine/section_bytes.h"
#include "engine/solid_decompressor.h"

namespace {

using payload_test::Bytes;
using payload_test::CollectSink;
using payload_test::duplicate;
using payload_test::getLe32;
using payload_test::getLe64;
using payload_test::putLe32;
using payload_test::putLe64;
using payload_test::random;
using payload_test::sourceBytes;
using payload_test::zeros;
using DM = DecompressManager;
constexpr uint32_t kAll = DM::LoadArchive | DM::LoadDescription | DM::LoadInstallations;

// The whole chain of an error as one string, its links joined by " | ", so a comparison covers the
// wrapping error and its cause together. The tests that want one link alone use first(), code()
// and message() instead.
std::string text(const ZUtils::ErrorCode& e) {
  return ZUtils::ErrorCode::getText(e).text();
}

// Passes three numbers whatever the format uses, since printf ignores surplus arguments. A result
// longer than 511 characters would be cut, so expected messages have to stay below that.
std::string format(const char* f, long long a = 0, long long b = 0, long long c = 0) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, f, a, b, c);
  return buffer;
}

// A description with the install description alone, a solid archive of four stripes.
mkpayload::PayloadContents standardContents() {
  mkpayload::PayloadContents contents;
  contents.description = {random("install.xml", 1500)};
  contents.archive = {random("a", 70000), zeros("b", 300000), random("c", 5000)};
  contents.solidStripes = 4;
  // Has to stay equal to P below: the malformed rows patch at P plus a field offset, and init is
  // given P as the payload's position.
  contents.pad = 100;
  return contents;
}

class DecompressManagerTest : public payload_test::PayloadFiles {};

TEST_F(DecompressManagerTest, EveryFormGivesBackTheSourceBytes) {
  // Zero stripes builds a plain archive, any other number a solid one. Four stripes run once on
  // the calling thread and once on three threads, so the same section is unpacked both ways. Seven
  // stripes on two threads leaves more stripes than workers.
  const struct {
    int stripes;
    int threads;
  } forms[] = {{0, 0}, {1, 1}, {4, 1}, {4, 3}, {7, 2}};
  for (const auto& form : forms) {
    SCOPED_TRACE("stripes " + std::to_string(form.stripes) + ", threads " + std::to_string(form.threads));
    mkpayload::PayloadContents contents;
    contents.description = {random("install.xml", 1500)};
    // The sizes cover a stripe boundary falling inside an entry, data that shrinks to almost
    // nothing, an empty file and a file of one byte. The last entry has no data of its own and
    // names "a".
    contents.archive = {random("a", 70000), zeros("b", 300000), zeros("empty", 0), random("c", 1),
                    duplicate("d", "a")};
    contents.solidStripes = form.stripes;
    contents.pad = 4096;
    std::string path = build(contents);
    DM reader;
    reader.setThreadCount(form.threads);
    // The offset equals the pad, so this also checks that positions inside the payload are taken
    // from its start and not from the file's.
    ZUtils::ErrorCode e = reader.init(path.c_str(), 4096, kAll);
    ASSERT_TRUE(e.ok()) << text(e);
    // 15 is all four state bits together: header 1, description 2, archive 4 and installations 8.
    // The installations bit is set although nothing is embedded here.
    EXPECT_EQ(reader.state(), 15u);
    EXPECT_EQ(reader.archive.solid, form.stripes > 0 ? 1 : 0);
    EXPECT_EQ(reader.archive.stripeCount, form.stripes);
    EXPECT_EQ(spillFiles(), 0);  // unlinked while open
    // A solid archive holds one open file without a name for as long as it is loaded. A plain one
    // is inflated from the payload file and needs none.
    EXPECT_EQ(openUnnamedSpillFiles(), form.stripes > 0 ? 1 : 0);
    std::vector<mkpayload::Entry> all = contents.archive;
    // The description's file joins the list, so the section held in memory goes through the same
    // checks as the archive.
    all.push_back(contents.description[0]);
    for (const mkpayload::Entry& entry : all) {
      // Both kinds are checked after the loop: a duplicate carries no data to compare, and the
      // result for an empty file depends on the form of the archive.
      if (entry.duplicate || entry.alias == "empty") continue;
      SCOPED_TRACE(entry.alias);
      Bytes expected = sourceBytes(entry);
      int64_t size = -1;
      char* data = nullptr;
      EntryRecord record;
      ASSERT_TRUE(reader.decompressFile(entry.alias.c_str(), size, data, &record).ok());
      ASSERT_EQ(size, static_cast<int64_t>(expected.size()));
      EXPECT_EQ(Bytes(data, data + size), expected);
      // The block is one byte longer than size says, and that extra byte is zero. Callers that
      // parse the file as text rely on it.
      EXPECT_EQ(data[size], 0);  // usable as a C string
      ZUtils::heapFree(data);
      EXPECT_STREQ(record.header.alias, entry.alias.c_str());
      CollectSink sink;
      uint8_t digest[16], computed[16];
      // The streamed path has to give the same bytes as the heap block. The digest copied out is
      // the one stored in the entry, so comparing it with a fresh MD5 of the source also checks
      // what the payload records.
      ASSERT_TRUE(reader.extractTo(entry.alias.c_str(), sink, digest).ok());
      EXPECT_EQ(sink.bytes, expected);
      md5(expected.data(), static_cast<uint32_t>(expected.size()), computed);
      EXPECT_EQ(Bytes(digest, digest + 16), Bytes(computed, computed + 16));
    }
    // The duplicate is the entry it names.
    FileData dup;
    ASSERT_TRUE(reader.extractFile("d", dup, nullptr).ok());
    EXPECT_EQ(Bytes(dup.data, dup.data + dup.size), sourceBytes(contents.archive[0]));
    // An empty file is one zlib stream in a plain section, no bytes at all in a solid one.
    FileData empty;
    ZUtils::ErrorCode emptyResult = reader.extractFile("empty", empty, nullptr);
    // The two forms differ for the caller: a plain section succeeds with size 0 and a block
    // holding just the terminator, while a solid one returns code 2, which is not ok(). Code that
    // extracts files which may be empty has to handle both.
    if (form.stripes == 0) {
      EXPECT_TRUE(emptyResult.ok());
      EXPECT_EQ(empty.size, 0);
      EXPECT_EQ(empty.data[0], 0);
    } else {
      EXPECT_EQ(text(emptyResult),
                "[DecompressManager::decompressFile] 2: Decompressed file is empty. (size: 0)");
    }
    // Closing drops the sections and the spill file but keeps the header bit, so a later init can
    // load sections again without reading the header anew.
    reader.close();
    EXPECT_EQ(spillFiles(), 0);
    EXPECT_EQ(reader.state(), DM::kHeaderRead);
    EXPECT_FALSE(reader.hasFile("a"));
  }
}

// Fields 0 and 1 of a stripe are the offset and size of its unpacked range, 2 and 3 those of its
// stored stream. Several malformed rows depend on both ranges touching without a gap: moving one
// boundary by a single byte is then enough to make an overlap or a hole.
TEST_F(DecompressManagerTest, CanonicalStripesTouchEndToStart) {
  build(standardContents());
  Bytes b = read();
  for (int i = 0; i + 1 < 4; ++i) {
    EXPECT_EQ(getLe64(b, stripeField(i, 2)) + getLe64(b, stripeField(i, 3)),
              getLe64(b, stripeField(i + 1, 2)));
    EXPECT_EQ(getLe64(b, stripeField(i, 0)) + getLe64(b, stripeField(i, 1)),
              getLe64(b, stripeField(i + 1, 0)));
  }
}

// What a row needs to compute its patch and its expected message. It holds references, so the
// bytes and the fixture must outlive it. Values come from the unpatched bytes, which lets a row
// write one field and still read the old value of another.
struct Ctx {
  const Bytes& original;
  const payload_test::PayloadFiles& files;
  uint64_t size() const { return original.size(); }
  // The position of a stripe's field in the file, while stripe() gives the value stored there. The
  // stored offsets themselves count from the start of the archive section.
  uint64_t files_stripe(int i, int field) const { return files.stripeField(i, field); }
  uint64_t stripe(int i, int field) const { return getLe64(original, files_stripe(i, field)); }
  uint64_t descriptionSize() const { return files.layout.descriptionSize; }
  uint64_t archiveSize() const { return files.layout.archiveSize; }
};

// One malformed payload: the standard one, its manifest or its bytes changed.
struct Malformed {
  const char* name;
  // Changes the manifest before the payload is built, for faults the builder has to lay out
  // itself. patch changes the finished bytes. Either may be null.
  std::function<void(mkpayload::PayloadContents&)> contents;
  std::function<void(Bytes&, const Ctx&)> patch;
  // Limits what init loads, so that the part under test is the one that fails and not another part
  // reached earlier.
  uint32_t what;
  const char* where;
  int code;
  // A function and not a plain string, since many messages quote sizes known only after the build.
  std::function<std::string(const Ctx&)> message;
};

class MalformedPayloads : public payload_test::PayloadFiles {};

// Equals the pad of standardContents. Fields patched relative to P are those of the payload
// header.
constexpr uint64_t P = 100;  // the standard payload's offset
// The header is 72 bytes long, so the first entry of the description begins here: its tag at D,
// the unpacked size at D + 4, the stored size at D + 12 and its data at D + 616.
constexpr uint64_t D = P + 72;
std::string fixed(const char* text) {
  return text;
}

// Each row makes one fault in an otherwise good payload and expects an exact error from the check
// that owns it. Where a fault would trip an earlier check too, the row adjusts neighbouring fields
// to keep that check satisfied.
TEST_F(MalformedPayloads, EachFaultHasItsCodeAndMessage) {
  const uint32_t description = DM::LoadDescription, archive = DM::LoadArchive,
                 installations = DM::LoadInstallations;
  // The archive follows the description directly. In a solid one the kind is at + 8, the stripe
  // count at + 16 and the stripe table at + 20, with 32 bytes for each stripe.
  const auto archiveAt = [](const Ctx& c) { return D + c.descriptionSize(); };
  // A header whose kind or stripe count is not accepted does not fail as a solid one. The section
  // is taken for a plain one, and its first bytes are then refused as an entry tag, which is why
  // the rows for kind 99 and for 0 and 257 stripes expect the version error of
  // readCompressHeaders.
  const std::vector<Malformed> rows = {
      {"control value changed", nullptr, [](Bytes& b, const Ctx&) { b[P + 4] ^= 1; }, kAll,
       "DecompressManager::init", -3,
       [](const Ctx&) { return fixed("Binary header control values mismatch!"); }},
      {"installations header offset at the file's end", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, P + 48, c.size() - P); }, installations,
       "DecompressManager::init", -4,
       [](const Ctx& c) {
         // The field is relative to the payload, but the message gives the absolute position: size
         // - P stored at P becomes size. A position equal to the file size is already refused, as
         // no byte is left to read there.
         return format("The supplied installations header offset %lld is bigger than the file size %lld!",
                       c.size(), c.size());
       }},
      {"archive before the file's start", nullptr,
       [](Bytes& b, const Ctx&) {
         // With a description size of -200 the archive would start at 100 + 72 - 200 = -28, a
         // position no seek can reach. The size field is read as signed, which is what makes this
         // case possible.
         putLe32(b, P + 32, 0);
         putLe32(b, P + 40, static_cast<uint32_t>(-200));
       },
       archive, "DecompressManager::decompressBlob", -6,
       [](const Ctx&) { return fixed("Failed to seek in compressed stream."); }},
      {"entry count 0", nullptr, [](Bytes& b, const Ctx&) { putLe32(b, P + 44, 0); }, description,
       "DecompressHelpers::decompressBlob", 2,
       [](const Ctx& c) {
         // A count of 0 is refused before anything is read, and with the positive code 2, unlike
         // the negative codes of the damaged data around it.
         return format("Invalid size specification for data blob reading (cs: %lld, cnt: %d)!",
                       c.descriptionSize(), 0);
       }},
      {"description past the file's end", nullptr,
       [](Bytes& b, const Ctx& c) { putLe32(b, P + 40, static_cast<uint32_t>(c.size())); }, description,
       "DecompressHelpers::decompressBlob", -3,
       [](const Ctx&) { return fixed("Error in stream reading: -1"); }},
      {"archive past the file's end", nullptr, [](Bytes& b, const Ctx& c) { putLe64(b, P + 20, c.size()); },
       archive, "DecompressHelpers::decompressBlob", -3,
       [](const Ctx&) { return fixed("Error in stream reading: -1"); }},
      {"cut end record", nullptr,
       [](Bytes& b, const Ctx& c) { putLe32(b, P + 40, static_cast<uint32_t>(c.descriptionSize() - 10)); },
       description, "DecompressHelpers::readCompressHeaders", -4,
       [](const Ctx& c) {
         // The description closes with an end record of 616 bytes. With 10 bytes cut off, just 606
         // remain at its offset, so the walk over the entries stops there instead of reading
         // beyond the buffer.
         return format("Buffer overflow (size: %lld, offset: %lld)!", c.descriptionSize() - 10,
                       c.descriptionSize() - 616);
       }},
      {"unknown tag", nullptr, [](Bytes& b, const Ctx&) { putLe32(b, D, 0x63280021); }, description,
       "DecompressHelpers::readCompressHeaders", -2,
       [](const Ctx&) { return fixed("Encountered invalid compressed file version!"); }},
      {"negative stored size", nullptr,
       [](Bytes& b, const Ctx&) { putLe64(b, D + 12, static_cast<uint64_t>(-616)); }, description,
       "DecompressHelpers::readCompressHeaders", -4,
       [](const Ctx& c) {
         // The next entry is found at offset + 616 + stored size. A stored size of -616 leads back
         // to 0, the entry just read, and the walk would go round for ever if a step that does not
         // advance were accepted. The offset in the message is that computed next position.
         return format("Buffer overflow (size: %lld, offset: %lld)!", c.descriptionSize(), 0);
       }},
      {"entry past its section", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, D + 12, c.descriptionSize()); }, description,
       "DecompressHelpers::readCompressHeaders", -4,
       [](const Ctx& c) {
         // Here the step goes too far: the header's 616 bytes and a stored size as large as the
         // whole section end 616 bytes behind it. As above, the message names where the next entry
         // would begin.
         return format("Buffer overflow (size: %lld, offset: %lld)!", c.descriptionSize(),
                       616 + c.descriptionSize());
       }},
      {"entry claiming more than deflate reaches", nullptr,
       [](Bytes& b, const Ctx&) { putLe64(b, D + 4, getLe64(b, D + 12) * 1032 + 65); }, description,
       "DecompressHelpers::readCompressHeaders", -4,
       [](const Ctx& c) {
         // Deflate cannot expand data by more than about 1032 to 1, so a larger claim can be
         // refused before memory is set aside for it. The patch asks for 65 bytes more than 1032
         // times the stored size, to pass the small allowance on top of the ratio.
         uint64_t stored = getLe64(c.original, D + 12);
         return format(
             "Entry claims more than its stored data can unpack to (unpacked: %lld, stored: %lld, "
             "offset: %lld)!",
             stored * 1032 + 65, stored, 0);
       }},
      {"solid entry whose sizes differ",
       [](mkpayload::PayloadContents& s) { s.archive[0].unpackedField = 70001; }, nullptr, archive,
       "DecompressHelpers::readCompressHeaders", -4,
       [](const Ctx&) {
         // Entries of a solid section lie uncompressed inside the unpacked stripes, so both sizes
         // of an entry must agree. The manifest claims 70001 bytes for the 70000 of "a".
         return fixed(
             "Entry size differs from its stored size in a solid section (unpacked: 70001, stored: 70000, "
             "offset: 0)!");
       }},
      {"kind 99 is a plain section", nullptr,
       [archiveAt](Bytes& b, const Ctx& c) { putLe32(b, archiveAt(c) + 8, 99); }, archive,
       "DecompressHelpers::readCompressHeaders", -2,
       [](const Ctx&) { return fixed("Encountered invalid compressed file version!"); }},
      {"stripe count 0 is a plain section", nullptr,
       [archiveAt](Bytes& b, const Ctx& c) { putLe32(b, archiveAt(c) + 16, 0); }, archive,
       "DecompressHelpers::readCompressHeaders", -2,
       [](const Ctx&) { return fixed("Encountered invalid compressed file version!"); }},
      {"stripe count 257 is a plain section", nullptr,
       [archiveAt](Bytes& b, const Ctx& c) { putLe32(b, archiveAt(c) + 16, 257); }, archive,
       "DecompressHelpers::readCompressHeaders", -2,
       [](const Ctx&) { return fixed("Encountered invalid compressed file version!"); }},
      {"cut stripe table", nullptr, [](Bytes& b, const Ctx&) { putLe64(b, P + 20, 20 + 32 * 4 - 1); },
       archive, "ZlibSolidDecompressor::decompressData", -11,
       [](const Ctx&) { return fixed("Could not read the thread number info!"); }},
      {"stream inside the table", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, c.files_stripe(0, 2), 147); }, archive,
       "StripedSolidDecompressor::stripedDecompressData", -22,
       [](const Ctx&) {
         // The solid header and the table of four stripes take 20 + 4 * 32 = 148 bytes, so a
         // stream at 147 would start in the table's last byte. The row before this one uses the
         // same sum: a section of 147 bytes cuts the table short.
         return fixed("Compressed offset is less than total header size (corrupted header - 0)");
       }},
      {"negative unpacked offset", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, c.files_stripe(0, 0), static_cast<uint64_t>(-1)); }, archive,
       "StripedSolidDecompressor::stripedDecompressData", -23,
       [](const Ctx&) { return fixed("Uncompressed offset is negative (corrupted header - 0)"); }},
      {"stored ranges sharing a byte", nullptr,
       [](Bytes& b, const Ctx& c) {
         // The stream's start moves back by one byte and its size grows by one, so its end stays
         // where it was. The overlap with stripe 0 is then the one thing wrong, and the message
         // names both stripes.
         putLe64(b, c.files_stripe(1, 2), c.stripe(1, 2) - 1);
         putLe64(b, c.files_stripe(1, 3), c.stripe(1, 3) + 1);
       },
       archive, "StripedSolidDecompressor::stripedDecompressData", -24,
       [](const Ctx&) { return fixed("Overlapping offset/size ranges (corrupted header - 0 1)"); }},
      {"unpacked ranges sharing a byte", nullptr,
       [](Bytes& b, const Ctx& c) {
         // The same shift on the unpacked side, between stripes 1 and 2. Both pairs of ranges are
         // tested for overlap, and both report code -24.
         putLe64(b, c.files_stripe(2, 0), c.stripe(2, 0) - 1);
         putLe64(b, c.files_stripe(2, 1), c.stripe(2, 1) + 1);
       },
       archive, "StripedSolidDecompressor::stripedDecompressData", -24,
       [](const Ctx&) { return fixed("Overlapping offset/size ranges (corrupted header - 1 2)"); }},
      {"gap before the last stripe", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, c.files_stripe(3, 0), c.stripe(3, 0) + 1); }, archive,
       "StripedSolidDecompressor::stripedDecompressData", -25,
       [](const Ctx& c) {
         // Just the offset moves, so the last stripe now ends one byte later while the sizes add
         // up to the same sum as before. That sum differs from the furthest end by one, which
         // shows that a byte of the output would never be written.
         long long end = static_cast<long long>(c.stripe(3, 0) + c.stripe(3, 1));
         return format(
             "Accounted size (%lld) differs from uncompressed size (%lld) as reporterd (corrupted header)",
             end, end + 1);
       }},
      {"stream beyond the section", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, c.files_stripe(3, 2), c.archiveSize() + 10); }, archive,
       "StripedSolidDecompressor::stripedDecompressData", -27,
       [](const Ctx& c) {
         // The offset in the message is a distance, not a position. After stripe 2 the reader
         // stands where stripe 3 used to begin, because the streams touch, and the seek goes on
         // from there.
         return format("Decompressor (chunk %d): Seeking compressed offset failed (Error: %d) : (off: %lld)",
                       3, -12, c.archiveSize() + 10 - c.stripe(3, 2));
       }},
      {"stream running out of the section", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, c.files_stripe(3, 3), c.stripe(3, 3) + 5); }, archive,
       "StripedSolidDecompressor::stripedDecompressData", -28,
       [](const Ctx& c) {
         // Stripe 3 is the last stream of the section, so asking for 5 bytes more gives a short
         // read. The message carries the size asked for and the bytes that were really there,
         // which takes a fourth value and therefore its own buffer.
         char m[256];
         std::snprintf(
             m, sizeof m,
             "Decompressor (chunk 3): Reading compressed data failed (Error: -11) : (off: %llu, size: %llu, "
             "read: %llu)",
             static_cast<unsigned long long>(c.stripe(3, 2)),
             static_cast<unsigned long long>(c.stripe(3, 3) + 5),
             static_cast<unsigned long long>(c.stripe(3, 3)));
         return std::string(m);
       }},
      {"stripe inflating to more than its size", nullptr,
       [](Bytes& b, const Ctx& c) {
         // The boundary between stripes 0 and 1 moves down by one byte. The unpacked ranges still
         // touch and their sum is unchanged, so the header checks pass and the fault shows up
         // while inflating.
         putLe64(b, c.files_stripe(0, 1), c.stripe(0, 1) - 1);
         putLe64(b, c.files_stripe(1, 0), c.stripe(1, 0) - 1);
         putLe64(b, c.files_stripe(1, 1), c.stripe(1, 1) + 1);
       },
       archive, "StripedSolidDecompressor::stripedDecompressData", -29,
       [](const Ctx& c) {
         // Stripe 0 still inflates to its old size, one byte more than its range now holds. Zlib
         // fills the range and reports -5, so the bytes produced equal the claimed size and do not
         // exceed it.
         return format(
             "Decompressor (chunk 0): Decompressing %lld compressed bytes failed (Error: -5) : output buffer "
             "is not big enough (produced: %lld of %lld)",
             c.stripe(0, 3), c.stripe(0, 1) - 1, c.stripe(0, 1) - 1);
       }},
      {"stripe inflating to less than its size", nullptr,
       [](Bytes& b, const Ctx& c) {
         // The opposite shift: the boundary moves up, and stripe 1 gives up the byte that stripe 0
         // claims.
         putLe64(b, c.files_stripe(0, 1), c.stripe(0, 1) + 1);
         putLe64(b, c.files_stripe(1, 0), c.stripe(1, 0) + 1);
         putLe64(b, c.files_stripe(1, 1), c.stripe(1, 1) - 1);
       },
       archive, "StripedSolidDecompressor::stripedDecompressData", -29,
       [](const Ctx& c) {
         // The stream ends properly one byte before its range is full. Zlib has no error to
         // report, hence code 0 with "unknown error", but a short stripe has to fail all the same,
         // or the output would keep a byte nobody wrote.
         return format(
             "Decompressor (chunk 0): Decompressing %lld compressed bytes failed (Error: 0) : unknown error "
             "(produced: %lld of %lld)",
             c.stripe(0, 3), c.stripe(0, 1), c.stripe(0, 1) + 1);
       }},
      {"damaged stripe stream", nullptr,
       [archiveAt](Bytes& b, const Ctx& c) { b[archiveAt(c) + c.stripe(2, 2) + c.stripe(2, 3) - 1] ^= 0x40; },
       archive, "StripedSolidDecompressor::stripedDecompressData", -29,
       [](const Ctx& c) {
         // The flipped bit is in the last byte of the stream, which belongs to zlib's check value.
         // All data has been produced by then, so the produced count is complete and the check
         // alone reveals the damage.
         return format(
             "Decompressor (chunk 2): Decompressing %lld compressed bytes failed (Error: -3) : corrupted "
             "compressed data (produced: %lld of %lld)",
             c.stripe(2, 3), c.stripe(2, 1), c.stripe(2, 1));
       }},
      {"stripe claiming a gigabyte", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, c.files_stripe(3, 1), c.stripe(3, 1) + (1ull << 30)); },
       archive, "StripedSolidDecompressor::stripedDecompressData", -29,
       [](const Ctx& c) {
         // The last stripe is chosen because a larger size there causes neither an overlap nor a
         // gap. The claim is refused by the ratio of stored to unpacked bytes, before the stream
         // is inflated.
         return format(
             "Decompressor (chunk 3): %lld compressed bytes cannot unpack to %lld bytes (Error: -3) : "
             "corrupted compressed data",
             c.stripe(3, 3), c.stripe(3, 1) + (1ull << 30));
       }},
      {"installations count beyond the blob", nullptr,
       [](Bytes& b, const Ctx& c) {
         // The standard payload embeds nothing. A count of 1 makes the reader look for a record in
         // an empty blob.
         putLe32(b, c.files.layout.payloadOffset + c.files.layout.installationsOffset, 1);
       },
       installations, "DecompressManager::extractInstallations", -3,
       [](const Ctx&) { return fixed("Unexpected end of data in installations blob"); }},
      {"embedded data past the blob",
       [](mkpayload::PayloadContents& s) {
         // The path stays empty here and is filled in by the loop below, which knows where the
         // fixture put the nested payload.
         s.embedded = {{"inner", ""}};
       },
       [](Bytes& b, const Ctx& c) {
         // The installations header takes 44 bytes, and the first record keeps the size of its
         // embedded data at offset 560. One byte more than the real size points just behind the
         // blob, as this is the only record.
         uint64_t sizeField = c.files.layout.payloadOffset + c.files.layout.installationsOffset + 44 + 560;
         putLe64(b, sizeField, getLe64(b, sizeField) + 1);
       },
       installations, "DecompressManager::extractInstallations", -3,
       [](const Ctx&) { return fixed("Unexpected end of data in installations blob"); }},
      {"installations header cut", nullptr,
       [](Bytes& b, const Ctx& c) { putLe64(b, P + 48, c.size() - P - 10); }, installations,
       "DecompressManager::extractInstallations", -6,
       [](const Ctx&) { return fixed("Failed to read in stream."); }},
      {"installations blob past the file's end", nullptr,
       [](Bytes& b, const Ctx& c) {
         // The header starts with the count, followed at + 4 by the size of the blob. A blob as
         // large as the whole file cannot fit behind a header that lies inside it.
         uint64_t at = c.files.layout.payloadOffset + c.files.layout.installationsOffset;
         putLe32(b, at, 1);
         putLe64(b, at + 4, c.size());
       },
       installations, "DecompressManager::extractInstallations", -3,
       [](const Ctx&) { return fixed("Error in stream reading: -1"); }},
      {"negative installations blob", nullptr,
       [](Bytes& b, const Ctx& c) {
         // Both fields are set again, this time with a size of -1. It has to be caught before the
         // allocation, where it would turn into a huge unsigned number.
         uint64_t at = c.files.layout.payloadOffset + c.files.layout.installationsOffset;
         putLe32(b, at, 1);
         putLe64(b, at + 4, static_cast<uint64_t>(-1));
       },
       installations, "DecompressManager::extractInstallations", -5,
       [](const Ctx&) {
         return fixed(
             "Failed to allocate memory for the installations binary blob (size: -1, message: negative "
             "size)");
       }},
  };
  // The nested payload of the embedding row.
  mkpayload::PayloadContents inner;
  inner.trailer = mkpayload::Trailer::None;
  // Built before the loop, so that the last build ahead of each Ctx is the row's own payload and
  // layout describes that one.
  build(inner, "inner.bin");
  for (const Malformed& row : rows) {
    SCOPED_TRACE(row.name);
    mkpayload::PayloadContents contents = standardContents();
    if (row.contents) row.contents(contents);
    for (mkpayload::Embedded& e : contents.embedded) e.path = host("inner.bin");
    std::string path = build(contents);
    // Kept apart from the patched copy, since the expected message is worked out from the original
    // values after the patch has been applied.
    const Bytes original = read();
    Ctx ctx{original, *this};
    Bytes patched = original;
    if (row.patch) row.patch(patched, ctx);
    write(patched);
    DM reader;
    ZUtils::ErrorCode e = reader.init(path.c_str(), static_cast<int64_t>(P), row.what);
    // A payload that loads in spite of its fault ends the test here, because the checks below read
    // the first link of the error.
    ASSERT_FALSE(e.ok());
    EXPECT_STREQ(e.first()->where, row.where);
    EXPECT_EQ(e.code(), row.code);
    EXPECT_EQ(std::string(e.message()), row.message(ctx)) << text(e);
    // A failing init must not leave a spill file behind, including the rows that fail after
    // unpacking has begun.
    EXPECT_EQ(spillFiles(), 0);
    // Records read before the fault must not remain in the table, where a look-up could find them
    // without a complete blob behind them.
    if (row.what == installations) {
      EXPECT_EQ(reader.installations.count(), 0);
    }
  }
}

TEST_F(MalformedPayloads, FileAndOffsetFailures) {
  build(standardContents());
  DM fresh;
  // A null path and a negative offset mean "keep the earlier file", but a new reader has none, so
  // this is an error of its own.
  ZUtils::ErrorCode e = fresh.init(nullptr, -1, kAll);
  EXPECT_EQ(
      text(e),
      "[DecompressManager::init] -1: The decompression manager was not initialized properly! (offset: -1)");
  e = fresh.init("C:\\missing.bin", 0, kAll);
  EXPECT_EQ(e.code(), -6);
  EXPECT_EQ(std::string(e.message()), "Failed reading input file: C:\\missing.bin");
  // The error of the file layer is kept as the cause, so the chain still tells why the file could
  // not be opened.
  EXPECT_NE(e.first()->cause, nullptr);
  const long long size = static_cast<long long>(read().size());
  // The header needs 72 bytes, and from size - 71 just 71 are left. The offset itself lies inside
  // the file, but the header does not fit behind it.
  e = fresh.init("C:\\payload.bin", size - 71, kAll);
  EXPECT_EQ(std::string(e.message()),
            format("The supplied file offset %lld is bigger than the file size %lld!", size - 71, size));
  EXPECT_EQ(e.code(), -4);
  // The kept file name and offset are used when none is given.
  EXPECT_EQ(fresh.init("", -5, kAll).code(), -4);
  // The same reader succeeds after four failures: a failed init leaves no state that blocks a good
  // one.
  EXPECT_TRUE(fresh.init("C:\\payload.bin", static_cast<int64_t>(P), kAll).ok());
}

TEST_F(MalformedPayloads, ExtractionFailures) {
  mkpayload::PayloadContents contents = standardContents();
  contents.archive.push_back(zeros("empty", 0));
  // Two duplicates that name each other. Following them has to end when an alias comes up again,
  // and both then count as not found.
  contents.archive.push_back(duplicate("loop1", "loop2"));
  contents.archive.push_back(duplicate("loop2", "loop1"));
  contents.archive.push_back(duplicate("alias of a", "a"));
  std::string path = build(contents);
  DM reader;
  ASSERT_TRUE(reader.init(path.c_str(), static_cast<int64_t>(P), kAll).ok());
  int64_t size = 0;
  char* data = nullptr;
  FileData file;
  EntryRecord record;
  InstallationRecord installation;
  const uint8_t* installationData = nullptr;
  // The calls all run while the array is being filled, in the order written, and share size, data
  // and file. The comparison comes afterwards. The archive has 7 entries, so index 7 is the first
  // one out of range and index 6 is "alias of a". By index a duplicate is reported as such with
  // code 1, while by alias it is followed to its target.
  const struct {
    ZUtils::ErrorCode result;
    const char* text;
  } cases[] = {
      {reader.decompressFile("", size, data, nullptr),
       "[DecompressManager::decompressFile] 2: Empty alias for decompressing file!"},
      {reader.decompressFile("zz", size, data, nullptr),
       "[DecompressManager::decompressFile] -7: Could not find requested alias in compressed binary (zz)!"},
      {reader.extractFile("A", file, nullptr),
       "[DecompressManager::decompressFile] -7: Could not find requested alias in compressed binary (A)!"},
      {reader.extractFile("loop1", file, nullptr),
       "[DecompressManager::decompressFile] -7: Could not find requested alias in compressed binary "
       "(loop1)!"},
      {reader.decompressFile(reader.archive, -1, size, data, nullptr),
       "[DecompressManager::decompressFile] -4: Invalid input parameters for file decompression (file index: "
       "-1)."},
      {reader.decompressFile(reader.archive, reader.archive.entries.count(), size, data, nullptr),
       "[DecompressManager::decompressFile] -4: Invalid input parameters for file decompression (file index: "
       "7)."},
      {reader.decompressFile(reader.archive, 6, size, data, nullptr),
       "[DecompressManager::decompressFile] 1: Decompressed file is a duplicate. (flags: 2)"},
      {reader.extractFile("empty", file, nullptr),
       "[DecompressManager::decompressFile] 2: Decompressed file is empty. (size: 0)"},
      {reader.getFileInfo("", record),
       "[DecompressManager::getFileInfo] 2: Empty alias for getting file info!"},
      {reader.getFileInfo("zz", record),
       "[DecompressManager::getFileInfo] -7: Could not find alias for file info (zz)!"},
      {reader.extractInstallationFile("", size, installationData, installation),
       "[DecompressManager::extractInstallationFile] 2: Empty alias for extracting file!"},
      {reader.extractInstallationFile("zz", size, installationData, installation),
       "[DecompressManager::extractInstallationFile] -7: Could not find requested installation alias (zz)!"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.result), c.text);
  // None of the failing calls may have left a block behind, as the test frees nothing.
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(reader.hasFile("loop2"));
  EXPECT_TRUE(reader.getFileInfo("alias of a", record).ok());
  // The record returned is that of the entry with the data, so its alias is "a" and not the name
  // that was asked for.
  EXPECT_STREQ(record.header.alias, "a");

  ZE::Table<EntryRecord> table;
  EXPECT_EQ(text(DecompressHelpers::readCompressHeaders(nullptr, 10, table)),
            "[DecompressHelpers::readCompressHeaders] -1: No supplied data buffer!");
  uint64_t length = 10;
  uint8_t out[10];
  EXPECT_EQ(text(DecompressHelpers::zlibDecompress(out, length, nullptr, 5)),
            "[DecompressHelpers::zlibDecompress] -1: Invalid input parameters for zlib decompression!");
}

// Two checks no payload can reach, since the factory refuses such sections.
TEST(ZlibSolidDecompressorHeader, ShortAndInvalidHeaders) {
  uint8_t bytes[40] = "SolidHD";
  // 10 bytes are fewer than the 20 of a solid header, so the read fails before any field is
  // examined.
  MemorySection shortSection(bytes, 10, false);
  ZlibSolidDecompressor kind;
  ZUtils::ErrorCode e;
  SectionBytes* unpacked = nullptr;
  kind.decompressData(e, shortSection, UnpackPlace{}, unpacked);
  EXPECT_EQ(text(e),
            "[ZlibSolidDecompressor::decompressData] -11: Could not read the zlib compression header!");
  payload_test::Bytes header(bytes, bytes + 40);
  // The fields are written by hand: kind at 8, version at 12, stripe count at 16. The version is
  // one above the value accepted further down, and everything else is valid.
  putLe32(header, 8, 100);
  putLe32(header, 12, 0x20121112);
  putLe32(header, 16, 1);
  MemorySection wrongVersion(header.data(), 40, false);
  kind.decompressData(e, wrongVersion, UnpackPlace{}, unpacked);
  EXPECT_EQ(text(e), "[ZlibSolidDecompressor::decompressData] -21: Invalid zlib compression header!");
  // The factory looks at the same version and returns null, which makes the caller treat the
  // section as plain.
  EXPECT_EQ(SolidDecompressor::create(header.data(), 40), nullptr);
  putLe32(header, 12, 0x20121111);
  // One stripe would need 20 + 32 = 52 bytes, yet 40 are enough here: the factory judges the
  // header alone and leaves the table to decompressData. The object returned belongs to the
  // caller.
  SolidDecompressor* made = SolidDecompressor::create(header.data(), 40);
  EXPECT_NE(made, nullptr);
  delete made;
  EXPECT_EQ(SolidDecompressor::create(header.data(), 19), nullptr);  // shorter than a header
  // Both failing calls must leave the output pointer as it was, since the caller would otherwise
  // own a section it does not know of.
  EXPECT_EQ(unpacked, nullptr);
}

TEST_F(DecompressManagerTest, SpillFailureIsCode26AndLeavesNothing) {
  std::string path = build(standardContents());
  // The folder disappears after the build and before init, so that creating the spill file is the
  // step that fails.
  std::filesystem::remove_all(tempFolderHost());
  DM reader;
  ZUtils::ErrorCode e = reader.init(path.c_str(), static_cast<int64_t>(P), kAll);
  ASSERT_NE(e.first(), nullptr) << "the spill folder was made again before the spill";
  EXPECT_STREQ(e.first()->where, "StripedSolidDecompressor::stripedDecompressData");
  EXPECT_EQ(e.code(), -26);
  EXPECT_EQ(
      std::string(e.message()).rfind("Failed to allocate memory for the uncompressed cabinet (size: ", 0), 0u)
      << e.message();
  // What loaded before the failure stays loaded.
  EXPECT_EQ(reader.state(), DM::kHeaderRead | DM::kDescriptionLoaded);
  EXPECT_TRUE(reader.hasFile("install.xml"));
  EXPECT_FALSE(reader.hasFile("a"));
}

TEST_F(DecompressManagerTest, LookUpOrder) {
  mkpayload::PayloadContents contents;
  contents.description = {random("install.xml", 100), random("both", 10)};
  // "both" also exists in the description with another size, and "twice" appears two times in the
  // archive. Every copy has its own size, so the size alone tells which entry a look-up chose.
  contents.archive = {random("a", 10), random("both", 20), random("twice", 30), random("twice", 40),
                  duplicate("link", "twice")};
  contents.solidStripes = 2;
  mkpayload::PayloadContents first, second;
  first.description = {random("first", 5)};
  second.description = {random("second", 6)};
  first.trailer = second.trailer = mkpayload::Trailer::None;
  build(first, "first.bin");
  build(second, "second.bin");
  contents.embedded = {
      {"nested", host("first.bin")}, {"nested", host("second.bin")}, {"other", host("second.bin")}};
  std::string path = build(contents);
  DM reader;
  // The offset is 0 because this payload is built without padding.
  ASSERT_TRUE(reader.init(path.c_str(), 0, kAll).ok());
  FileData file;
  // The description section is searched first.
  ASSERT_TRUE(reader.extractFile("both", file, nullptr).ok());
  EXPECT_EQ(file.size, 10);
  // Of two entries with one alias the later wins, for a duplicate too.
  ASSERT_TRUE(reader.extractFile("twice", file, nullptr).ok());
  EXPECT_EQ(file.size, 40);
  EntryRecord record;
  ASSERT_TRUE(reader.getFileInfo("link", record).ok());
  // "link" names an alias and not an index, so it leads to the later "twice" of 40 bytes just as a
  // direct look-up does.
  EXPECT_EQ(record.header.unpackedSize, 40);
  // Aliases are compared with their case, and an empty or null alias is simply absent and not an
  // error.
  EXPECT_FALSE(reader.hasFile("Twice"));
  EXPECT_FALSE(reader.hasFile(""));
  EXPECT_FALSE(reader.hasFile(nullptr));
  // Of two installations with one alias the first wins.
  int64_t size = 0;
  const uint8_t* data = nullptr;
  InstallationRecord installation;
  ASSERT_TRUE(reader.extractInstallationFile("nested", size, data, installation).ok());
  EXPECT_EQ(size, static_cast<int64_t>(std::filesystem::file_size(host("first.bin"))));
  // Embedded data is a whole payload of its own, so it opens with the number every payload header
  // starts with.
  EXPECT_EQ(payload_test::getLe32(Bytes(data, data + 4), 0), 0x321F72ABu);
  EXPECT_TRUE(reader.hasInstallation("other"));
  EXPECT_FALSE(reader.hasInstallation("Other"));
  // The nested payload is read at its own offset by a reader of its own.
  DM nested;
  // The record was copied out, so it still serves to compute the position. The nested reader opens
  // the same file at that position and knows nothing of the outer payload's files.
  ASSERT_TRUE(nested.init(path.c_str(), reader.nestedOffset(installation), kAll).ok());
  EXPECT_TRUE(nested.hasFile("first"));
  EXPECT_FALSE(nested.hasFile("install.xml"));
  // Closing releases the blob: no look-up reaches it afterwards.
  reader.close();
  EXPECT_FALSE(reader.hasInstallation("nested"));
  // data still points into the released blob here and must not be read. The call has to fail by
  // its look-up.
  EXPECT_EQ(reader.extractInstallationFile("nested", size, data, installation).code(), -7);
}

TEST_F(DecompressManagerTest, EmptyInstallationsBlockLoadsNothing) {
  std::string path = build(standardContents());
  DM reader;
  // A header with a count of 0 is a success, and the loaded bit is set, so a later init does not
  // try the block again.
  ASSERT_TRUE(reader.init(path.c_str(), static_cast<int64_t>(P), DM::LoadInstallations).ok());
  EXPECT_EQ(reader.state(), DM::kHeaderRead | DM::kInstallationsLoaded);
  EXPECT_EQ(reader.installationsHeader.count, 0);
  EXPECT_FALSE(reader.hasInstallation("x"));
}

TEST_F(DecompressManagerTest, WithoutTheDescriptionFlagEverythingAfterTheHeaderIsTheArchive) {
  std::string path = build(standardContents());
  Bytes b = read();
  // Both fields are cleared: without the flag there is no description to load, and with size 0 the
  // archive begins right behind the 72 bytes of the header.
  putLe32(b, P + 32, 0);  // layout flags
  putLe32(b, P + 40, 0);  // D
  write(b);
  DM reader;
  ASSERT_TRUE(reader.init(path.c_str(), static_cast<int64_t>(P), kAll).ok());
  EXPECT_EQ(reader.state() & DM::kDescriptionLoaded, 0u);
  // The plain description section is read as the archive, up to its end record.
  EXPECT_EQ(reader.archive.size, static_cast<int64_t>(b.size() - P - 72));
  EXPECT_EQ(reader.archive.solid, 0);
  ASSERT_EQ(reader.archive.entries.count(), 1);
  FileData file;
  ASSERT_TRUE(reader.extractFile("install.xml", file, nullptr).ok());
  EXPECT_EQ(Bytes(file.data, file.data + file.size), sourceBytes(random("install.xml", 1500)));
}

TEST_F(DecompressManagerTest, LoadsEachPartOnceAndANewFileReplacesTheOld) {
  mkpayload::PayloadContents a = standardContents(), b;
  b.description = {random("install.xml", 10)};
  b.archive = {random("only-in-b", 10)};
  std::string first = build(a, "a.bin"), second = build(b, "b.bin");
  DM reader;
  ASSERT_TRUE(reader.init(first.c_str(), static_cast<int64_t>(P), DM::LoadDescription).ok());
  EXPECT_EQ(reader.state(), DM::kHeaderRead | DM::kDescriptionLoaded);
  EXPECT_EQ(spillFiles(), 0);
  // A null path and a negative offset go on with the file already open. The description stays
  // loaded and the archive is added to it.
  ASSERT_TRUE(reader.init(nullptr, -1, DM::LoadArchive).ok());
  EXPECT_EQ(reader.state(), DM::kHeaderRead | DM::kDescriptionLoaded | DM::kArchiveLoaded);
  // Asks for everything again: just the installations are still to be loaded. A second unpacking
  // would show as a second unnamed file below.
  ASSERT_TRUE(reader.init(nullptr, -1, kAll).ok());
  EXPECT_EQ(spillFiles(), 0);
  EXPECT_EQ(openUnnamedSpillFiles(), 1);  // the archive was not unpacked again
  EXPECT_TRUE(reader.hasFile("c"));
  // A new file starts over, and no record of the old one survives into it.
  ASSERT_TRUE(reader.init(second.c_str(), 0, kAll).ok());
  EXPECT_EQ(spillFiles(), 0);
  EXPECT_FALSE(reader.hasFile("c"));
  EXPECT_TRUE(reader.hasFile("only-in-b"));
  EXPECT_EQ(reader.description.entries.count(), 1);
  // The header is read once: closing keeps it, and a later init reloads the rest.
  reader.close();
  ASSERT_TRUE(reader.init(nullptr, -1, DM::LoadArchive).ok());
  EXPECT_TRUE(reader.hasFile("only-in-b"));
  // The last init asked for the archive alone, so the description is not brought back with it.
  EXPECT_FALSE(reader.hasFile("install.xml"));
}

// The spill file has no name from its creation on: a run killed while it unpacks
// leaves nothing in the temporary folder.
TEST_F(DecompressManagerTest, SpillFileHasNoNameWhileInUse) {
  std::string path = build(standardContents());
  {
    DM reader;
    ASSERT_TRUE(reader.init(path.c_str(), static_cast<int64_t>(P), DM::LoadArchive).ok());
    EXPECT_EQ(spillFiles(), 0);
    EXPECT_EQ(openUnnamedSpillFiles(), 1);
    EXPECT_TRUE(reader.hasFile("a"));
  }
  EXPECT_EQ(spillFiles(), 0);
  EXPECT_EQ(openUnnamedSpillFiles(), 0);
}

// A plain entry inflated in memory goes through zlib's one-shot call; one streamed
// out of the payload file must fail in the same way on the same bytes.
TEST_F(DecompressManagerTest, DamagedPlainEntriesGiveTheOneShotCodes) {
  const struct {
    const char* name;
    int64_t unpackedField;                                   // -1: the true size
    std::function<void(Bytes&, uint64_t, uint64_t)> damage;  // stream start, stream length
    int code;                                                // 0: extracts whole
  } cases[] = {
      {"intact", -1, nullptr, 0},
      {"unpacked size 1024 short of the content", 3000 - 1024, nullptr, 0},
      {"unpacked size 1025 short", 3000 - 1025, nullptr, -5},
      {"unpacked size 0", 0, nullptr, -5},
      {"check value", -1, [](Bytes& b, uint64_t at, uint64_t n) { b[at + n - 1] ^= 1; }, -3},
      {"header", -1, [](Bytes& b, uint64_t at, uint64_t) { b[at] = 0x79; }, -3},
      {"preset dictionary", -1,
       [](Bytes& b, uint64_t at, uint64_t) {
         // 0x78BB is divisible by 31, so the header passes zlib's own test, but its dictionary bit
         // is set. The streaming inflate answers that with a request for the dictionary, while the
         // one-shot call gives -3, and both paths must end in -3.
         b[at] = 0x78;
         b[at + 1] = 0xBB;
       },
       -3},
      {"block type", -1, [](Bytes& b, uint64_t at, uint64_t) { b[at + 2] |= 0x06; }, -3},
  };
  // One content under two aliases: a file both entries are made from.
  const Bytes content = sourceBytes(random("x", 3000));
  write(content, "content.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mkpayload::PayloadContents contents;
    mkpayload::Entry entry = payload_test::fileEntry("x", mkpayload::Source::File, 0);
    entry.source.path = host("content.bin");
    // Only the claimed size changes, the stream stays that of the full 3000 bytes.
    if (c.unpackedField >= 0) entry.unpackedField = c.unpackedField;
    contents.description = {entry};
    entry.alias = "y";
    contents.archive = {entry};  // the same content under another alias
    std::string path = build(contents);
    Bytes b = read();
    // This payload has no padding, so the description starts at 72. Each section holds one entry,
    // with its stream 616 bytes in and the stream's length at + 12.
    const uint64_t descriptionEntry = 72, archiveEntry = 72 + layout.descriptionSize;
    if (c.damage) {
      // The same damage is done to both copies, so any difference in the results comes from the
      // path taken and not from the data.
      c.damage(b, descriptionEntry + 616, getLe64(b, descriptionEntry + 12));
      c.damage(b, archiveEntry + 616, getLe64(b, archiveEntry + 12));
      write(b);
    }
    DM reader;
    ASSERT_TRUE(reader.init(path.c_str(), 0, kAll).ok());
    // Guards the premise of the test: were the archive held in memory, both extractions would take
    // the same path and the comparison would prove nothing.
    ASSERT_EQ(reader.archive.data->memory(), nullptr);  // streamed from the file
    FileData inMemory, streamed;
    ZUtils::ErrorCode one = reader.extractFile("x", inMemory, nullptr);
    ZUtils::ErrorCode two = reader.extractFile("y", streamed, nullptr);
    CollectSink sink;
    ZUtils::ErrorCode three = reader.extractTo("y", sink, nullptr);
    if (c.code == 0) {
      ASSERT_TRUE(one.ok() && two.ok() && three.ok()) << text(one) << text(two) << text(three);
      EXPECT_EQ(Bytes(inMemory.data, inMemory.data + inMemory.size), content);
      EXPECT_EQ(Bytes(streamed.data, streamed.data + streamed.size), content);
      EXPECT_EQ(sink.bytes, content);
      continue;
    }
    // The outer error is the same for both paths, and extractTo reports it under decompressFile as
    // well. Just zlib's code in the inner link varies from case to case.
    const std::string expected =
        "[DecompressManager::decompressFile] -1: ZLib decompression error. | "
        "[DecompressHelpers::zlibDecompress] " +
        std::to_string(c.code) + ": Encountered error in zlib decompression!";
    EXPECT_EQ(text(one), expected);
    EXPECT_EQ(text(two), expected);
    EXPECT_EQ(text(three), expected);
  }
}

}  // namespace

// Small reads of a spill file come through a window of it: they must give the bytes
// at their offset wherever they fall, also after a write into the window.
TEST_F(DecompressManagerTest, SpillFileReadsSeeTheBytesAtTheirOffset) {
  // Not a multiple of any block size, so the last part of the file is a partial block.
  const int64_t size = 600 * 1024 + 123;
  SpillFile* made = nullptr;
  ASSERT_TRUE(SpillFile::create("C:\\", size, made).ok());
  std::unique_ptr<SpillFile> spill(made);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // The first term repeats every 256 bytes, and the second shifts the pattern by one every 512, so
  // blocks that lie 4096 bytes apart differ and a read from the block next to the right one is
  // noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  ASSERT_TRUE(spill->writeAt(0, bytes.data(), size).ok());
  // The order matters, as each read finds what the one before left in the window. The list goes
  // forwards and backwards, crosses offset 262144 with 10 bytes on either side, ends exactly at
  // the file's end, and includes a large read and an empty one. The last read covers offset 1002,
  // where the write below goes.
  const struct {
    int64_t offset, n;
  } reads[] = {{4096, 4096}, {0, 1},        {262144 - 10, 20},  {262144, 4096}, {size - 7, 7},
               {size - 4096, 4096}, {100, 200000}, {5, 0}, {1000, 4096}};
  for (const auto& r : reads) {
    SCOPED_TRACE("offset " + std::to_string(r.offset) + ", " + std::to_string(r.n) + " bytes");
    // One byte more than needed, so that the empty read still gets a valid pointer.
    std::vector<uint8_t> got(static_cast<size_t>(r.n) + 1);
    ASSERT_TRUE(spill->readAt(r.offset, got.data(), r.n).ok());
    EXPECT_EQ(0, std::memcmp(got.data(), bytes.data() + r.offset, static_cast<size_t>(r.n)));
  }
  const uint8_t changed[3] = {1, 2, 3};
  // Changes bytes the previous read has just brought in. A window left as it was would go on
  // giving the old ones.
  ASSERT_TRUE(spill->writeAt(1002, changed, 3).ok());
  uint8_t got[8];
  ASSERT_TRUE(spill->readAt(1000, got, 8).ok());
  // The read starts at 1000, so the three new bytes are at got[2] to got[4]. The neighbours at
  // 1001 and 1005 must be unchanged.
  EXPECT_EQ(got[1], bytes[1001]);
  EXPECT_EQ(got[2], 1);
  EXPECT_EQ(got[4], 3);
  EXPECT_EQ(got[5], bytes[1005]);
  // 3 bytes are left and 8 are asked for. A read over the end fails as a whole and is not cut to
  // what exists.
  EXPECT_FALSE(spill->readAt(size - 3, got, 8).ok());
}
