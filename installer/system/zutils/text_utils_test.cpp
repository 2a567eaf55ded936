/*
 * Checks the text helpers and StringBuilder with small literal inputs, most of them edge cases:
 * cut output, refused numbers, empty pieces, missing delimiters and overlapping keys. Split tests
 * look at block() to tell a null handle from an empty text, as a comparison of contents may not
 * show the difference. Within a test, tables and buffers are often reused, so the order of the
 * calls matters to the expected counts.
 */
#include "system/zutils/text_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "system/zutils/string_builder.h"

namespace ZUtils {
namespace {

// The size in each row is the limit under test, not that of the real buffer. Base 17 must give an
// empty text, and 123456 with size 4 keeps its low digits "456".
TEST(Numbers, FormatTable) {
  struct Case {
    int64_t value;
    int base;
    int size;
    const char* out;
  } cases[] = {
      {-255, 16, 16, "FF"},     {-255, 10, 3, "55"},
      {0, 10, 8, "0"},          {-12, 10, 8, "-12"},
      {255, 2, 16, "11111111"}, {7, 17, 8, ""},
      {123456, 10, 4, "456"},   {INT32_MIN, 10, 16, "-2147483648"},
  };
  for (const Case& c : cases) {
    char buf[40];
    EXPECT_STREQ(formatInt(static_cast<int32_t>(c.value), buf, c.base, c.size), c.out) << c.value;
  }
  char buf[40];
  // The two extremes prove that the magnitude survives negation and that the largest value fits in
  // 64 bits.
  EXPECT_STREQ(formatInt64(INT64_MIN, buf, 10, 40), "-9223372036854775808");
  EXPECT_STREQ(formatUInt64(UINT64_MAX, buf, 16, 40), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(formatString(buf, 4, "%s", "hello"), -1);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(formatString(buf, 0, "x"), 0);
}

TEST(Numbers, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"-12", true, -12},        {"+7", true, 7}, {" 1", false, 0}, {"12a", false, 0},
      {"99999999999", false, 0}, {"", false, 0},  {"-", false, 0},  {"2147483647", true, 2147483647},
  };
  for (const Case& c : cases) {
    // The value 99 occurs in no row, so finding it afterwards shows that a failed parse left the
    // output alone.
    int32_t v = 99;
    EXPECT_EQ(parseInt(v, c.text), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
  }
  uint32_t u = 0;
  EXPECT_TRUE(parseUnsigned(u, "0x1F", 0));
  EXPECT_EQ(u, 31u);
  EXPECT_TRUE(parseUnsigned(u, "017", 0));
  EXPECT_EQ(u, 15u);
  EXPECT_FALSE(parseUnsigned(u, " 1", 10));
  // This is 2^32, one more than a uint32_t holds.
  EXPECT_FALSE(parseUnsigned(u, "4294967296", 10));
  EXPECT_EQ(parseIntPrefix("  42"), 42);
  EXPECT_EQ(parseIntPrefix("42 "), 0);
  EXPECT_EQ(parseIntPrefix("-3"), -3);
  EXPECT_EQ(parseIntPrefix(nullptr), 0);
}

TEST(Text, SplitAndKeyValues) {
  // Three shapes are told apart: nothing before the separator, nothing after it, and no separator
  // at all.
  StringPair p = StringPair::splitAtChar("=x", '=');
  EXPECT_EQ(p.first.block(), nullptr);
  EXPECT_EQ(p.second, "x");
  p = StringPair::splitAtChar("key=", '=');
  EXPECT_EQ(p.first, "key");
  ASSERT_NE(p.second.c_str(), nullptr);
  EXPECT_STREQ(p.second.c_str(), "");
  p = StringPair::splitAtChar("plain", '=');
  EXPECT_EQ(p.first, "plain");
  EXPECT_EQ(p.second.block(), nullptr);

  ZE::Table<StringPair> pairs;
  // The empty piece between the two semicolons adds no row, so two pairs remain.
  parseKeyValueList("a=1;;b", pairs, ";", '=', 0);
  ASSERT_EQ(pairs.count(), 2);
  EXPECT_EQ(pairs[0].first, "a");
  EXPECT_EQ(pairs[0].second, "1");
  EXPECT_EQ(pairs[1].first, "b");
  EXPECT_EQ(pairs[1].second.block(), nullptr);

  parseKeyValueList("c=3", pairs, ";", '=', 1);  // flag 1 appends
  EXPECT_EQ(pairs.count(), 3);

  HashMap<RefString> map;
  // The second "a" replaces the first and "=4" has no key, leaving two entries. Keys are
  // case-sensitive, so looking up "b" does not find "B".
  parseKeyValueMap("a=1;B=2;a=3;=4", map, ";", '=', 0);
  EXPECT_EQ(map.size(), 2);
  EXPECT_EQ(*map.get("a"), "3");
  EXPECT_EQ(map.get("b"), nullptr);

  ZE::Table<RefString> pieces;
  EXPECT_EQ(splitString("a,,b", ',', pieces, 0), 2);
  // Without flag 1 the two earlier pieces are cleared first; flag 2 then keeps the middle one as a
  // null handle.
  EXPECT_EQ(splitString("a,,b", ',', pieces, 2), 3);
  EXPECT_EQ(pieces[1].block(), nullptr);
  EXPECT_EQ(splitString("c", ',', pieces, 1), 1);
  EXPECT_EQ(pieces.count(), 4);
  // Empty text returns 0 before the table is cleared, so the four pieces from the calls above must
  // still be there.
  EXPECT_EQ(splitString("", ',', pieces, 0), 0);
  EXPECT_EQ(pieces.count(), 4);

  ZE::Table<ValueListEntry> values;
  EXPECT_EQ(parseValueList("ab;cd", ';', values, 0), 2);
  EXPECT_EQ(values[1].offset, 3);
  // "required" is item 1 of the list, so bit 1 is set and the mask is 2.
  EXPECT_EQ(listItemsPresentMask("required", "untitled;required", ';'), 2u);
  EXPECT_EQ(listItemsPresentMask("A;x", "a;b;X", ';'), 5u);
}

TEST(Text, DelimitersSetsAndEdits) {
  char buf[16];
  EXPECT_TRUE(extractDelimited("x[ab]y", '[', ']', buf, 16));
  EXPECT_STREQ(buf, "ab");
  EXPECT_TRUE(extractDelimited("ab", '[', ']', buf, 16));
  EXPECT_STREQ(buf, "ab");
  // The closing bracket comes before the opening one, so no span exists.
  EXPECT_FALSE(extractDelimited("]a[", '[', ']', buf, 16));
  RefString s;
  extractDelimitedString(s, "(in)", '(', ')');
  EXPECT_EQ(s, "in");

  // With an empty list the early return decides, not the comparison of sets.
  EXPECT_TRUE(containsAnyChar("abc", "", 3));
  EXPECT_TRUE(containsAnyChar("abc", "xb", 0));
  EXPECT_FALSE(containsAnyChar("abc", "xb", 1));
  EXPECT_TRUE(containsAnyChar("abc", "xyz", 2));
  EXPECT_TRUE(containsAnyChar("aab", "abc", 3));
  // Mode 7 is not defined and must give false although all characters match.
  EXPECT_FALSE(containsAnyChar("abc", "abc", 7));
  // Reversed bounds are swapped to -128 to 127, which covers all 256 bytes, 200 among them.
  EXPECT_TRUE(charRangeSet(127, -128).contains(200));
  EXPECT_FALSE(printableCharSet().contains(127));
  EXPECT_TRUE(whitespaceCharSet().contains('\v'));

  // Three blanks in front and two behind give the 5.
  char t[] = " \t text \n";
  EXPECT_EQ(trimInPlace(t), 5);
  EXPECT_STREQ(t, "text");
  char r[] = "a-b-c-d";
  EXPECT_EQ(removeCharInPlace(r, '-', 2), 2);
  EXPECT_STREQ(r, "abc-d");
  char e[] = "\\\"\\\\";
  EXPECT_EQ(removeEscapesInPlace(e, '\\', "\"\\"), 2);
  EXPECT_STREQ(e, "\"\\");
  EXPECT_EQ(removeEscapesInPlace(nullptr, '\\', "x"), -1);
  // Three backslashes in a row shrink to one, so two are removed.
  char c[] = "a\\\\\\b";
  EXPECT_EQ(collapseRepeatedChar(c, '\\'), 2);
  EXPECT_STREQ(c, "a\\b");
}

TEST(Text, ReplaceAll) {
  ZE::Table<StringPair> pairs;
  pairs.append(StringPair{RefString("A"), RefString("1")});
  pairs.append(StringPair{RefString("BC"), RefString("22")});
  RefString out;
  replaceAll(out, "xAyBCz", pairs);
  EXPECT_EQ(out, "x1y22z");
  replaceAll(out, "none", pairs);
  EXPECT_EQ(out, "none");
  // The pair added last matches both before and after "A", so the result is right only if hits are
  // taken by offset and not by pair.
  pairs.append(StringPair{RefString("z"), RefString("[long value]")});
  replaceAll(out, "zAz", pairs);
  EXPECT_EQ(out, "[long value]1[long value]");
  // Keys that share characters: the earlier occurrence wins, nothing is duplicated.
  ZE::Table<StringPair> overlap;
  overlap.append(StringPair{RefString("ab"), RefString("X")});
  overlap.append(StringPair{RefString("bc"), RefString("Y")});
  replaceAll(out, "abc", overlap);
  EXPECT_EQ(out, "Xc");
  replaceAll(out, nullptr, overlap);
  EXPECT_EQ(out.block(), nullptr);
}

TEST(Text, Utf8AndFileHelpers) {
  EXPECT_EQ(utf8SequenceLength("a"), 1);
  EXPECT_EQ(utf8SequenceLength("\xC3\xA9"), 2);
  EXPECT_EQ(utf8SequenceLength("\xF0\x9F\x98\x80"), 4);
  EXPECT_EQ(utf8SequenceLength("\x80"), 0);
  // A three-byte lead with only one continuation byte is incomplete and gives 0.
  EXPECT_EQ(utf8SequenceLength("\xE2\x82"), 0);
  // 0xF8 announces five bytes, more than the four that are accepted.
  EXPECT_EQ(utf8SequenceLength("\xF8\x80\x80\x80\x80"), 0);

  char hex[5];
  const uint8_t bytes[] = {0x00, 0xff};
  EXPECT_EQ(hexEncode(hex, 5, bytes, 2), 0);
  EXPECT_STREQ(hex, "00ff");
  // One byte less than the digits and terminator need is refused.
  EXPECT_EQ(hexEncode(hex, 4, bytes, 2), -1);
  uint8_t back[2];
  // Three digits leave a half byte, hence -1.
  EXPECT_EQ(hexDecode(back, 2, "0aF"), -1);
  EXPECT_EQ(hexDecode(back, 2, "0aFf"), 0);
  EXPECT_EQ(back[1], 0xff);

  // The only dot is in the folder name, so there is no extension to remove.
  char p1[] = "C:\\dir.d\\file";
  EXPECT_FALSE(removeExtension(p1));
  char p2[] = "C:\\dir\\file.txt";
  EXPECT_TRUE(removeExtension(p2));
  EXPECT_STREQ(p2, "C:\\dir\\file");
  char p3[] = ".hidden";
  EXPECT_FALSE(removeExtension(p3));
  EXPECT_EQ(putEnvironmentUtf8("PROSKET_TEXT_TEST", "v\xC3\xA9"), 0);
  EXPECT_STREQ(getenv("PROSKET_TEXT_TEST"), "v\xC3\xA9");
  // Setting an empty value deletes the variable, which getenv then reports as null.
  EXPECT_EQ(putEnvironmentUtf8("PROSKET_TEXT_TEST", ""), 0);
  EXPECT_EQ(getenv("PROSKET_TEXT_TEST"), nullptr);
  EXPECT_EQ(putEnvironmentUtf8("", "x"), -1);

  char buf[6] = "ab";
  // Six bytes leave room for "cde" and the terminator, four in all. The next append finds the
  // buffer full and returns 0.
  EXPECT_EQ(appendCString(buf, "cdefg", 6), 4);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(appendCString(buf, "x", 6), 0);
  EXPECT_LT(textCompareN("abc", "abd", 3), 0);
  // The first difference is at index 2, outside the two bytes compared.
  EXPECT_EQ(textCompareN("abc", "abd", 2), 0);
}

TEST(StringBuilder, AppendsAndGrowth) {
  StringBuilder b;
  StringBuilder::init(b, 4, 0);
  // A requested step of 4 comes out as 16.
  EXPECT_EQ(b.step, 16);
  StringBuilder::appendN(b, "hello world", 5);
  StringBuilder::appendChar(b, ' ');
  StringBuilder::appendRepeated(b, '-', 3);
  StringBuilder::appendDecimal(b, -42);
  StringBuilder::appendUnsigned(b, 7);
  StringBuilder::appendf(b, "[%s]", std::string(40, 'x').c_str());
  EXPECT_EQ(std::string(StringBuilder::c_str(b)), "hello ----427[" + std::string(40, 'x') + "]");
  // The text has 55 characters, so the buffer must have grown beyond 16, and the capacity must
  // still be a multiple of the step.
  EXPECT_EQ(b.capacity % 16, 0);
  ZE::Table<const char*> items;
  items.append("a");
  // A null item contributes no text but keeps its separators.
  items.append(nullptr);
  items.append("c");
  StringBuilder::clear(b);
  StringBuilder::appendJoined(b, items, ", ");
  EXPECT_STREQ(StringBuilder::c_str(b), "a, , c");
  StringBuilder::clear(b);
  // Tab and byte 1 are outside the printable set, so each is replaced by '?'.
  StringBuilder::appendFiltered(b, "a\tb\x01", printableCharSet(), '?');
  EXPECT_STREQ(StringBuilder::c_str(b), "a?b?");
  StringBuilder::release(b);

  char local[8];
  StringBuilder a;
  StringBuilder::init(a, 16, 1.5f);
  StringBuilder::attach(a, local, sizeof local, 0);
  StringBuilder::append(a, "1234");
  EXPECT_EQ(a.buffer, local);
  // Nine characters and a terminator exceed the 8 bytes, so the builder must move to another
  // buffer and carry "1234" along.
  StringBuilder::append(a, "56789");  // outgrows the caller's buffer
  EXPECT_NE(a.buffer, local);
  EXPECT_STREQ(StringBuilder::c_str(a), "123456789");
  RefString s;
  StringBuilder::toRefString(a, s);
  EXPECT_EQ(s, "123456789");
  StringBuilder::release(a);

  StringBuilder f;
  StringBuilder::initFromText(f, "abcde");
  EXPECT_EQ(f.step, 16);
  EXPECT_STREQ(StringBuilder::c_str(f), "abcde");
  StringBuilder::release(f);
}

}  // namespace
}  // namespace ZUtils
