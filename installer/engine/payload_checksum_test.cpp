/*
 * Writes installer images into a simulated C: drive and checks which of them verifyPayloadChecksum
 * accepts. The helpers build a body of patterned bytes and append a trailer computed with the same
 * MD5 code, and the cases then move, damage or follow that trailer. A separate test uses a sparse
 * file past 2 GiB with a digest given as a constant, since building it in memory would be costly.
 */
#include "engine/payload_checksum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/md5.h"
#include "win/root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 31 * i repeats every 256 bytes in a uint8_t; adding i >> 8 makes neighbouring 256-byte blocks
// differ, so a shifted stretch hashes differently.
Bytes filler(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

void append(Bytes& b, const std::string& text) {
  b.insert(b.end(), text.begin(), text.end());
}

// Appends a trailer over the file as it is: "MD5SUM: " covers [0, T), "v2sum: " [5000, T).
void appendTrailer(Bytes& b, bool signedForm) {
  size_t start = signedForm ? 5000 : 0;
  uint8_t digest[16] = {};
  // With nothing to cover, as for a signed trailer at 4000 or 5000, the digest stays zero and only
  // the marker is real.
  if (b.size() > start) md5(b.data() + start, static_cast<uint32_t>(b.size() - start), digest);
  append(b, signedForm ? "v2sum: " : "MD5SUM: ");
  b.insert(b.end(), digest, digest + 16);
}

Bytes withTrailer(size_t size, bool signedForm) {
  Bytes b = filler(size, 7);
  appendTrailer(b, signedForm);
  return b;
}

class PayloadChecksum : public ::testing::Test {
 protected:
  bool verify(const Bytes& bytes) {
    std::ofstream out(root.path() + "/drive_c/setup.exe", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, so that the buffered bytes are in the file when it is read.
    out.close();
    return verifyPayloadChecksum("C:\\setup.exe");
  }
  win::ScopedRoot root;
};

TEST_F(PayloadChecksum, TrailerForms) {
  const Bytes md5Form = withTrailer(7000, false), v2Form = withTrailer(7000, true);
  Bytes signedTail = v2Form;
  signedTail.resize(signedTail.size() + 1, 0);  // padded to 8 bytes, then a certificate table
  Bytes certificate = filler(3000, 99);
  signedTail.insert(signedTail.end(), certificate.begin(), certificate.end());
  Bytes md5Signed = md5Form;
  md5Signed.insert(md5Signed.end(), certificate.begin(), certificate.end());

  Bytes early = md5Form;  // the marker 20001 bytes before the end
  // 7024 + 19977 = 27001 bytes, and the search begins at 27001 - 20000 = 7001, one byte past the
  // marker at 7000.
  early.resize(early.size() + 20001 - 24, 0);
  Bytes justInside = withTrailer(30000, false);
  Bytes farther = withTrailer(7000, false);  // a valid trailer, then a wrong one nearer the end
  // The text after the marker is 16 characters, a full digest length, so the trailer is complete
  // and fails on its value.
  append(farther, "v2sum: 0123456789abcdef");
  Bytes nearer = withTrailer(7000, false);  // a wrong trailer, then a valid one nearer the end
  nearer[nearer.size() - 1] ^= 1;
  // The second digest covers [5000, 7024), the damaged first trailer included, so it has to be
  // appended after the change.
  appendTrailer(nearer, true);

  Bytes beforeSigned = v2Form, afterSigned = v2Form, md5Changed = md5Form;
  // 4999 is the last byte outside the signed stretch and 5000 the first inside it, which pins the
  // start exactly.
  beforeSigned[4999] ^= 0xFF;
  afterSigned[5000] ^= 0xFF;
  md5Changed[0] ^= 0xFF;

  const struct {
    const char* name;
    Bytes bytes;
    bool verified;
  } cases[] = {
      {"23 bytes", filler(23, 1), false},
      {"24 bytes, empty stretch", withTrailer(0, false), false},
      {"no marker", filler(40000, 2), false},
      {"MD5SUM over the whole file", md5Form, true},
      {"v2sum from 5000", v2Form, true},
      {"marker outside the last 20000 bytes", early, false},
      {"marker in the last 20000 bytes of a longer file", justInside, true},
      {"nearer marker decides, wrong", farther, false},
      {"nearer marker decides, right", nearer, true},
      {"v2sum at 5000", withTrailer(5000, true), false},
      {"v2sum at 4000", withTrailer(4000, true), false},
      {"v2sum at 5001", withTrailer(5001, true), true},
      {"v2sum, byte 4999 changed", beforeSigned, true},
      {"v2sum, byte 5000 changed", afterSigned, false},
      {"MD5SUM, byte 0 changed", md5Changed, false},
      {"v2sum, signature appended", signedTail, true},
      {"MD5SUM, bytes appended", md5Signed, true},
  };
  // The cases share one file name; trunc in verify keeps a longer earlier case from leaving its
  // tail behind.
  for (const auto& c : cases) EXPECT_EQ(verify(c.bytes), c.verified) << c.name;
  EXPECT_FALSE(verifyPayloadChecksum("C:\\missing.exe"));
  EXPECT_FALSE(verifyPayloadChecksum(nullptr));
}

#if defined(PROSKET_UNDER_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The check keeps 64-bit positions: a file past 2 GiB verifies like any other. The
// file is sparse, its stretch zeros; the digest of 2^31 + 4096 - 5000 zero bytes is fixed.
TEST_F(PayloadChecksum, FilesOf2GiBAndMore) {
  if (kSanitized) GTEST_SKIP() << "hashing 2 GiB is too slow under a sanitizer";
  const int64_t marker = (int64_t{1} << 31) + 4096;
  const std::string path = root.path() + "/drive_c/big.exe";
  {
    std::ofstream out(path, std::ios::binary);
    out.write("x", 1);
  }
  // Extends the one-byte file to the marker's offset; the added stretch reads as zeros without
  // being written.
  ASSERT_EQ(::truncate(path.c_str(), marker), 0);
  const uint8_t digest[16] = {0x63, 0x63, 0x01, 0x1c, 0x92, 0x42, 0x53, 0x44,
                              0x2b, 0x59, 0xbf, 0xb1, 0xd0, 0xd5, 0xbf, 0x9e};
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0);
    out.write("\0", 1);
    // 2^31 + 4096 = 2147487744 does not fit a signed 32-bit offset, so a narrowed position would
    // miss the trailer.
    out.seekp(marker);
    out.write("v2sum: ", 7);
    out.write(reinterpret_cast<const char*>(digest), 16);
  }
  EXPECT_TRUE(verifyPayloadChecksum("C:\\big.exe"));
}

}  // namespace
