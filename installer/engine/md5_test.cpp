/*
 * Checks the MD5 code against known digests, then checks that cutting a message into pieces does
 * not change its digest and that a state can be used again after final.
 */
#include "engine/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t digest[16]) {
  std::string out;
  // Two digits and the terminator; %02x keeps the leading zero of small bytes.
  char two[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

TEST(Md5, SuiteOfTheReference) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The lengths run from 0 to 80. The 62-character message leaves no room for the length in its
  // block, so its padding needs a second one.
  for (const auto& c : cases) {
    uint8_t digest[16];
    md5(c.message, static_cast<uint32_t>(std::string(c.message).size()), digest);
    EXPECT_EQ(hex(digest), c.digest) << c.message;
  }
}

TEST(Md5, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::vector<uint8_t> bytes(1000);
  // The pattern repeats only after 256 bytes, so neighbouring 64-byte blocks differ and a swapped
  // or skipped block would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  uint8_t whole[16];
  md5(bytes.data(), static_cast<uint32_t>(bytes.size()), whole);
  // Boundaries on both sides of the 56- and 64-byte points of the padding.
  for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 999u}) {
    // Pieces of 1 go through the pending buffer alone, 64 stays on block bounds, and 65 mixes
    // pending bytes with direct blocks.
    Md5 state;
    for (size_t at = 0; at < bytes.size(); at += piece)
      state.update(bytes.data() + at, std::min(piece, bytes.size() - at));
    uint8_t digest[16];
    state.final(digest);
    EXPECT_EQ(hex(digest), hex(whole)) << piece;
    // final leaves the state fresh.
    state.update("abc", 3);
    state.final(digest);
    EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
  }
}

}  // namespace
