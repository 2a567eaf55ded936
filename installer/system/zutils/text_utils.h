// Text and number helpers of the installer's utility library. Texts are bytes: a
// character is a byte 0-255; case-insensitive comparisons are ASCII ones.
#pragma once

#include <cstdint>

#include "system/zutils/hash_map.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

namespace ZUtils {

// 256-bit set of byte values.
struct CharSet {
  uint8_t bits[32] = {};
  bool contains(unsigned char c) const { return (bits[c >> 3] >> (c & 7)) & 1; }
  void add(unsigned char c) { bits[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }
};

CharSet charRangeSet(signed char from, signed char to);
const CharSet& printableCharSet();
const CharSet& whitespaceCharSet();

// printf into a bounded buffer, always terminated; the length, -1 when cut, 0 for size <= 0.
int formatString(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

char* formatInt(int32_t value, char* buffer, int base, int size);
char* formatInt64(int64_t value, char* buffer, int base, int size);
char* formatUInt64(uint64_t value, char* buffer, int base, int size);
bool parseInt(int32_t& out, const char* text);
bool parseUnsigned(uint32_t& out, const char* text, int base);
int32_t parseIntPrefix(const char* text);

struct StringPair {
  RefString first;
  RefString second;
  static StringPair splitAtChar(const char* text, char c);
  static StringPair splitAtText(const char* text, const char* separators);
};

struct ValueListEntry {
  RefString text;
  int32_t offset = 0;
};

// Cuts at every separator; flag 1 appends, flag 2 keeps empty pieces (flags 2 and 4
// together keep them as empty texts rather than null handles).
int splitString(const char* text, char separator, ZE::Table<RefString>& out, int flags);
void parseKeyValueList(const char* text, ZE::Table<StringPair>& out, const char* separators, char keyValue,
                       int flags);
void parseKeyValueMap(const char* text, HashMap<RefString>& out, const char* separators, char keyValue,
                      int flags);
int parseValueList(const char* text, char separator, ZE::Table<ValueListEntry>& out, int flags);
uint64_t listItemsPresentMask(const char* text, const char* list, char separator);
bool extractDelimited(const char* text, char open, char close, char* buffer, int size);
void extractDelimitedString(RefString& out, const char* text, char open, char close);

bool containsAnyChar(const char* text, const char* chars, int mode);
int trimInPlace(char* text);
int removeCharInPlace(char* text, char c, int maxCount);
int removeEscapesInPlace(char* text, char escape, const char* escaped);
int collapseRepeatedChar(char* text, char c);
void replaceAll(RefString& out, const char* text, const ZE::Table<StringPair>& pairs);
int utf8SequenceLength(const char* text);
int putEnvironmentUtf8(const char* name, const char* value);

// Small helpers of the file utilities.
int hexEncode(char* out, int outSize, const uint8_t* data, int dataSize);
int hexDecode(uint8_t* out, int outSize, const char* text);
int appendCString(char* buffer, const char* text, int size);
bool removeExtension(char* path);
void toLowerInPlace(char* text);
int textCompareN(const char* a, const char* b, int n);
bool equalsNoCase(const char* a, const char* b);

}  // namespace ZUtils
