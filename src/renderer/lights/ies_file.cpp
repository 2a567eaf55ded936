#include "renderer/lights/ies_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/paths.h"

namespace ZUtils {
namespace {

constexpr int kLineCapacity = 512;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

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
  if (!in.atEnd() && t[in.position] == ',') ++in.position;
  while (!in.atEnd() && isSpace(t[in.position])) ++in.position;
  return !in.atEnd();
}

// Decimal, octal with a leading 0 or hexadecimal with a leading 0x, as C's
// base-0 integer conversion reads them; out-of-range values do not convert.
bool readInteger(IESTextCursor& in, int* value) {
  if (!skipSeparator(in)) return false;
  const char* p = in.text.data() + in.position;
  const char* end = in.text.data() + in.text.size();
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2])) {
    base = 16;
    p += 2;
  } else if (p < end && *p == '0') {
    base = 8;
  }
  if (p >= end || !(base == 16 ? isHexDigit(*p) : isDigit(*p))) return false;
  long long magnitude = 0;
  const std::from_chars_result r = std::from_chars(p, end, magnitude, base);
  if (r.ec != std::errc()) return false;
  const long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  *value = static_cast<int>(signedValue);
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
  if (p >= end || !(isDigit(*p) || *p == '.')) return false;
  double parsed = 0.0;
  const std::from_chars_result r = std::from_chars(p, end, parsed, std::chars_format::general);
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
  for (long long i = 0; i < 2LL * count; ++i) {
    if (!readReal(in, &ignored)) return false;
  }
  return true;
}

enum SignSet { kNeg = 1, kZero = 2, kPos = 4, kAny = 7 };
enum ShapeRule { kPlain, kWidthIsLength, kAllEqual, kWidthIsHeight, kLengthIsHeight };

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
bool readAngles(IESTextCursor& in, int count, std::unique_ptr<float[]>& block, int& offset,
                std::string& error, const char* kind, const char* name) {
  offset = count > IESProfile::kCoarseIndexThreshold ? IESProfile::kCoarseIndexSize : 0;
  block.reset(new (std::nothrow) float[count + offset]());
  if (!block) {
    error = format("Could not allocate memory for %i %s angles for IES profile \"%s\"", count + offset, kind,
                   name);
    return false;
  }
  float* angles = block.get() + offset;
  for (int i = 0; i < count; ++i) {
    if (!readReal(in, &angles[i])) {
      error = format("Error reading %s angle", kind);
      return false;
    }
  }
  if (offset) {
    block[0] = angles[count - 1];
    for (int i = 1; i < IESProfile::kCoarseIndexSize; ++i) block[i] = angles[count * (16 - i) / 16];
  }
  return true;
}

void deriveSymmetry(IESProfile& p) {
  const float first = p.firstHorizontalAngle, last = p.lastHorizontalAngle;
  switch (p.photometricType()) {
    case IESProfile::kTypeC:
      if (last < 1e-6f) {
        p.flags |= IESProfile::kRotational;
      } else if (last < 90.001f) {
        p.flags |= IESProfile::kBilateral | IESProfile::kQuadrant;
      } else if (last < 180.001f) {
        p.flags |= IESProfile::kBilateral;
      } else if (std::fabs(last - 270.0f) < 1e-6f && std::fabs(first - 90.0f) < 0.001f) {
        p.rotated = 1;
        p.azimuthOffset = 1.57079632679490f;
        p.flags |= IESProfile::kBilateral;
      }
      break;
    case IESProfile::kTypeB:
    case IESProfile::kTypeA:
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
  while (n < kLineCapacity - 1 && start + n < t.size()) {
    const char c = t[start + n];
    ++n;
    if (c == '\n') break;
  }
  // A carriage return not followed by a line feed ends the line right after it.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (t[start + i] == '\r' && t[start + i + 1] != '\n') {
      n = i + 1;
      break;
    }
  }
  std::memcpy(buffer, t.data() + start, n);
  buffer[n] = '\0';
  cursor.position = start + n;
  return true;
}

