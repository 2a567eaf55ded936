/*
 * Reads ".cube", ".look" and ".3dl" colour tables into a ColorLUT, checks them, and resamples
 * linear or log tables so that they take and return sRGB-encoded colours. loadLUTFile picks the
 * reader by extension. The readers mostly just fill the record and leave a bad side, a surplus or
 * a wrong entry count in it; finishLUTLoad then accepts the record or resets it. Entries are kept
 * with red running fastest, and gridPosition, trilinearLUT and resampleLUT rely on that layout and
 * on a lower grid index of at most side - 2.
 */
#include "renderer/post/colour_lut.h"

#include <langinfo.h>
#include <strings.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/exception_msg.h"
#include "foundation/paths.h"
#include "foundation/pfile_stream.h"
#include "foundation/pxml.h"
#include "foundation/ref_string.h"

namespace zedx {

namespace {

// Entries a reader takes before any size line: the largest table the check can accept.
constexpr int64_t kMaxEntriesWithoutSide = int64_t(kMax3DLUTSide) * kMax3DLUTSide * kMax3DLUTSide;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Looks at the first character alone. A "#" after blanks gets past this, but then fails to parse
// as a number and is dropped by the readers.
bool skippedLine(const char* line) {
  char c = line[0];
  return c == 0 || c == '\n' || c == '\r' || c == '#';
}

// "%d" as the runtime scans it, saturating instead of overflowing.
bool scanInt(const char*& cursor, int& value) {
  // Works on a copy, so the caller's cursor moves only when a number was read.
  const char* c = cursor;
  while (isSpace(*c)) ++c;
  bool negative = false;
  if (*c == '-' || *c == '+') negative = *c++ == '-';
  if (!isDigit(*c)) return false;
  int64_t v = 0;
  while (isDigit(*c)) {
    // Digits past the limit are still consumed but no longer added, which keeps v well inside 64
    // bits. "99999999999" stops growing at 9999999999 and is then clamped to INT_MAX.
    if (v <= INT_MAX) v = v * 10 + (*c - '0');
    ++c;
  }
  if (negative) v = -v;
  value = static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
  cursor = c;
  return true;
}

// An integer of a ".3dl" data line: blanks and tabs before it, an optional sign.
bool parseLUTInteger(const char*& cursor, int& value) {
  while (isBlank(*cursor)) ++cursor;
  // Looks past the sign for a digit before handing over to scanInt, which would otherwise skip
  // line ends and other white space as well. On success scanInt starts again from the sign.
  const char* c = cursor;
  if (*c == '-' || *c == '+') ++c;
  if (!isDigit(*c)) {
    cursor = c;
    return false;
  }
  return scanInt(cursor, value);
}

bool sideInRange(int side, bool is3D) {
  return side >= kMinLUTSide && side <= (is3D ? kMax3DLUTSide : kMax1DLUTSide);
}

// Appends an entry unless the declared side is already full; a surplus marks the record.
void appendEntry(ColorLUT& lut, float r, float g, float b) {
  // Side 0 means that no size has been read yet. The surplus entry is not stored, so the count
  // alone would look right; overfull is what makes checkLUT refuse the table.
  int64_t limit = lut.side == 0 ? kMaxEntriesWithoutSide : lut.expectedEntries();
  if (lut.entries.count() >= limit) {
    lut.overfull = 1;
    return;
  }
  lut.entries.append(ColorLUTEntry{r, g, b});
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// An entry the final pass can blend: finite, and within the bound the ".look" reader
// replaces entries beyond (a number of the file that overflowed a float is not).
bool usableEntry(const ColorLUTEntry& e) {
  // Written as a negated "inside the bounds" so that NaN, which fails both comparisons, is refused
  // too.
  for (float v : {e.r, e.g, e.b})
    if (!(v > -kMaxLUTEntry && v < kMaxLUTEntry)) return false;
  return true;
}

// The check of a filled record before resampling.
bool checkLUT(const ColorLUT& lut) {
  if (lut.overfull) return false;
  // Without a side there may be no entries either. Such an empty record passes, and evaluateLUT
  // then returns its input unchanged.
  if (lut.side == 0) {
    if (lut.entries.count() != 0) return false;
  } else if (!sideInRange(lut.side, lut.is3D) || lut.entries.count() != lut.expectedEntries()) {
    return false;
  }
  if (!finite3(lut.domainMin) || !finite3(lut.domainMax)) return false;
  for (const ColorLUTEntry& e : lut.entries)
    if (!usableEntry(e)) return false;
  return lut.domainMin[0] != lut.domainMax[0] || lut.domainMin[1] != lut.domainMax[1] ||
         lut.domainMin[2] != lut.domainMax[2];
}

// Lines of a text as fgets hands them over: at most size - 1 bytes, up to and with the
// line feed; false at the end with nothing read.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual bool next(char* line, int size) = 0;
};

class FileLines final : public LineSource {
 public:
  explicit FileLines(std::FILE* file) : file_(file) {}
  bool next(char* line, int size) override { return std::fgets(line, size, file_) != nullptr; }

