/*
 * Turns the text of an LM-63 file into an IESProfile. Control runs from the path through
 * parseIESPath, which loads the whole file into memory, to parseIESText, which reads lines up to
 * the tilt line and from there a stream of numbers. One IESTextCursor is handed from reader to
 * reader and each moves it past what it consumed, so the calls must follow the order of the values
 * in the file. Counts are checked before the arrays they size are allocated. Symmetry flags, the
 * opening's shape and absent lumens are derived from the numbers read.
 */
#include "renderer/lights/ies_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "zeth/valloc.h"

namespace ZUtils {
namespace {

constexpr int kLineCapacity = 512;

// Every failure of the reader is one record with code -1 and no operation name.
ErrorCode iesError(const char* format, ...) __attribute__((format(printf, 1, 2)));
ErrorCode iesError(const char* format, ...) {
  ErrorCode error;
  va_list args;
  va_start(args, format);
  ErrorCode::makeV(error, nullptr, -1, format, args);
  va_end(args);
  return error;
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The size test comes first, so text[i] stays in range; an empty prefix matches any text.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

// With equal sizes a prefix match covers the whole of both strings.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

// Compares characters directly, so the answer does not follow the locale and a negative char is a
// valid argument, unlike for std::isspace.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (upper(c) >= 'A' && upper(c) <= 'F');
}

// Numbers are separated by white space and at most one comma.
bool skipSeparator(IESTextCursor& in) {
  const std::string_view t = in.text;
  while (!in.atEnd() && isSpace(t[in.position])) ++in.position;
  // A second comma is left for the number reader, which fails on it: "1,,1000" is an error, not an
  // empty field read as zero.
  if (!in.atEnd() && t[in.position] == ',') ++in.position;
  while (!in.atEnd() && isSpace(t[in.position])) ++in.position;
  // True promises a character at the position, which lets the callers dereference it without
  // another test.
  return !in.atEnd();
}

// Decimal, octal with a leading 0 or hexadecimal with a leading 0x, as C's
// base-0 integer conversion reads them; out-of-range values do not convert.
bool readInteger(IESTextCursor& in, int* value) {
  if (!skipSeparator(in)) return false;
  const char* p = in.text.data() + in.position;
  const char* end = in.text.data() + in.text.size();
  bool negative = false;
  // The sign is taken here because std::from_chars accepts no plus. The digit test further down
  // then refuses a second sign, as in "+-5".
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  // The prefix counts only with a hexadecimal digit behind it; otherwise the 0 is read as a number
  // by itself and the cursor stops at the x.
  if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2])) {
    base = 16;
    p += 2;
  } else if (p < end && *p == '0') {
    // The leading 0 stays in the digits: "03" gives 3, "010" gives 8 and a plain "0" gives 0.
    base = 8;
  }
  if (p >= end || !(base == 16 ? isHexDigit(*p) : isDigit(*p))) return false;
  // Held wider than int so that -2147483648, whose magnitude does not fit an int, still converts.
  long long magnitude = 0;
  const std::from_chars_result r = std::from_chars(p, end, magnitude, base);
  if (r.ec != std::errc()) return false;
  const long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  *value = static_cast<int>(signedValue);
  // Reached only on success: a failed conversion leaves the cursor in front of the number and
  // *value untouched.
  in.position = static_cast<size_t>(r.ptr - in.text.data());
  return true;
}

// A decimal floating-point number with an optional exponent. Infinities, NaNs
// and values beyond the float range do not convert.
bool readReal(IESTextCursor& in, float* value) {
  if (!skipSeparator(in)) return false;
  const char* p = in.text.data() + in.position;
  const char* end = in.text.data() + in.text.size();
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Refuses "inf" and "nan", which std::from_chars would accept, as well as a second sign.
  if (p >= end || !(isDigit(*p) || *p == '.')) return false;
  double parsed = 0.0;
  const std::from_chars_result r = std::from_chars(p, end, parsed, std::chars_format::general);
  // The range is tested as a double before the cast: the limit is the largest finite float, so
  // 1e39 is refused here instead of being cast out of range.
  if (r.ec != std::errc() || !std::isfinite(parsed) || std::fabs(parsed) > 3.4028234663852886e38)
    return false;
  *value = static_cast<float>(negative ? -parsed : parsed);
  in.position = static_cast<size_t>(r.ptr - in.text.data());
  return true;
}

