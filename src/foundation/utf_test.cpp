#include "foundation/utf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zeth/failing_allocator.h"

namespace {

std::u16string toWide(const std::string& text) {
  int n = utf8ToWide(text.c_str(), nullptr, 0);
  std::u16string out(size_t(n) + 1, u'\0');
  EXPECT_EQ(utf8ToWide(text.c_str(), out.data(), n + 1), n);
  EXPECT_EQ(out[size_t(n)], 0);
  out.resize(size_t(n));
  return out;
}

std::string toUtf8(const std::u16string& text) {
  int n = wideToUtf8(text.c_str(), nullptr, 0);
  std::string out(size_t(n) + 1, '\0');
  EXPECT_EQ(wideToUtf8(text.c_str(), out.data(), n + 1), n);
  out.resize(size_t(n));
  return out;
}

}  // namespace

TEST(Utf, DecodesValidAndEscapesInvalidSequences) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"A", u"A"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xC0\x80", {0xDBC0, 0xDCC0, 0xDBC0, 0xDC80}},  // overlong
      {"\xFF", {0xDBC0, 0xDCFF}},
      {"\xED\xA0\x80", {0xD800}},  // an encoded surrogate
      {"\x80", {0xDBC0, 0xDC80}},  // continuation as lead
      {"\xC3"
       "A",
       {0xDBC0, 0xDCC3, u'A'}},                        // the breaking byte is not consumed
      {"\xE2\x82", {0xDBC0, 0xDCE2, 0xDBC0, 0xDC82}},  // cut short by the end
      {"\xF4\x90\x80\x80",
       {0xDBC0, 0xDCF4, 0xDBC0, 0xDC90, 0xDBC0, 0xDC80, 0xDBC0, 0xDC80}},  // above 0x10FFFF
      {"\xF4\x80\x80\x80",
       {0xDBC0, 0xDCF4, 0xDBC0, 0xDC80, 0xDBC0, 0xDC80, 0xDBC0, 0xDC80}},  // the escape range
      {"\xF4\x80\x84\x80", {0xDBC0, 0xDD00}},  // 0x100100, just past the escape range
      // Encoded high then low surrogate: the low one is escaped so that the two
      // cannot pair up in UTF-16.
      {"\xED\xA0\x80\xED\xB7\x82", {0xD800, 0xDBC0, 0xDCED, 0xDBC0, 0xDCB7, 0xDBC0, 0xDC82}},
      {"\xED\xB7\x82\xED\xB7\x82", {0xDDC2, 0xDDC2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(toUtf8(c.wide), c.utf8) << c.utf8;
  }
}

TEST(Utf, EncodesLoneAndPairedSurrogates) {
  EXPECT_EQ(toUtf8({0xDC00, 0xDC01}), "\xED\xB0\x80\xED\xB0\x81");
  EXPECT_EQ(toUtf8({0xD800, u'x'}), "\xED\xA0\x80x");
  EXPECT_EQ(toUtf8({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
}

TEST(Utf, AnyByteStringSurvivesTheRoundTrip) {
  // Strings made of fragments that meet at awkward places: valid characters,
  // encoded surrogates, escape-range code points, stray and truncated bytes.
  const char* fragments[] = {"a",
                             "\xC3\xA9",
                             "\xF0\x9F\x98\x80",
                             "\xED\xA0\x80",
                             "\xED\xAF\xBF",
                             "\xED\xB0\x80",
                             "\xED\xBF\xBF",
                             "\xF4\x80\x80\x80",
                             "\xF4\x80\x83\xBF",
                             "\xC0",
                             "\x80",
                             "\xBF",
                             "\xE2\x82",
                             "\xFE",
                             "\xFF",
                             "\xF8\x88\x80\x80\x80"};
  std::mt19937 random(7);
  for (int i = 0; i < 5000; ++i) {
    std::string bytes;
    int n = int(random() % 10);
    for (int j = 0; j < n; ++j) {
      if (random() % 4 == 0)
        bytes += char(random() % 255 + 1);
      else
        bytes += fragments[random() % (sizeof fragments / sizeof *fragments)];
    }
    ASSERT_EQ(toUtf8(toWide(bytes)), bytes);
  }
}

TEST(Utf, CapacityLimitsTheOutput) {
  char16_t wide[8];
  // Four units need capacity 5 for the terminator; with 4 the units fit, no terminator.
  std::fill(std::begin(wide), std::end(wide), u'#');
  EXPECT_EQ(utf8ToWide("abcd", wide, 4), 4);
  EXPECT_EQ(wide[4], u'#');
  // A pair needs room for itself and a terminator.
  EXPECT_EQ(utf8ToWide("a\xF0\x9F\x98\x80", wide, 3), 1);
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(utf8ToWide("a\xF0\x9F\x98\x80", wide, 4), 3);
  EXPECT_EQ(utf8ToWide("a\xFF", wide, 3), 1);
  char bytes[8];
  std::fill(std::begin(bytes), std::end(bytes), '#');
  EXPECT_EQ(wideToUtf8(u"a\u00E9", bytes, 2), 1);  // a two-byte character that does not fit
  EXPECT_EQ(bytes[1], '\0');
  EXPECT_EQ(wideToUtf8(u"a\u00E9", bytes, 3), 3);
  EXPECT_EQ(utf8ToWide(nullptr, nullptr, 0), 0);
}

TEST(Utf, ConvertedTextConvertsOnceAndKeepsIt) {
  Utf8ToWideText fromUtf8("d\xC3\xA9j\xC3\xA0");
  const char16_t* wide = fromUtf8.wide();
  EXPECT_EQ(std::u16string(wide), u"d\u00E9j\u00E0");
  EXPECT_EQ(fromUtf8.wide(), wide);
  EXPECT_EQ(fromUtf8.wideLength(), 5);
  EXPECT_EQ(fromUtf8.utf8Length(), 7);
  WideToUtf8Text fromWide(u"\u00E9t\u00E9");
  EXPECT_STREQ(fromWide.utf8(), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(fromWide.utf8Length(), 6);
  WideToUtf8Text none(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(none.utf8(), nullptr);
  EXPECT_EQ(none.wide(), nullptr);
}

TEST(Utf, ConvertedTextWithoutMemoryGivesNull) {
  Utf8ToWideText text("abc");
  {
    zeth::FailingAllocator failing(1, true);
    EXPECT_EQ(text.wide(), nullptr);
    EXPECT_EQ(text.wideLength(), 0);
  }
  EXPECT_EQ(std::u16string(text.wide()), u"abc");
}