 private:
  std::FILE* file_;
};

// The lines of an open stream, read a buffer at a time; a read error ends them.
class StreamLines final : public LineSource {
 public:
  explicit StreamLines(PStream& stream) : stream_(stream) {}
  // Keeps the fgets contract: a line longer than the buffer comes in pieces, and a last line
  // without a line feed is still returned, because n is above 0.
  bool next(char* line, int size) override {
    int n = 0;
    while (n < size - 1) {
      if (at_ == valid_ && !refill()) break;
      const char c = buffer_[at_++];
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = 0;
    return n > 0;
  }

 private:
  bool refill() {
    // A failed read and an empty one both set end_, so the stream is not read again after either.
    if (end_) return false;
    int32_t count = 0;
    if (stream_.Read(buffer_, int32_t(sizeof buffer_), count) || count <= 0) {
      end_ = true;
      return false;
    }
    at_ = 0;
    valid_ = count;
    return true;
  }
  PStream& stream_;
  char buffer_[16384];
  int at_ = 0, valid_ = 0;
  bool end_ = false;
};

// The reader of the ".cube" keywords and data lines.
void readCube(ColorLUT& lut, LineSource& lines) {
  char line[512];
  while (lines.next(line, sizeof line)) {
    if (skippedLine(line)) continue;
    const char* word = line;
    while (isBlank(*word)) ++word;
    const char* end = word;
    while (*end && !isSpace(*end)) ++end;
    std::size_t length = static_cast<std::size_t>(end - word);
    // The length comparison makes the whole word match; strncasecmp alone would also accept a
    // longer word that begins with the keyword.
    auto is = [&](const char* keyword) {
      return length == std::strlen(keyword) && strncasecmp(word, keyword, length) == 0;
    };
    if (is("title")) continue;
    if (is("lut_3d_size") || is("lut_1d_size")) {
      const char* cursor = end;
      int side = 0;
      if (!scanInt(cursor, side)) side = 0;
      lut.side = side;
      lut.is3D = is("lut_3d_size") ? 1 : 0;
      // A side the loader cannot accept ends the read before any entry is stored.
      if (side != 0 && !sideInRange(side, lut.is3D)) return;
      // The size line may follow data lines, which were stored under the wider limit, so the count
      // is compared again here.
      if (lut.side != 0 && lut.entries.count() > lut.expectedEntries()) lut.overfull = 1;
      continue;
    }
    if (is("domain_min") || is("domain_max")) {
      bool isMin = is("domain_min");
      float v[3];
      // sscanf returns a negative value when nothing follows the keyword. Components it did not
      // read take the default domain, so "DOMAIN_MAX 2" gives 2, 1, 1.
      int read = std::sscanf(end, "%f %f %f", &v[0], &v[1], &v[2]);
      if (read < 0) read = 0;
      float* target = isMin ? lut.domainMin : lut.domainMax;
      for (int c = 0; c < 3; ++c) target[c] = c < read ? v[c] : (isMin ? 0.0f : 1.0f);
      continue;
    }
    // A line that does not start with three numbers, such as an unknown keyword, is dropped
    // without ending the read. Text after the third number is ignored.
    const char* cursor = line;
    float rgb[3];
    if (parseLUTNumber(cursor, rgb[0]) && parseLUTNumber(cursor, rgb[1]) && parseLUTNumber(cursor, rgb[2])) {
      appendEntry(lut, rgb[0], rgb[1], rgb[2]);
      // An overfull table fails whatever follows: an endless file ends here.
      if (lut.overfull) return;
    }
  }
}

void readLook(ColorLUT& lut, const PXML& xml) {
  int32_t lutTag = xml.findPath("look/LUT", -1);
  if (lutTag < 0) return;
  int32_t sizeTag = xml.findChild(lutTag, "size", -1);
  int32_t dataTag = xml.findChild(lutTag, "data", -1);
  if (sizeTag < 0 || dataTag < 0) return;
  const char* sizeText = xml.tag(sizeTag).text;
  if (!sizeText) return;
  lut.is3D = 1;
  // The size is expected in double quotes, as in "17" with its quotes, so scanning starts behind
  // the opening one.
  const char* cursor = sizeText + 1;
  int side = 0;
  if (sizeText[0] != '"' || !scanInt(cursor, side)) {
    lut.side = 0;
    return;
  }
  lut.side = side;
  if (!sideInRange(side, true)) return;
  const PXMLTag& data = xml.tag(dataTag);
  if (!data.text) return;
  const int n = side;
  const int64_t n2 = int64_t(n) * n;
  uint32_t word = 0;
  int digits = 0;
  float values[3];
  int words = 0;
  // Characters that are not hex digits are skipped, so line breaks may fall anywhere, even inside
  // a number. Eight digits make a float and three floats make an entry.
  for (int32_t i = 0; i < data.textLength; ++i) {
    char c = data.text[i];
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      continue;
    }
    // Digit pairs are bytes, the first pair the lowest byte, the first digit its high nibble.
    int byte = digits / 2;
    // The digits 0000803F build the word 0x3F800000, which is 1.0: the 8 is shifted by 20, the 3
    // by 28 and the F by 24.
    int shift = byte * 8 + ((digits % 2) == 0 ? 4 : 0);
    word |= static_cast<uint32_t>(nibble) << shift;
    if (++digits < 8) continue;
    std::memcpy(&values[words], &word, 4);
    word = 0;
    digits = 0;
    if (++words < 3) continue;
    words = 0;
    bool usable = true;
    for (float v : values) usable = usable && v > -kMaxLUTEntry && v < kMaxLUTEntry;
    if (!usable) {
      // An unusable entry is replaced by the colour of its own grid point, which leaves that
      // colour unchanged. The count of stored entries is its index: with side 3 and the default
      // domain, entry 5 has indices 2, 1, 0 and becomes (1, 0.5, 0).
      int64_t k = lut.entries.count();
      // A side of 1 has no interval, and the division by n - 1 below would be by zero.
      if (n < 2) {
        values[0] = values[1] = values[2] = 0.0f;
      } else {
        int64_t index[3] = {k % n, (k % n2) / n, k / n2};
        for (int ch = 0; ch < 3; ++ch)
          values[ch] = lut.domainMin[ch] + float(index[ch]) / float(n - 1) * (lut.domainMax[ch] - lut.domainMin[ch]);
      }
    }
    appendEntry(lut, values[0], values[1], values[2]);
    if (lut.overfull) return;
  }
}

void read3dl(ColorLUT& lut, LineSource& lines) {
  char line[2048];
  bool haveHeader = false;
  while (lines.next(line, sizeof line)) {
    if (skippedLine(line)) continue;
    if (!haveHeader) {
      int values[1024];
      int count = 0;
      const char* cursor = line;
      int v = 0;
      while (count < 1024 && scanInt(cursor, v)) values[count++] = v;
      // Lines with fewer than three integers ahead of the header are passed over. The first longer
      // one is the header, and its count of integers is the side.
      if (count < 3) continue;
      haveHeader = true;
      lut.side = count;
      lut.is3D = 1;
      if (!sideInRange(count, true)) return;
      const int n = count;
      // The last header value sets the scale: the divisor is the smallest power of two above it,
      // less one. Both 1000 and 1023 give 1023; a last value of 0 or less gives 1.
      int m = values[n - 1];
      int64_t g = 1;
      if (m >= 1)
        while (g <= m) g *= 2;
      float divisor = g - 1 < 1 ? 1.0f : float(g - 1);
      lut.shaperValues.setCount(0);
      lut.shaperInverseSteps.setCount(0);
      for (int j = 0; j < n; ++j) lut.shaperValues.append(float(values[j]) / divisor);
      for (int j = 1; j < n; ++j) {
        // The searches in gridPosition need values that never fall. Equal neighbours are allowed.
        if (lut.shaperValues[j] < lut.shaperValues[j - 1]) {
          lut.reset();
          return;
        }
      }
      // A header within 0.005 of even spacing counts as uniform, and lookups then go through
      // domain and scale instead of the shaper values.
      for (int j = 0; j < n; ++j)
        if (std::fabs(float(j) / float(n - 1) - lut.shaperValues[j]) > 0.005f) lut.nonUniformShaper = 1;
      for (int j = 0; j + 1 < n; ++j) {
        // Equal neighbours get 0 in place of an infinite inverse, so a fraction computed from them
        // stays finite.
        float step = lut.shaperValues[j + 1] - lut.shaperValues[j];
        lut.shaperInverseSteps.append(step > 0.0f ? 1.0f / step : 0.0f);
      }
      continue;
    }
    const char* cursor = line;
    int rgb[3];
    if (parseLUTInteger(cursor, rgb[0]) && parseLUTInteger(cursor, rgb[1]) && parseLUTInteger(cursor, rgb[2])) {
      // Data values are divided by 4096 whatever the header's maximum, so 4095 becomes about
      // 0.99976.
      constexpr float kScale = 1.0f / 4096.0f;
      appendEntry(lut, float(rgb[0]) * kScale, float(rgb[1]) * kScale, float(rgb[2]) * kScale);
      if (lut.overfull) return;
    }
  }
  if (!haveHeader) return;
  const int n = lut.side;
  const int64_t n2 = int64_t(n) * n;
  // An incomplete table stays in file order, and checkLUT refuses it by its count.
  if (lut.entries.count() != n2 * n) return;
  // The file runs blue fastest; the record runs red fastest.
  ZE::Table<ColorLUTEntry, -1> ordered;
  ordered.setCount(lut.entries.count());
  // With side 2, the file's second entry is one step in blue and moves to index 4.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) ordered[int(k * n2 + j * n + i)] = lut.entries[int(i * n2 + j * n + k)];
  lut.entries = std::move(ordered);
  lut.sideSquared = int32_t(n2);
}

struct LogCurve {
  float k;
  float l;
};

// The constants are computed on first use; initialisation of a function-local static is
// thread-safe. Since l is a power of ten less k, an input of 1 gives exactly that power as the
// logarithm's argument.
const LogCurve& logCurve() {
  static const LogCurve curve = [] {
    float k = std::pow(10.0f, 0.31666666f);
    return LogCurve{k, std::pow(10.0f, 2.2833335f) - k};
  }();
  return curve;
}

// Lower grid index and fraction of one channel.
void gridPosition(const ColorLUT& lut, int c, float x, int& lo, float& f) {
  const int n = lut.side;
  // The shaper is shared by the three channels and replaces domain and scale. The counts are
  // checked first because v and the inverse steps are indexed up to the side.
  if (lut.nonUniformShaper && lut.shaperValues.count() >= n && lut.shaperInverseSteps.count() >= n - 1) {
    const float* v = lut.shaperValues.items();
    if (x <= v[0]) {
      lo = 0;
      f = 0.0f;
      return;
    }
    int j = -1;
    // Both searches find the smallest j with x <= v[j]; the linear one serves short tables.
    if (n <= 10) {
      for (int i = 1; i < n; ++i)
        if (x <= v[i]) {
          j = i;
          break;
        }
    } else if (x <= v[n - 1]) {
      int low = 1, high = n - 1;  // v[high] >= x; the values never fall
      while (low < high) {
        int mid = (low + high) / 2;
        if (x <= v[mid])
          high = mid;
        else
          low = mid + 1;
      }
      j = low;
    }
    // Reached above the last value, and for NaN, which fails every comparison. The result is the
    // last grid point, given as fraction 1 of the last cell so that lo + 1 stays in the table.
    if (j < 0) {
      lo = n - 2;
      f = 1.0f;
      return;
    }
    lo = j - 1;
    // For the values 0, 0.25, 1 and x = 0.5, j is 2, lo is 1 and f is 0.25 / 0.75, one third.
    f = (x - v[j - 1]) * lut.shaperInverseSteps[j - 1];
    return;
  }
  float t = (x - lut.domainMin[c]) * lut.scale[c];
  if (!(t > 0.0f)) t = 0.0f;  // NaN lands on the first grid point
  if (t > float(n - 1)) t = float(n - 1);
  lo = static_cast<int>(t);
  // At the upper end t equals n - 1, so lo steps back one cell and f becomes 1. With side 3, t = 2
  // gives lo 1 and f 1.
  if (lo > n - 2) lo = n - 2;
  f = t - float(lo);
}

}  // namespace

void ColorLUT::reset() {
  is3D = 0;
  side = 0;
  sideSquared = 0;
  nonUniformShaper = 0;
  for (int c = 0; c < 3; ++c) {
    domainMin[c] = 0.0f;
    domainMax[c] = 1.0f;
    scale[c] = 1.0f;
  }
  shaperValues.clear();
  shaperInverseSteps.clear();
  entries.clear();
  overfull = 0;
}

// A side out of range expects 0 entries, which makes appendEntry turn away whatever arrives. The
// product is formed in 64 bits.
int64_t ColorLUT::expectedEntries() const {
  if (!sideInRange(side, is3D)) return 0;
  return is3D ? int64_t(side) * side * side : side;
}

// Switches the calling thread to "." as decimal point, unless it already has it; other threads
// keep their locale. The guard must end on the thread that made it.
CLocaleGuard::CLocaleGuard() {
  const char* point = nl_langinfo(RADIXCHAR);
  if (point && point[0] == '.' && point[1] == 0) return;
  locale_t current = uselocale(locale_t(0));
  locale_t copy = duplocale(current);
  if (!copy) return;
  // On success newlocale takes over the copy, so it must not be freed separately; on failure it
  // still belongs to this function.
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", copy);
  if (!c) {
    freelocale(copy);
    return;
  }
  previous_ = uselocale(c);
  cLocale_ = c;
}

CLocaleGuard::~CLocaleGuard() {
  if (!cLocale_) return;
  // The earlier locale goes back first, because a locale still in use must not be freed.
  uselocale(previous_);
  freelocale(cLocale_);
}

// Independent of the locale. "-.5e1" gives -5, and a lone "." counts as 0. The cursor moves even
// when no number is found, so a caller cannot retry from it.
bool parseLUTNumber(const char*& cursor, float& value) {
  const char* c = cursor;
  while (isBlank(*c)) ++c;
  bool negative = false;
  if (*c == '-' || *c == '+') negative = *c++ == '-';
  bool digits = false;
  bool dot = false;
  float v = 0.0f;
  while (isDigit(*c)) {
    v = v * 10.0f + float(*c++ - '0');
    digits = true;
  }
  if (*c == '.') {
    dot = true;
    ++c;
    float f = 0.1f;
    while (isDigit(*c)) {
      v += float(*c++ - '0') * f;
      f *= 0.1f;
    }
  }
  int exponent = 0;
  if ((digits || dot) && (*c == 'e' || *c == 'E')) {
    ++c;
    bool negativeExponent = false;
    if (*c == '-' || *c == '+') negativeExponent = *c++ == '-';
    while (isDigit(*c)) {
      // The exponent stops growing beyond 100000, so it cannot overflow an int. pow then yields
      // infinity, which checkLUT refuses.
      if (exponent < 100000) exponent = exponent * 10 + (*c - '0');
      ++c;
    }
    if (negativeExponent) exponent = -exponent;
  }
  cursor = c;
  if (!digits && !dot) return false;
  if (negative) v = -v;
  if (exponent != 0) v *= std::pow(10.0f, float(exponent));
  value = v;
  return true;
}

void readCubeLUT(ColorLUT& lut, std::FILE* file) {
  FileLines lines(file);
  readCube(lut, lines);
}

void readLookLUT(ColorLUT& lut, const PXML& xml) {
  readLook(lut, xml);
}

void readLookLUT(ColorLUT& lut, const char* path) {
  PXML xml;
  if (xml.ParseFileStrict(path, 0)) return;
  readLookLUT(lut, xml);
}

void read3dlLUT(ColorLUT& lut, std::FILE* file) {
  FileLines lines(file);
  read3dl(lut, lines);
}

bool finishLUTLoad(ColorLUT& lut, int colorSpace) {
  bool ok = false;
  try {
    ok = checkLUT(lut);
    if (ok) {
      lut.sideSquared = lut.side * lut.side;
      // The scale has to be in place before resampling, since resampleLUT looks colours up in this
      // same record.
      for (int c = 0; c < 3; ++c) lut.scale[c] = float(lut.side - 1) / (lut.domainMax[c] - lut.domainMin[c]);
      resampleLUT(lut, colorSpace);
    }
  } catch (const ZUtils::ExceptionMsg&) {
    ok = false;
  }
  if (!ok) lut.reset();
  return ok;
}

// The readers append to lut without clearing it first, so the caller has to pass an empty record.
bool loadLUTFile(ColorLUT& lut, const char* path, int colorSpace) {
  if (!path || !*path) return false;
  // Only a regular file: a FIFO or a device would block the open or never end.
  PFileStream file;
  if (file.OpenWith(
          path, PFileStream::kAccessRead, PFileStream::kShareRead,
          PFileStream::kOpenExisting | PFileStream::kRegularFileOnly | PFileStream::kSequentialScan))
    return false;
  // Must be in force before the readers run: sscanf follows the locale's decimal point and would
  // stop at the "." of a domain value under a comma locale.
  CLocaleGuard guard;
  try {
    ZUtils::RefString extension = ZUtils::getFileExtension(path);
    const char* ext = extension.text();
    StreamLines lines(file);
    if (strcasecmp(ext, "cube") == 0) {
      readCube(lut, lines);
    } else if (strcasecmp(ext, "look") == 0) {
      // This reader opens the path itself; the open above still serves to turn away anything but a
      // regular file.
      readLookLUT(lut, path);
    } else if (strcasecmp(ext, "3dl") == 0) {
      read3dl(lut, lines);
    }
  } catch (const ZUtils::ExceptionMsg&) {
    lut.reset();
    return false;
  }
  return finishLUTLoad(lut, colorSpace);
}

// Blends the eight corners of one cell, with a bit of corner choosing the upper side per channel.
// Nothing is checked here: gridPoint + 1 must lie inside the table, as gridPosition arranges.
void trilinearLUT(const ColorLUT& lut, const float fractions[3], const int gridPoint[3], float out[3]) {
  const int64_t n = lut.side;
  const ColorLUTEntry* e = lut.entries.items();
  float sum[3] = {0.0f, 0.0f, 0.0f};
  for (int corner = 0; corner < 8; ++corner) {
    int a = corner & 1, b = (corner >> 1) & 1, c = (corner >> 2) & 1;
    float w = (a ? fractions[0] : 1.0f - fractions[0]) * (b ? fractions[1] : 1.0f - fractions[1]) *
              (c ? fractions[2] : 1.0f - fractions[2]);
    const ColorLUTEntry& v = e[(gridPoint[0] + a) + (gridPoint[1] + b) * n + (gridPoint[2] + c) * n * n];
    sum[0] += w * v.r;
    sum[1] += w * v.g;
    sum[2] += w * v.b;
  }
  out[0] = sum[0];
  out[1] = sum[1];
  out[2] = sum[2];
}

void evaluateLUT(const ColorLUT& lut, const float in[3], float out[3]) {
  // The copy lets in and out be the same array.
  float x[3] = {in[0], in[1], in[2]};
  const int n = lut.side;
  const int64_t needed = lut.is3D ? int64_t(n) * n * n : n;
  if (lut.entries.count() == 0 || n < 2 || lut.entries.count() < needed) {
    out[0] = x[0];
    out[1] = x[1];
    out[2] = x[2];
    return;
  }
  int lo[3];
  float f[3];
  for (int c = 0; c < 3; ++c) gridPosition(lut, c, x[c], lo[c], f[c]);
  if (lut.is3D) {
    trilinearLUT(lut, f, lo, out);
    return;
  }
  // A 1D table holds three separate curves: red, green and blue each use their own cell and read
  // their own component.
  const ColorLUTEntry* e = lut.entries.items();
  const float* low[3] = {&e[lo[0]].r, &e[lo[1]].g, &e[lo[2]].b};
  const float* high[3] = {&e[lo[0] + 1].r, &e[lo[1] + 1].g, &e[lo[2] + 1].b};
  for (int c = 0; c < 3; ++c) out[c] = (1.0f - f[c]) * *low[c] + f[c] * *high[c];
}

float linearToSrgbChannel(float v) {
  // Negative values also take the straight part, so pow never gets a negative base.
  if (v <= 0.0031308f) return 12.92f * v;
  return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

float srgbToLinearChannel(float t) {
  if (t >= 0.04045f) return std::pow((t + 0.055f) / 1.055f, 2.4f);
  return t / 12.92f;
}

void linearToSrgb(float rgb[3]) {
  for (int c = 0; c < 3; ++c) rgb[c] = linearToSrgbChannel(rgb[c]);
}

float lutLogEncode(float x) {
  const LogCurve& curve = logCurve();
  float argument = x * curve.l + curve.k;
  // Colours far below black would have no logarithm; they take the smallest one.
  if (!(argument > 1e-30f)) argument = 1e-30f;
  // The factor is 1 / (3.41 * ln 10), which makes lutLogDecode the inverse. An input of 0 encodes
  // to about 0.093 and 1 to about 0.67.
  return std::log(argument) * 0.12735908f;
}

float lutLogDecode(float y) {
  const LogCurve& curve = logCurve();
  float exponent = 3.41f * y * 2.302585093f;
  // exp overflows a float a little above 88.7, so the exponent is held below that.
  if (exponent < -88.37626f) exponent = -88.37626f;
  if (exponent > 88.37626f) exponent = 88.37626f;
  return (std::exp(exponent) - curve.k) / curve.l;
}

// Rebuilds the table on a grid spaced evenly in sRGB-encoded values, keeping the side. An sRGB
// table is left as it is.
void resampleLUT(ColorLUT& lut, int colorSpace) {
  if (colorSpace == kLUTSpaceSrgb) return;
  const bool log = colorSpace == kLUTSpaceLog;
  const int n = lut.side;
  float minP[3] = {lut.domainMin[0], lut.domainMin[1], lut.domainMin[2]};
  float maxP[3] = {lut.domainMax[0], lut.domainMax[1], lut.domainMax[2]};
  linearToSrgb(minP);
  linearToSrgb(maxP);
  float scaleP[3];
  for (int c = 0; c < 3; ++c) scaleP[c] = float(n - 1) / (maxP[c] - minP[c]);

  // Takes a new grid point back to the old table's input, looks it up there and encodes the
  // result. With side 3 and domain 0 to 1, index 1 is 0.5 encoded, so the old table is read at
  // about 0.214 linear.
  auto point = [&](const int index[3]) {
    float x[3];
    for (int c = 0; c < 3; ++c) {
      float t = minP[c] + float(index[c]) / scaleP[c];
      x[c] = srgbToLinearChannel(t);
      if (log) x[c] = lutLogEncode(x[c]);
    }
    float v[3];
    evaluateLUT(lut, x, v);
    if (log)
      for (float& c : v) c = lutLogDecode(c);
    linearToSrgb(v);
    return ColorLUTEntry{v[0], v[1], v[2]};
  };

  // A separate table is needed because point() still reads the old entries, domain and scale;
  // these are replaced together once the loops are done.
  ZE::Table<ColorLUTEntry, -1> resampled;
  if (!lut.entries.count()) {
    // Nothing to resample: only the domain moves.
  } else if (lut.is3D) {
    resampled.setCount(lut.entries.count());
    int k = 0;
    for (int b = 0; b < n; ++b)
      for (int g = 0; g < n; ++g)
        for (int r = 0; r < n; ++r) {
          int index[3] = {r, g, b};
          resampled[k++] = point(index);
        }
  } else {
    resampled.setCount(lut.entries.count());
    for (int i = 0; i < n; ++i) {
      // The same index serves the three channels, and each reads its own curve.
      int index[3] = {i, i, i};
      resampled[i] = point(index);
    }
  }
  lut.entries = std::move(resampled);
  for (int c = 0; c < 3; ++c) {
    lut.domainMin[c] = minP[c];
    lut.domainMax[c] = maxP[c];
    lut.scale[c] = scaleP[c];
  }
  // The new grid is evenly spaced, and with the flag left set gridPosition would go on using the
  // old shaper values.
  lut.nonUniformShaper = 0;
}

}  // namespace zedx