// Tilt data: lamp-to-luminaire geometry, the number of angle and factor pairs,
// the angles, then the factors. Only skipped: the profile does not use them.
bool skipTiltData(IESTextCursor& in) {
  int geometry = 0, count = 0;
  if (!readInteger(in, &geometry) || !readInteger(in, &count) || count < 0) return false;
  float ignored;
  // A count of 3 means six numbers, three angles and three factors. The product is formed in long
  // long because doubling a large count would overflow an int; a count beyond the text ends at the
  // first failed read.
  for (long long i = 0; i < 2LL * count; ++i) {
    if (!readReal(in, &ignored)) return false;
  }
  return true;
}

// One bit for each sign, so that a table row can accept several: kZero | kPos matches zero and
// positive sizes alike.
enum SignSet { kNeg = 1, kZero = 2, kPos = 4, kAny = 7 };
// The equality that decides between a row's two codes; kPlain rows have only one.
enum ShapeRule { kPlain, kWidthIsLength, kAllEqual, kWidthIsHeight, kLengthIsHeight };

// w, l and h are SignSet masks for width, length and height; code is the result when the signs
// match and the rule holds.
struct ShapeRow {
  int w, l, h;
  int code;
  ShapeRule rule = kPlain;
  int otherwise = 0;  // code when the rule's equality does not hold
};

// Luminous-opening shapes by the signs of width, length and height.
constexpr ShapeRow kShapes2002[] = {
    {kZero, kZero | kNeg | kPos, kZero, 0},
    {kPos, kAny, kZero, 1},
    {kPos | kZero, kAny, kPos, 16},
    {kNeg, kNeg, kZero, 2, kWidthIsLength, 7},
    {kNeg, kZero | kPos, kZero, 7},
    {kNeg, kNeg, kNeg, 3, kAllEqual, 9},
    {kNeg, kNeg, kPos, 4, kWidthIsLength, 11},
    {kNeg, kZero | kPos, kPos, 11},
    {kNeg, kPos, kNeg, 5, kWidthIsHeight, 12},
    {kPos | kZero, kNeg, kNeg, 6, kLengthIsHeight, 13},
    {kPos | kZero, kPos, kNeg, 13},
    {kNeg, kZero, kNeg, 14, kWidthIsHeight, 15},
    {kPos | kZero, kZero, kNeg, 15},
};

// Used for text without the LM-63-2002 mark. All rows are plain, and sign triples without a row,
// such as (-, -, 0), end as code 0.
constexpr ShapeRow kShapesEarlier[] = {
    {kNeg, kZero, kZero, 2},       {kNeg, kZero, kNeg, 3},          {kNeg, kZero, kPos, 4},
    {kNeg, kPos, kZero | kPos, 7}, {kNeg, kPos, kNeg, 9},           {kZero, kPos, kZero, 1},
    {kZero, kPos, kNeg, 5},        {kZero, kZero | kPos, kPos, 16}, {kPos, kZero | kPos, kZero, 1},
    {kPos, kZero, kNeg, 6},        {kPos, kZero | kPos, kPos, 16},  {kPos, kNeg, kZero | kPos, 8},
    {kPos, kNeg, kNeg, 10},
};

int signOf(float v) {
  return v < 0.0f ? kNeg : (v > 0.0f ? kPos : kZero);
}

// The first row whose three masks contain the signs decides, even when its equality fails. In the
// 2002 table (-0.3, -0.4, 0) stops at the row for code 2, width and length differ, and the answer
// is 7; no later row is tried. Without a matching row the answer is 0.
template <size_t N>
int lookUpShape(const ShapeRow (&rows)[N], float w, float l, float h) {
  const int sw = signOf(w), sl = signOf(l), sh = signOf(h);
  for (const ShapeRow& row : rows) {
    if (!(row.w & sw) || !(row.l & sl) || !(row.h & sh)) continue;
    bool holds = true;
    switch (row.rule) {
      case kPlain:
        break;
      case kWidthIsLength:
        // Exact comparison serves here, since sizes written alike in the file convert to the same
        // float.
        holds = w == l;
        break;
      case kAllEqual:
        holds = w == l && l == h;
        break;
      case kWidthIsHeight:
        holds = w == h;
        break;
      case kLengthIsHeight:
        holds = l == h;
        break;
    }
    return holds ? row.code : row.otherwise;
  }
  return 0;
}