std::string parseIESText(IESProfile& p, std::string_view text, const char* name,
                         bool integrateMissingLumens) {
  p.reset();
  IESTextCursor in{text, 0};
  const std::string noData = format("File \"%s\" does not contain photometric data", name);

  bool lm63_2002 = false;
  char line[kLineCapacity];
  for (;;) {
    if (in.atEnd() || !readIESLine(line, in)) return noData;
    const std::string_view lineText(line);
    if (lineText.find("LM-63-2002") != std::string_view::npos) lm63_2002 = true;
    if (startsWithNoCase(lineText, "TILT=")) break;
  }

  // The keyword is matched in any case, so that a lower-case "tilt=include"
  // still has its tilt data skipped instead of read as the lamp numbers.
  std::string_view word(line + 5);
  while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
  size_t wordLength = 0;
  while (wordLength < word.size() && !isSpace(word[wordLength])) ++wordLength;
  word = word.substr(0, wordLength);
  // A tilt file name is never opened; its tilt is not applied.
  if (equalsNoCase(word, "INCLUDE")) {
    if (!skipTiltData(in)) return format("Error in IES profile format \"%s\"", name);
  }

  int lamps = 0, verticalCount = 0, horizontalCount = 0, type = 0, units = 0;
  float lumensPerLamp = 0, multiplier = 0, width = 0, length = 0, height = 0, ballast = 0, unused = 0;
  if (!readInteger(in, &lamps)) return "Error reading number of lamps";
  if (!readReal(in, &lumensPerLamp)) return "Error reading lumens per lamp";
  if (!readReal(in, &multiplier)) return "Error reading candela multiplier";
  if (!readInteger(in, &verticalCount)) return "Error reading number of vertical angles";
  if (verticalCount < 1 || verticalCount > kMaxIESAngles) {
    return format("Invalid number of vertical angles %i in IES profile \"%s\"", verticalCount, name);
  }
  if (!readInteger(in, &horizontalCount)) return "Error reading number of horizontal angles";
  if (horizontalCount < 1 || horizontalCount > kMaxIESAngles) {
    return format("Invalid number of horizontal angles %i in IES profile \"%s\"", horizontalCount, name);
  }
  if (static_cast<long long>(verticalCount) * horizontalCount > kMaxIESCandelaValues) {
    return format("Too many intensity values (%i x %i) in IES profile \"%s\"", verticalCount, horizontalCount,
                  name);
  }
  if (!readInteger(in, &type)) return "Error reading photometric type";
  if (!readInteger(in, &units)) return "Error reading units type";
  if (!readReal(in, &width)) return "Error reading width";
  if (!readReal(in, &length)) return "Error reading length";
  if (!readReal(in, &height)) return "Error reading height";

  // Types outside 1 to 3 are kept as "unknown", which samples as 1 everywhere.
  const int storedType = (type >= IESProfile::kTypeC && type <= IESProfile::kTypeA) ? type : 0;
  p.flags = (p.flags & ~(IESProfile::kTypeMask | (3 << IESProfile::kLm63_2002Shift))) |
            ((lm63_2002 ? 1 : 0) << IESProfile::kLm63_2002Shift) | storedType;
  if (width == 0.0f && height == 0.0f && length < 0.0f) {
    width = length;
    length = 0.0f;
  }
  p.lumens = static_cast<float>(lamps) * lumensPerLamp;
  if (units == 1) p.flags |= 1 << IESProfile::kFeetShift;
  const int shape = lm63_2002 ? lookUpShape(kShapes2002, width, length, height)
                              : lookUpShape(kShapesEarlier, width, length, height);
  p.flags |= shape << IESProfile::kShapeShift;
  p.width = width;
  p.length = length;
  p.height = height;

  if (!readReal(in, &ballast)) return "Error reading ballast factor";
  if (!readReal(in, &unused)) return "Error reading reserved value";
  if (!readReal(in, &unused)) return "Error reading input watts";

  std::string error;
  p.verticalCount = verticalCount;
  if (!readAngles(in, verticalCount, p.verticalBlock, p.verticalIndexOffset, error, "vertical", name)) {
    return error;
  }
  p.horizontalCount = horizontalCount;
  if (!readAngles(in, horizontalCount, p.horizontalBlock, p.horizontalIndexOffset, error, "horizontal",
                  name)) {
    return error;
  }
  p.firstHorizontalAngle = p.horizontalAngles()[0];
  p.lastHorizontalAngle = p.horizontalAngles()[horizontalCount - 1];
  deriveSymmetry(p);

  const int valueCount = verticalCount * horizontalCount;
  p.candela.reset(new (std::nothrow) float[valueCount]());
  if (!p.candela) {
    return format("Could not allocate memory for %i intensity values for IES profile \"%s\"", valueCount,
                  name);
  }
  const float scale = ballast * multiplier;
  p.maxCandela = 0.0f;
  for (int i = 0; i < valueCount; ++i) {
    float value = 0.0f;
    if (!readReal(in, &value)) return "Error reading intensity value";
    value *= scale;
    if (!std::isfinite(value)) return "Error reading intensity value";
    p.candela[i] = value;
    p.maxCandela = std::max(p.maxCandela, value);
  }

  if (p.lumens <= 0.0f && integrateMissingLumens) {
    p.lumens = p.integratedLightPower > -1.0f ? p.integratedLightPower : p.getIntegratedLightPower();
  }
  return {};
}

std::string parseIESPath(IESProfile& p, const char* path) {
  p.reset();
  if (!path || !*path) return "No IES profile specified";
  FILE* file = fopenUtf8(path, "rb");
  if (!file) return format("Cannot open IES profile \"%s\"", path);
  std::string text;
  char chunk[65536];
  size_t got;
  bool tooLarge = false;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (text.size() + got > kMaxIESFileSize) {
      tooLarge = true;
      break;
    }
    text.append(chunk, got);
  }
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (tooLarge) return format("IES profile \"%s\" is too large", path);
  if (readError) return format("Error in IES profile format \"%s\"", path);
  return parseIESText(p, text, path);
}

ErrorCode parseIESFile(IESProfile& profile, const char* path) {
  ErrorCode result;
  const std::string error = parseIESPath(profile, path);
  if (!error.empty()) ErrorCode::make(result, nullptr, -1, "%s", error.c_str());
  return result;
}

// Numbers are read with std::from_chars, which ignores the locale, so nothing
// here touches the process-wide numeric locale that other threads format with.
ErrorCode IESProfile::load(const char* path) {
  return parseIESFile(*this, path);
}

}  // namespace ZUtils
