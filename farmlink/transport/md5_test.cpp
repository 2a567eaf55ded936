/*
 * Checks the digests against known values, and that feeding a text in pieces gives the same digest
 * as feeding it whole.
 */
#include "transport/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace farmlink;

namespace {

TEST(Md5, TheReferenceVectors) {
  struct Case {
    const char* text;
    const char* digest;
  };
  // The 62-character text leaves no room for the length in its block, so the padding runs into a
  // second one; the 80-character text fills a block before finish is called.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    char text[33];
    md5Hex(c.text, std::strlen(c.text), text);
    EXPECT_STREQ(text, c.digest) << c.text;
  }
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  std::string text(1000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  uint8_t whole[16], pieces[16];
  md5Digest(text.data(), text.size(), whole);
  Md5 md5;
  // The steps run 1, 3, 7 and so on to 255, then 498 for what is left, so pieces start at uneven
  // buffer positions and the later ones span several blocks.
  for (size_t offset = 0, step = 1; offset < text.size(); offset += step, step = step * 2 + 1)
    md5.update(text.data() + offset, std::min(step, text.size() - offset));
  md5.finish(pieces);
  EXPECT_EQ(0, std::memcmp(whole, pieces, 16));
}

}  // namespace