// Allocates count angles, with a coarse index in front of long arrays, and reads them.
ErrorCode readAngles(IESTextCursor& in, int count, std::unique_ptr<float[]>& block, int& offset,
                     const char* kind, const char* name) {
  offset = count > IESProfile::kCoarseIndexThreshold ? IESProfile::kCoarseIndexSize : 0;
  // The parentheses zero the array, so an error part way leaves zeros, not indeterminate values,
  // behind the angles already read.
  block.reset(new (std::nothrow) float[count + offset]());
  if (!block) {
    return iesError("Could not allocate memory for %i %s angles for IES profile \"%s\"", count + offset, kind,
                    name);
  }
  float* angles = block.get() + offset;
  for (int i = 0; i < count; ++i) {
    if (!readReal(in, &angles[i])) return iesError("Error reading %s angle", kind);
    // Lookups search the angles by halving: out of order, they find the wrong cell.
    if (i > 0 && angles[i] < angles[i - 1]) {
      return iesError("The %s angles of IES profile \"%s\" are out of order: %g after %g", kind, name,
                      double(angles[i]), double(angles[i - 1]));
    }
  }
  // The index runs downwards from the last angle. With 181 angles entry 1 is angles[169], from 181
  // * 15 / 16, and entry 15 is angles[11].
  if (offset) {
    block[0] = angles[count - 1];
    for (int i = 1; i < IESProfile::kCoarseIndexSize; ++i) block[i] = angles[count * (16 - i) / 16];
  }
  return {};
}

// Takes the type from the flags and the range from the stored first and last horizontal angles, so
// all three must be set before the call. It only adds flags.
void deriveSymmetry(IESProfile& p) {
  const float first = p.firstHorizontalAngle, last = p.lastHorizontalAngle;
  switch (p.photometricType()) {
    case IESProfile::kTypeC:
      // The tests build on each other, each upper bound with a small tolerance: a last angle of 0
      // is rotational, 90 a quadrant, 180 a half. A full 0 to 360 gets no flag.
      if (last < 1e-6f) {
        p.flags |= IESProfile::kRotational;
      } else if (last < 90.001f) {
        p.flags |= IESProfile::kBilateral | IESProfile::kQuadrant;
      } else if (last < 180.001f) {
        p.flags |= IESProfile::kBilateral;
      } else if (std::fabs(last - 270.0f) < 1e-6f && std::fabs(first - 90.0f) < 0.001f) {
        // A half stored from 90 to 270 degrees; the offset is its 90 degree start in radians.
        p.rotated = 1;
        p.azimuthOffset = 1.57079632679490f;
        p.flags |= IESProfile::kBilateral;
      }
      break;
    case IESProfile::kTypeB:
    case IESProfile::kTypeA:
      // A range starting at 0 and ending by 90 holds one half; one starting at -90 holds both
      // sides and gets no flag.
      if (std::fabs(first) < 1e-5f && last - 90.0001f <= 0.0f) p.flags |= IESProfile::kBilateral;
      break;
    default:
      break;
  }
}

}  // namespace

bool readIESLine(char* buffer, IESTextCursor& cursor) {
  if (cursor.atEnd()) {
    buffer[0] = '\0';
    return false;
  }
  const std::string_view t = cursor.text;
  const size_t start = cursor.position;
  size_t n = 0;
  // One place stays free for the terminator. The rest of a longer line is returned as the next
  // line: 600 characters come as 511 and 89.
  while (n < kLineCapacity - 1 && start + n < t.size()) {
    const char c = t[start + n];
    ++n;
    if (c == '\n') break;
  }
  // A carriage return not followed by a line feed ends the line right after it.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (t[start + i] == '\r' && t[start + i + 1] != '\n') {
      // Keeps the carriage return and gives back what follows it, so "next\r\rlast" yields
      // "next\r", then "\r", then "last".
      n = i + 1;
      break;
    }
  }
  std::memcpy(buffer, t.data() + start, n);
  buffer[n] = '\0';
  cursor.position = start + n;
  return true;
}

