/*
 * Converts between numbers, hex and text, cuts delimited lists into pieces and edits byte strings
 * in place. The integer formatters end in formatMagnitude, the key/value parsers run through
 * forEachPiece and StringPair::splitAtChar, both extract functions share delimitedSpan, and
 * listItemsPresentMask combines splitString with equalsNoCase. Two constant character sets are
 * built on first use and kept. Several results distinguish a null RefString from an empty text, so
 * code that changes them must preserve which of the two is produced.
 */
#include "system/zutils/text_utils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/zutils/string_builder.h"

namespace ZUtils {

namespace {

// Sixteen digits, which is why formatMagnitude refuses a base above 16.
constexpr char kDigits[] = "0123456789ABCDEF";

// The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return, whatever
// the locale.
bool isSpace(unsigned char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Digits from the least significant end, so a cut keeps the low digits.
char* formatMagnitude(uint64_t magnitude, bool negative, char* buffer, int base, int size) {
  if (!buffer || size <= 0) return buffer;
  if (base < 2 || base > 16) {
    buffer[0] = 0;
    return buffer;
  }
  // Base 2 needs the most room: 64 digits and a sign.
  char tmp[70];
  int n = 0;
  do {
    tmp[n++] = kDigits[magnitude % static_cast<uint64_t>(base)];
    magnitude /= static_cast<uint64_t>(base);
  } while (magnitude);
  // The sign is stored last, as the most significant character, so a cut loses it first: -255 in
  // base 10 with size 3 becomes "55".
  if (negative) tmp[n++] = '-';
  int keep = std::min(n, size - 1);
  for (int i = 0; i < keep; ++i) buffer[i] = tmp[keep - 1 - i];
  buffer[keep] = 0;
  return buffer;
}

}  // namespace

CharSet charRangeSet(signed char from, signed char to) {
  // Negative values become bytes 128 to 255 in the cast below, so -56 adds byte 200. The bounds
  // may come in either order, and the int counter can pass 127 and end the loop.
  if (from > to) std::swap(from, to);
  CharSet set;
  for (int c = from; c <= to; ++c) set.add(static_cast<unsigned char>(c));
  return set;
}

// Every byte from 128 up counts as printable, so the bytes of multi-byte UTF-8 characters pass;
// 127, the delete character, does not.
const CharSet& printableCharSet() {
  static const CharSet set = [] {
    CharSet s;
    for (int c = 32; c <= 126; ++c) s.add(static_cast<unsigned char>(c));
    for (int c = 128; c <= 255; ++c) s.add(static_cast<unsigned char>(c));
    return s;
  }();
  return set;
}

const CharSet& whitespaceCharSet() {
  static const CharSet set = [] {
    CharSet s;
    for (char c : {' ', '\t', '\n', '\r', '\v', '\f'}) s.add(static_cast<unsigned char>(c));
    return s;
  }();
  return set;
}

int formatString(char* buffer, int size, const char* format, ...) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (!format) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  buffer[size - 1] = 0;
  if (n < 0) {
    buffer[0] = 0;
    return -1;
  }
  // vsnprintf returns the length the whole text would have had, so size or more means a cut:
  // "hello" with size 4 leaves "hel" and gives -1.
  return n >= size ? -1 : n;
}

char* formatInt(int32_t value, char* buffer, int base, int size) {
  // Only base 10 shows a sign; in other bases a negative value prints its magnitude, so -255 in
  // base 16 is "FF". Widening to 64 bits before negating keeps INT32_MIN in range.
  bool negative = value < 0 && base == 10;
  uint64_t magnitude =
      value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  return formatMagnitude(magnitude, negative, buffer, base, size);
}

char* formatInt64(int64_t value, char* buffer, int base, int size) {
  bool negative = value < 0 && base == 10;
  // Subtracting in unsigned arithmetic gives 2^63 for INT64_MIN, whose negation would overflow as
  // a signed value.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return formatMagnitude(magnitude, negative, buffer, base, size);
}

char* formatUInt64(uint64_t value, char* buffer, int base, int size) {
  return formatMagnitude(value, false, buffer, base, size);
}

bool parseInt(int32_t& out, const char* text) {
  if (!text || !*text) return false;
  char first = text[0];
  // strtoll would skip leading blanks, so the first character is checked here to refuse " 1".
  if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '+' || first == '-')) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // The whole text must be a number that fits 32 bits. A failure returns before out is written, so
  // the caller's value survives.
  if (end == text || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  if ((first == '+' || first == '-') && !std::isdigit(static_cast<unsigned char>(text[1]))) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool parseUnsigned(uint32_t& out, const char* text, int base) {
  if (!text || !*text || base < 0 || base == 1 || base > 36) return false;
  // Base 0 also passes here and lets strtoull choose by prefix: "0x1F" is 31 and "017" is 15.
  if (base <= 10 && !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  // strtoull accepts a minus sign and wraps the result, so signs are refused beforehand. Above
  // base 10 a first character may be a letter, hence the list of exclusions instead of a digit
  // test.
  if (base > 10 && (text[0] == '-' || text[0] == '+' || isSpace(static_cast<unsigned char>(text[0]))))
    return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, base);
  if (end == text || *end || errno == ERANGE || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Blanks and one sign may lead, but then everything up to the end must be digits: "42 " gives 0,
// not 42. Zero therefore stands for both a real zero and unusable text.
int32_t parseIntPrefix(const char* text) {
  if (!text) return 0;
  while (isSpace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return 0;
    // Unsigned arithmetic makes a number that is too long wrap modulo 2^32 rather than overflow:
    // "4294967297" gives 1.
    value = value * 10u + static_cast<uint32_t>(*text - '0');
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// Cuts at the first character that occurs in separators; later ones stay in second, so "a=b=c" cut
// at '=' gives "a" and "b=c".
StringPair StringPair::splitAtText(const char* text, const char* separators) {
  StringPair pair;
  if (!text || !*text || !separators || !*separators) return pair;
  const char* at = std::strpbrk(text, separators);
  if (!at) {
    pair.first = RefString::fromCString(text);
    return pair;
  }
  // With a leading separator first stays a null handle. A trailing one gives an empty second,
  // while no separator leaves it null, so "key=" and "key" can be told apart.
  if (at != text) RefString::assignN(pair.first, text, static_cast<int>(at - text));
  pair.second = RefString::fromCString(at + 1);
  return pair;
}

StringPair StringPair::splitAtChar(const char* text, char c) {
  if (c == 0) return StringPair();
  char separators[2] = {c, 0};
  return splitAtText(text, separators);
}

int splitString(const char* text, char separator, ZE::Table<RefString>& out, int flags) {
  // Empty input returns before the clear, so out keeps its former rows even without flag 1. The
  // key/value parsers below clear first.
  if (!text || !*text) return 0;
  if (!(flags & 1)) out.clear();
  int pieces = 0;
  const char* start = text;
  for (const char* p = text;; ++p) {
    // The terminator closes a piece just as a separator does, so the last piece needs no code
    // after the loop.
    if (*p == separator || *p == 0) {
      int len = static_cast<int>(p - start);
      if (len > 0) {
        RefString piece;
        RefString::assignN(piece, start, len);
        out.append(std::move(piece));
        ++pieces;
      } else if (flags & 2) {
        out.append((flags & 4) ? RefString::fromCString("") : RefString());
        ++pieces;
      }
      if (*p == 0) break;
      start = p + 1;
    }
  }
  return pieces;
}

namespace {

// Pieces of the text between separator characters, empty pieces dropped.
template <typename Each>
void forEachPiece(const char* text, const char* separators, Each each) {
  const char* start = text;
  for (const char* p = text;; ++p) {
    bool end = *p == 0;
    if (end || (separators && std::strchr(separators, *p))) {
      if (p > start) {
        RefString piece;
        RefString::assignN(piece, start, static_cast<int>(p - start));
        each(piece);
      }
      if (end) break;
      start = p + 1;
    }
  }
}

}  // namespace

void parseKeyValueList(const char* text, ZE::Table<StringPair>& out, const char* separators, char keyValue,
                       int flags) {
  if (!(flags & 1)) out.clear();  // flag 1 appends, as for splitString
  if (!text || !*text) return;
  forEachPiece(text, separators,
               [&](const RefString& piece) { out.append(StringPair::splitAtChar(piece.c_str(), keyValue)); });
}

void parseKeyValueMap(const char* text, HashMap<RefString>& out, const char* separators, char keyValue,
                      int flags) {
  if (!(flags & 1)) out.clear();  // flag 1 appends, as for splitString
  if (!text || !*text) return;
  forEachPiece(text, separators, [&](const RefString& piece) {
    StringPair pair = StringPair::splitAtChar(piece.c_str(), keyValue);
    // Pieces without a key are dropped and a repeated key overwrites the earlier value:
    // "a=1;a=3;=4" leaves only a with "3". A key without the keyValue character is stored with a
    // null value.
    if (!pair.first.empty()) out.findOrInsert(pair.first.c_str()) = pair.second;
  });
}

int parseValueList(const char* text, char separator, ZE::Table<ValueListEntry>& out, int flags) {
  if (!text || !*text) return 0;
  if (!(flags & 1)) out.clear();
  int pieces = 0;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == separator || *p == 0) {
      int len = static_cast<int>(p - start);
      if (len > 0 || (flags & 2)) {
        ValueListEntry entry;
        if (len > 0)
          RefString::assignN(entry.text, start, len);
        else if (flags & 4)
          entry.text = RefString::fromCString("");
        // The offset counts bytes from the start of text, so "cd" in "ab;cd" has offset 3.
        entry.offset = static_cast<int32_t>(start - text);
        out.append(std::move(entry));
        ++pieces;
      }
      if (*p == 0) break;
      start = p + 1;
    }
  }
  return pieces;
}

// Bit i is set when item i of list occurs in text, ignoring ASCII case: "A;x" against "a;b;X" sets
// bits 0 and 2, giving 5. Empty items are dropped before numbering, and from item 64 on the bit
// numbers start again at 0.
uint64_t listItemsPresentMask(const char* text, const char* list, char separator) {
  if (!text || !*text || !list || !*list || separator == 0) return 0;
  ZE::Table<RefString> have, items;
  splitString(text, separator, have, 0);
  splitString(list, separator, items, 0);
  uint64_t mask = 0;
  for (int32_t i = 0; i < items.count(); ++i)
    for (const RefString& h : have)
      if (equalsNoCase(items[i].text(), h.text())) {
        mask |= 1ull << (i % 64);
        break;
      }
  return mask;
}

namespace {

// The span after the first opening and before the last closing character.
bool delimitedSpan(const char* text, char open, char close, const char*& from, const char*& to) {
  // A missing delimiter stands for that end of the text, so "ab" without brackets is returned
  // whole. Using the last closing character keeps nested pairs: "(a(b)c)" yields "a(b)c". In "]a["
  // the start lies behind the end, and the result is false.
  const char* o = std::strchr(text, open);
  from = o ? o + 1 : text;
  const char* c = std::strrchr(text, close);
  to = c ? c : text + std::strlen(text);
  return to >= from;
}

}  // namespace

bool extractDelimited(const char* text, char open, char close, char* buffer, int size) {
  if (!text || !buffer || size <= 0) return false;
  const char *from, *to;
  if (!delimitedSpan(text, open, close, from, to)) {
    buffer[0] = 0;
    return false;
  }
  // A span longer than the buffer is cut to size - 1 bytes and still returns true.
  int n = std::min(static_cast<int>(to - from), size - 1);
  std::memcpy(buffer, from, static_cast<size_t>(n));
  buffer[n] = 0;
  return true;
}

void extractDelimitedString(RefString& out, const char* text, char open, char close) {
  const char *from, *to;
  if (!text || !delimitedSpan(text, open, close, from, to)) {
    out = RefString::fromCString("");
    return;
  }
  RefString::assignN(out, from, static_cast<int>(to - from));
  // Callers get a non-null text even if assigning an empty span leaves a null handle.
  if (!out.c_str()) out = RefString::fromCString("");
}

// Mode 0 asks whether some listed character occurs, 1 whether all of them do, 2 whether none does,
// and 3 whether the text uses listed characters only. Other modes give false for non-empty
// arguments. If either argument is null or empty, modes 2 and 3 are true and the rest false.
bool containsAnyChar(const char* text, const char* chars, int mode) {
  if (!text || !*text || !chars || !*chars) return mode == 2 || mode == 3;
  CharSet listed, present;
  for (const char* p = chars; *p; ++p) listed.add(static_cast<unsigned char>(*p));
  for (const char* p = text; *p; ++p) present.add(static_cast<unsigned char>(*p));
  bool any = false, all = true, textAllListed = true;
  for (int c = 1; c < 256; ++c) {
    bool l = listed.contains(static_cast<unsigned char>(c)),
         p = present.contains(static_cast<unsigned char>(c));
    if (l && p) any = true;
    if (l && !p) all = false;
    if (p && !l) textAllListed = false;
  }
  switch (mode) {
    case 0:
      return any;
    case 1:
      return all;
    case 2:
      return !any;
    case 3:
      return textAllListed;
    default:
      return false;
  }
}

int trimInPlace(char* text) {
  if (!text) return 0;
  size_t len = std::strlen(text);
  size_t start = 0;
  while (start < len && isSpace(static_cast<unsigned char>(text[start]))) ++start;
  size_t end = len;
  while (end > start && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  // The ranges may overlap, hence memmove. The return value is the number of bytes removed, not
  // the new length.
  std::memmove(text, text + start, end - start);
  text[end - start] = 0;
  return static_cast<int>(len - (end - start));
}

int removeCharInPlace(char* text, char c, int maxCount) {
  if (!text) return -1;
  int removed = 0;
  char* w = text;
  for (char* r = text; *r; ++r) {
    // Removal runs from the left and stops at maxCount; a maxCount of zero or less removes
    // nothing.
    if (*r == c && removed < maxCount) {
      ++removed;
      continue;
    }
    *w++ = *r;
  }
  *w = 0;
  return removed;
}

int removeEscapesInPlace(char* text, char escape, const char* escaped) {
  if (!text || !escaped) return -1;
  int found = 0;
  char* w = text;
  for (char* r = text; *r;) {
    // strchr also finds the terminator, so r[1] is tested first; otherwise a trailing escape would
    // step past the end. An escape before an unlisted character stays.
    if (*r == escape && r[1] && std::strchr(escaped, r[1])) {
      ++found;
      *w++ = r[1];  // an escaped escape leaves one behind
      r += 2;
      continue;
    }
    *w++ = *r++;
  }
  *w = 0;
  return found;
}

int collapseRepeatedChar(char* text, char c) {
  if (!text || !*text) return -1;
  int removed = 0;
  char* w = text;
  for (char* r = text; *r; ++r) {
    // Comparing with the last byte kept, not the last one read, reduces a run of any length to
    // one.
    if (*r == c && w > text && w[-1] == c) {
      ++removed;
      continue;
    }
    *w++ = *r;
  }
  *w = 0;
  return removed;
}

void replaceAll(RefString& out, const char* text, const ZE::Table<StringPair>& pairs) {
  if (!text) {
    out.reset();
    return;
  }
  // Matches are all collected from the original text before anything is replaced, so a replacement
  // is never searched for other keys.
  struct Hit {
    size_t offset;
    int32_t pair;
  };
  ZE::Table<Hit> hits(-1);
  for (int32_t i = 0; i < pairs.count(); ++i) {
    const char* key = pairs[i].first.c_str();
    if (!key || !*key) continue;
    size_t keyLen = std::strlen(key);
    for (const char* p = std::strstr(text, key); p; p = std::strstr(p + keyLen, key))
      hits.append(Hit{static_cast<size_t>(p - text), i});
  }
  // The stable sort keeps pair order at equal offsets, so of two keys matching at the same place
  // the earlier pair wins.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
  if (hits.count() == 0) {
    out = RefString::fromCString(text);
    return;
  }
  StringBuilder b;
  StringBuilder::init(b, 1024, 0);
  size_t pos = 0;
  for (const Hit& hit : hits) {
    // An occurrence inside a span already replaced (keys sharing characters) is skipped.
    if (hit.offset < pos) continue;
    StringBuilder::appendN(b, text + pos, static_cast<int64_t>(hit.offset - pos));
    StringBuilder::append(b, pairs[hit.pair].second.c_str());
    // Moving pos past the key makes overlapping hits fall away: for "abc" with keys "ab" and "bc",
    // pos becomes 2 and the hit at 1 is skipped.
    pos = hit.offset + std::strlen(pairs[hit.pair].first.c_str());
  }
  StringBuilder::append(b, text + pos);
  StringBuilder::toRefString(b, out);
  StringBuilder::release(b);
}

int utf8SequenceLength(const char* text) {
  if (!text || !*text) return 0;
  auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) return 1;
  if ((b & 0xC0) == 0x80) return 0;
  // The number of leading one bits is the sequence length: 0xC3 is 11000011, so 2. A text that
  // ends early gives 0, because its terminator is no continuation byte and stops the check there.
  int n = 0;
  while (n < 8 && (b & (0x80 >> n))) ++n;
  if (n > 4) return 0;
  for (int i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  return n;
}

int putEnvironmentUtf8(const char* name, const char* value) {
  if (!name || !*name) return -1;
  // An empty value removes the variable, so one cannot be set to an empty text here.
  if (!value || !*value) return ::unsetenv(name);
  return ::setenv(name, value, 1);
}

int hexEncode(char* out, int outSize, const uint8_t* data, int dataSize) {
  // Two digits per byte and the terminator must fit: 2 bytes need 5.
  if (!out || !data || outSize < 0 || dataSize < 0 || outSize < dataSize * 2 + 1) return -1;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < dataSize; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 15];
  }
  out[2 * dataSize] = 0;
  return 0;
}

int hexDecode(uint8_t* out, int outSize, const char* text) {
  if (!out || !text) return -1;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // other characters are not checked
  };
  int n = 0;
  const char* p = text;
  while (*p && n < outSize) {
    // An odd digit count is noticed only at the end, after the earlier bytes were written. A full
    // output ends the loop with success, leaving the rest of the text unread.
    if (!p[1]) return -1;
    out[n++] = static_cast<uint8_t>(nibble(p[0]) << 4 | nibble(p[1]));
    p += 2;
  }
  return 0;
}

int appendCString(char* buffer, const char* text, int size) {
  if (!buffer || size <= 0) return 0;
  int len = static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
  // This also catches a buffer without a terminator, where strnlen returns size.
  if (len >= size - 1) return 0;
  int n = 0;
  if (text)
    while (text[n] && len + n < size - 1) {
      buffer[len + n] = text[n];
      ++n;
    }
  buffer[len + n] = 0;
  // Counts the terminator, so 0 is left to mean no room: adding "cdefg" to "ab" with size 6 stores
  // three characters and returns 4.
  return n + 1;
}

bool removeExtension(char* path) {
  if (!path) return false;
  char* dot = std::strrchr(path, '.');
  if (!dot || dot == path) return false;
  // A separator behind the dot means that it belongs to a folder name, as in "C:\dir.d\file".
  if (std::strchr(dot, '/') || std::strchr(dot, '\\')) return false;
  // The check above guarantees a character before the dot. Names such as "dir/.hidden" and ".."
  // are left whole.
  char before = dot[-1];
  if (before == '.' || before == '/' || before == '\\') return false;
  *dot = 0;
  return true;
}

void toLowerInPlace(char* text) {
  if (!text) return;
  // tolower needs a value in the unsigned char range, and unlike lower() it follows the C locale.
  for (; *text; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

int textCompareN(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    // Signed bytes order 0x80 to 0xFF before ASCII; sorted data that relies on this order breaks
    // if the cast changes.
    auto ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

bool equalsNoCase(const char* a, const char* b) {
  // Two nulls are equal, but null and an empty text are not.
  if (!a || !b) return a == b;
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // The loop stops at the shorter text, so only two terminators here mean equal lengths.
  return *a == *b;
}

}  // namespace ZUtils