// Header numbers wait in locals until the sizes have been read, so an error up to there leaves the
// profile as reset() made it; a later error leaves it partly filled.
ErrorCode parseIESText(IESProfile& p, std::string_view text, const char* name, bool integrateMissingLumens) {
  p.reset();
  // A null pointer must not reach the %s of the messages.
  if (!name) name = "";
  IESTextCursor in{text, 0};

  bool lm63_2002 = false;
  char line[kLineCapacity];
  for (;;) {
    if (in.atEnd() || !readIESLine(line, in))
      return iesError("File \"%s\" does not contain photometric data", name);
    const std::string_view lineText(line);
    // Looked for in each line up to and including the tilt line; it selects the shape table
    // further down.
    if (lineText.find("LM-63-2002") != std::string_view::npos) lm63_2002 = true;
    if (startsWithNoCase(lineText, "TILT=")) break;
  }

  // The keyword is matched in any case, so that a lower-case "tilt=include"
  // still has its tilt data skipped instead of read as the lamp numbers.
  std::string_view word(line + 5);
  while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
  // The word ends at white space, which drops the line end: "TILT= Include\r\n" gives "Include".
  size_t wordLength = 0;
  while (wordLength < word.size() && !isSpace(word[wordLength])) ++wordLength;
  word = word.substr(0, wordLength);
  // A tilt file name is never opened; its tilt is not applied.
  if (equalsNoCase(word, "INCLUDE")) {
    if (!skipTiltData(in)) return iesError("Error in IES profile format \"%s\"", name);
  }

  int lamps = 0, verticalCount = 0, horizontalCount = 0, type = 0, units = 0;
  float lumensPerLamp = 0, multiplier = 0, width = 0, length = 0, height = 0, ballast = 0, unused = 0;
  if (!readInteger(in, &lamps)) return iesError("Error reading number of lamps");
  if (!readReal(in, &lumensPerLamp)) return iesError("Error reading lumens per lamp");
  if (!readReal(in, &multiplier)) return iesError("Error reading candela multiplier");
  if (!readInteger(in, &verticalCount)) return iesError("Error reading number of vertical angles");
  // At least one angle is required because the first and the last element are read later.
  if (verticalCount < 1 || verticalCount > kMaxIESAngles) {
    return iesError("Invalid number of vertical angles %i in IES profile \"%s\"", verticalCount, name);
  }
  if (!readInteger(in, &horizontalCount)) return iesError("Error reading number of horizontal angles");
  if (horizontalCount < 1 || horizontalCount > kMaxIESAngles) {
    return iesError("Invalid number of horizontal angles %i in IES profile \"%s\"", horizontalCount, name);
  }
  // Two counts of 16384 pass the checks above but would ask for 268435456 values. The limit also
  // keeps the int product for valueCount in range.
  if (static_cast<long long>(verticalCount) * horizontalCount > kMaxIESCandelaValues) {
    return iesError("Too many intensity values (%i x %i) in IES profile \"%s\"", verticalCount,
                    horizontalCount, name);
  }
  if (!readInteger(in, &type)) return iesError("Error reading photometric type");
  if (!readInteger(in, &units)) return iesError("Error reading units type");
  if (!readReal(in, &width)) return iesError("Error reading width");
  if (!readReal(in, &length)) return iesError("Error reading length");
  if (!readReal(in, &height)) return iesError("Error reading height");

  // Types outside 1 to 3 are kept as "unknown", which samples as 1 everywhere.
  const int storedType = (type >= IESProfile::kTypeC && type <= IESProfile::kTypeA) ? type : 0;
  p.flags = (p.flags & ~(IESProfile::kTypeMask | (3 << IESProfile::kLm63_2002Shift))) |
            ((lm63_2002 ? 1 : 0) << IESProfile::kLm63_2002Shift) | storedType;
  // Must come before the shape lookup: (0, -0.25, 0) becomes (-0.25, 0, 0), which is code 7 in the
  // 2002 table and 2 in the earlier one.
  if (width == 0.0f && height == 0.0f && length < 0.0f) {
    width = length;
    length = 0.0f;
  }
  // A negative value per lamp makes the total negative, which the end of this function treats as
  // no lumens given.
  p.lumens = static_cast<float>(lamps) * lumensPerLamp;
  // Only the flag records the unit; the sizes are stored as written.
  if (units == 1) p.flags |= 1 << IESProfile::kFeetShift;
  const int shape = lm63_2002 ? lookUpShape(kShapes2002, width, length, height)
                              : lookUpShape(kShapesEarlier, width, length, height);
  p.flags |= shape << IESProfile::kShapeShift;
  p.width = width;
  p.length = length;
  p.height = height;

  if (!readReal(in, &ballast)) return iesError("Error reading ballast factor");
  if (!readReal(in, &unused)) return iesError("Error reading reserved value");
  if (!readReal(in, &unused)) return iesError("Error reading input watts");

  p.verticalCount = verticalCount;
  if (ErrorCode error =
          readAngles(in, verticalCount, p.verticalBlock, p.verticalIndexOffset, "vertical", name))
    return error;
  p.horizontalCount = horizontalCount;
  if (ErrorCode error =
          readAngles(in, horizontalCount, p.horizontalBlock, p.horizontalIndexOffset, "horizontal", name))
    return error;
  // deriveSymmetry reads these two fields, so they are set first.
  p.firstHorizontalAngle = p.horizontalAngles()[0];
  p.lastHorizontalAngle = p.horizontalAngles()[horizontalCount - 1];
  deriveSymmetry(p);

  const int valueCount = verticalCount * horizontalCount;
  p.candela.reset(new (std::nothrow) float[valueCount]());
  if (!p.candela) {
    return iesError("Could not allocate memory for %i intensity values for IES profile \"%s\"", valueCount,
                    name);
  }
  const float scale = ballast * multiplier;
  p.maxCandela = 0.0f;
  // The values come plane by plane, all vertical angles of the first horizontal angle first, so
  // plane h, vertical v lies at h * verticalCount + v.
  for (int i = 0; i < valueCount; ++i) {
    float value = 0.0f;
    if (!readReal(in, &value)) return iesError("Error reading intensity value");
    value *= scale;
    // Factors that are finite one by one can overflow together: 3e38 times 10 is infinite as a
    // float.
    if (!std::isfinite(value)) return iesError("Error reading intensity value");
    p.candela[i] = value;
    p.maxCandela = std::max(p.maxCandela, value);
  }

  // Stands last because the integration works on the finished angles and candela values.
  if (p.lumens <= 0.0f && integrateMissingLumens) {
    // A power of -1 or below marks one not computed yet.
    if (p.integratedLightPower <= -1.0f) {
      if (ErrorCode error = p.integrateLightPower()) {
        // Adds a second record on top of the one that tells the cause.
        ErrorCode::push(error, nullptr, -1, "Cannot find the lumens of IES profile \"%s\"", name);
        return error;
      }
    }
    p.lumens = p.integratedLightPower;
  }
  return {};
}

ErrorCode parseIESPath(IESProfile& p, const char* path, bool integrateMissingLumens) {
  p.reset();
  // Both a null and an empty path end here, before the path is opened or printed.
  if (!path || !*path) return iesError("No IES profile specified");
  // Only regular files: a FIFO or a device could never end, and O_NONBLOCK keeps
  // the open itself from waiting for a FIFO's writer.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return iesError("Cannot open IES profile \"%s\"", path);
  struct FileCloser {
    int fd;
    // Closes the descriptor on each return below; it is declared after the test for a failed open,
    // so it never holds a negative one.
    ~FileCloser() { ::close(fd); }
  } closer{fd};
  struct stat info;
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return iesError("Cannot open IES profile \"%s\": not a regular file", path);
  if (static_cast<uint64_t>(info.st_size) > kMaxIESFileSize)
    return iesError("IES profile \"%s\" is too large", path);
  const size_t size = static_cast<size_t>(info.st_size);
  // An empty file still asks for one byte, so the null test below does not hang on what a request
  // for zero bytes returns.
  std::unique_ptr<char, decltype(&vfree)> text(static_cast<char*>(vmalloc(size ? size : 1)), &vfree);
  if (!text) return iesError("Could not allocate memory for IES profile \"%s\"", path);
  // A file that shrinks meanwhile reads what is left; one that grows reads its first size bytes.
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, text.get() + got, size - got);
    // A signal interrupted the call before any data arrived; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return iesError("Error in IES profile format \"%s\"", path);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // The view carries the length actually read, as the buffer has no terminator. The buffer
  // outlives the parse and is freed on return.
  return parseIESText(p, std::string_view(text.get(), got), path, integrateMissingLumens);
}

// Leaves integrateMissingLumens at its default, so a file without lumens gets them by integration.
ErrorCode parseIESFile(IESProfile& profile, const char* path) {
  return parseIESPath(profile, path);
}

// Numbers are read with std::from_chars, which ignores the locale, so nothing
// here touches the process-wide numeric locale that other threads format with.
ErrorCode IESProfile::load(const char* path) {
  return parseIESFile(*this, path);
}

}  // namespace ZUtils
