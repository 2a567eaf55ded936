#include "frontends/markup/plain_text_translator.h"

#include <cstring>

#include "frontends/markup/byte_scan.h"

namespace {

using ZUtils::StringBuilder;

int32_t decimalDigits(int32_t value) {
  int32_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

}  // namespace

void ListMarkerStack::appendMarker(StringBuilder& out, char bullet) {
  if (empty()) return;
  Entry& list = top();
  if (list.kind == 0) {
    StringBuilder::appendChar(out, bullet);
    StringBuilder::appendChar(out, ' ');
  } else if (list.kind == 1) {
    StringBuilder::appendDecimal(out, list.counter + 1);
    StringBuilder::append(out, ". ");
  } else {
    StringBuilder::appendChar(out, static_cast<char>('a' + list.counter));
    StringBuilder::append(out, ". ");
  }
  ++list.counter;
}

int32_t ListMarkerStack::markerWidth() const {
  if (empty()) return 0;
  const Entry& list = top();
  if (list.kind == 0) return 2;
  if (list.kind == 2) return 3;
  return decimalDigits(list.counter) + 2;
}

InstallerPlainTextTranslator::InstallerPlainTextTranslator(const PlainTextOptions& options) : options_(options) {
  StringBuilder::init(out_, 16384, 0);
  StringBuilder::init(line_, 256, 0);
}

InstallerPlainTextTranslator::~InstallerPlainTextTranslator() {
  StringBuilder::release(out_);
  StringBuilder::release(line_);
}

void InstallerPlainTextTranslator::beginHeading(int) {
  atMarker_ = false;
  if (options_.flags & 1) StringBuilder::append(out_, "\033[1m");
}

void InstallerPlainTextTranslator::endHeading(int) {
  if (options_.flags & 1) StringBuilder::append(out_, "\033[0m");
  StringBuilder::append(out_, "\n\n");
}

void InstallerPlainTextTranslator::beginList(int kind) {
  markers_.push(kind);
  atMarker_ = true;
  textSinceMarker_ = false;
}

void InstallerPlainTextTranslator::endList(int) {
  markers_.pop();
}

void InstallerPlainTextTranslator::beginListItem(const ZGMNode*) {
  atMarker_ = true;
  textSinceMarker_ = false;
  if ((options_.flags & 2) && markers_.depth() > 1)
    StringBuilder::appendRepeated(out_, options_.fillChar,
                                  static_cast<int64_t>(markers_.depth() - 1) * options_.indentWidth);
  markers_.appendMarker(out_, options_.bulletChar);
}

void InstallerPlainTextTranslator::endListItem() {
  appendBytes(out_, "\n", 1);
}

void InstallerPlainTextTranslator::beginRun(int32_t& counter) {
  if ((options_.flags & 8) && nothingOpen()) StringBuilder::clear(line_);
  ++counter;
  if (options_.flags & 1) StringBuilder::append((options_.flags & 8) ? line_ : out_, "\033[1m");
}

void InstallerPlainTextTranslator::endRun(int32_t& counter) {
  if (options_.flags & 1) StringBuilder::append((options_.flags & 8) ? line_ : out_, "\033[0m");
  --counter;
  if ((options_.flags & 8) && nothingOpen()) flushLine();
}

void InstallerPlainTextTranslator::beginBlock(int32_t& counter) {
  if ((options_.flags & 8) && nothingOpen()) StringBuilder::clear(line_);
  ++counter;
}

void InstallerPlainTextTranslator::endBlock(int32_t& counter) {
  --counter;
  if ((options_.flags & 8) && nothingOpen()) flushLine();
}

void InstallerPlainTextTranslator::flushLine() {
  // Nothing is open, so the collected runs go out rather than back here. The
  // buffer's room after them lets the wrapping read ahead in place.
  if (line_.length > 0) {
    if (room(line_, kReadAhead)) readAhead_ = kReadAhead;
    textN(line_.buffer, line_.length);
    readAhead_ = 0;
  }
  StringBuilder::clear(line_);
}

void InstallerPlainTextTranslator::beginStrong(const ZGMNode*) {
  beginRun(strong_);
}

void InstallerPlainTextTranslator::endStrong() {
  endRun(strong_);
}

void InstallerPlainTextTranslator::beginEmphasis(const ZGMNode*) {
  beginRun(emphasis_);
}

void InstallerPlainTextTranslator::endEmphasis() {
  endRun(emphasis_);
}

void InstallerPlainTextTranslator::beginQuote(const ZGMNode*) {
  atMarker_ = false;
}

void InstallerPlainTextTranslator::beginParagraph(const ZGMNode*) {
  if (atMarker_ && textSinceMarker_) atMarker_ = false;
  beginBlock(paragraphs_);
}

void InstallerPlainTextTranslator::endParagraph() {
  endBlock(paragraphs_);
  appendBytes(out_, "\n", 1);
}

void InstallerPlainTextTranslator::beginSpan(const ZGMNode*) {
  beginBlock(spans_);
}

void InstallerPlainTextTranslator::endSpan() {
  endBlock(spans_);
}

void InstallerPlainTextTranslator::text(const char* utf8) {
  if (utf8 && *utf8) textN(utf8, static_cast<int64_t>(std::strlen(utf8)));
}

void InstallerPlainTextTranslator::textRun(const char* utf8, int64_t length) {
  if (length > 0) textN(utf8, length);
}

void InstallerPlainTextTranslator::textN(const char* text, int64_t length) {
  textSinceMarker_ = true;
  const uint8_t flags = options_.flags;
  if (!(flags & 4)) {
    appendBytes(out_, text, length);
    return;
  }
  if ((flags & 8) && !nothingOpen()) {
    appendBytes(line_, text, length);
    return;
  }
  int32_t hanging = 0;
  if ((flags & 2) && !markers_.empty())
    hanging = (markers_.depth() - 1) * options_.indentWidth + markers_.markerWidth();
  if (options_.wrapWidth >= length + hanging) {
    char* out = room(out_, length + 1);
    if (!out) return;
    std::memcpy(out, text, static_cast<size_t>(length));
    out[length] = '\n';
    commit(out_, length + 1);
    return;
  }
  wrap(text, length, hanging);
}

void InstallerPlainTextTranslator::wrap(const char* text, int64_t length, int32_t hanging) {
  // A width with no room left after the hanging indentation still makes progress.
  const int32_t width = options_.wrapWidth - hanging > 0 ? options_.wrapWidth - hanging : 1;
  const int64_t mark = out_.length;
  if (wrapStreaming(text, length, hanging, width)) return;
  // A word as long as the wrap width cuts every long word: start over with them cut.
  out_.length = mark;
  if (out_.buffer) out_.buffer[mark] = 0;
  wrapCutting(text, length, hanging, width);
}

namespace {

using Window = unsigned __int128;

Window lowBits(int64_t n) {
  return n >= 128 ? ~Window{0} : (Window{1} << n) - 1;
}

int32_t highestBit(Window bits) {
  const auto high = static_cast<uint64_t>(bits >> 64);
  return high ? 127 - __builtin_clzll(high) : 63 - __builtin_clzll(static_cast<uint64_t>(bits));
}

int32_t bitCount(uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int32_t>((bits * 0x0101010101010101u) >> 56);
}

// Bit i set when p[i] is a space, for the first 96 or all 128 bytes at p (the
// rest clear).
Window spaceBits(const char* p, bool all) {
  auto bits = [p](int block) { return static_cast<uint64_t>(markup_scan::matchMask(p + 16 * block, ' ')); };
  const uint64_t low = bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
  uint64_t high = bits(4) | bits(5) << 16;
  if (all) high |= bits(6) << 32 | bits(7) << 48;
  return (Window{high} << 64) | low;
}

// n bytes from src to dst sixteen at a time: both have room for one copy past n.
void copyRun(char* dst, const char* src, int64_t n) {
  markup_scan::copy16(dst, src);  // a word, mostly
  for (int64_t i = 16; i < n; i += 16) markup_scan::copy16(dst + i, src + i);
}

}  // namespace

bool InstallerPlainTextTranslator::wrapStreaming(const char* text, int64_t length, int32_t hanging,
                                                 int32_t width) {
  const char* end = text + length;
  // A line holds at most one word per two columns, and one more.
  lineWords_.ensureCapacity(width / 2 + 2);
  // A line of single spaces is read as one window of bit masks; the widths of
  // console and text boxes fit one. The window reads ahead of the line, so the
  // last bytes of the text are read from a copy with room after them, unless
  // the text has that room itself.
  const bool windowed = width < kWindow && width <= options_.wrapWidth;
  char tail[kReadAhead + kWindow + 32];
  widthBits_ = lowBits(width);
  bool inTail = false;
  bool first = true;
  const char* p = skipSpaces(text, end);
  while (p < end) {
    if (windowed && !inTail && end - p + readAhead_ < kReadAhead) {
      const size_t n = static_cast<size_t>(end - p);
      std::memcpy(tail, p, n);
      std::memset(tail + n, 0, kReadAhead);
      p = tail;
      end = tail + n;
      inTail = true;
    }
    const char* next = windowed ? windowLine(p, end, hanging, width, first) : nullptr;
    if (!next && !(next = wordLine(p, end, hanging, width, first))) return false;
    first = false;
    p = next;
  }
  return true;
}

const char* InstallerPlainTextTranslator::skipSpaces(const char* p, const char* end) {
  while (end - p >= 16) {
    const uint32_t words = ~markup_scan::matchMask(p, ' ') & 0xFFFF;
    if (words) return p + __builtin_ctz(words);
    p += 16;
  }
  while (p < end && *p == ' ') ++p;
  return p;
}

const char* InstallerPlainTextTranslator::findSpace(const char* p, const char* end) {
  while (end - p >= 16) {
    if (const uint32_t spaces = markup_scan::matchMask(p, ' ')) return p + __builtin_ctz(spaces);
    p += 16;
  }
  while (p < end && *p != ' ') ++p;
  return p;
}


inline const char* InstallerPlainTextTranslator::windowLine(const char* p, const char* end, int32_t hanging,
                                                            int32_t width, bool first) {
  // Offsets 0..width: the words that fit end before offset width, and offset
  // width tells whether a double space follows the last of them.
  Window spaces = spaceBits(p, width >= 96);
  Window breaks = spaces;
  if (end - p < kWindow) {
    spaces &= lowBits(end - p);
    breaks = spaces | ~lowBits(end - p);  // the end of the text breaks a word too
  }
  const Window ends = breaks & ~(breaks << 1) & widthBits_;
  if (!ends) return nullptr;  // the first word does not fit: a line of its own
  const int32_t e = highestBit(ends);
  const Window before = lowBits(e);
  // More than one space anywhere up to the next word changes the count.
  if (spaces & (spaces >> 1) & ((before << 1) | 1)) return nullptr;
  const bool last = end - p <= e + 1;
  const int32_t slack = last ? 0 : width - (e + 1);

  const int64_t bound = out_.length + hanging + width + 48;
  if (bound + 1 > out_.capacity && !StringBuilder::grow(out_, bound + 1)) return skipSpaces(p + e, end);
  char* const begin = out_.buffer + out_.length;
  char* out = begin;
  if (hanging > 0 && !(first && atMarker_)) {
    std::memset(out, options_.fillChar, static_cast<size_t>(hanging));
    out += hanging;
  }
  const char* from = p;
  if (slack > 0) {
    static const char kSpaces[17] = "                ";
    const Window gaps = spaces & before;  // one between each two words
    uint64_t low = static_cast<uint64_t>(gaps), high = static_cast<uint64_t>(gaps >> 64);
    char* const words0 = out;
    // With at least as many gaps as slack, the usual line, each of the first
    // slack gaps takes one space more and the rest go with the words.
    int32_t k = 0;
    for (; k < slack && (low | high); ++k) {
      const char* at;
      if (low) {
        at = p + __builtin_ctzll(low);
        low &= low - 1;
      } else {
        at = p + 64 + __builtin_ctzll(high);
        high &= high - 1;
      }
      copyRun(out, from, at - from);
      out += at - from;
      markup_scan::copy16(out, kSpaces);
      out += 2;
      from = at + 1;
    }
    if (k < slack) {
      // More slack than gaps: every gap widens, the first ones by one more.
      out = words0;
      from = p;
      const int32_t words = 1 + bitCount(static_cast<uint64_t>(gaps)) + bitCount(static_cast<uint64_t>(gaps >> 64));
      const int32_t gap = 1 + slack / words;
      const int32_t wider = slack % words;
      low = static_cast<uint64_t>(gaps);
      high = static_cast<uint64_t>(gaps >> 64);
      for (k = 0; low | high; ++k) {
        const char* at;
        if (low) {
          at = p + __builtin_ctzll(low);
          low &= low - 1;
        } else {
          at = p + 64 + __builtin_ctzll(high);
          high &= high - 1;
        }
        copyRun(out, from, at - from);
        out += at - from;
        const int32_t n = gap + (k < wider ? 1 : 0);
        if (n <= 16)
          std::memcpy(out, kSpaces, 16);
        else
          std::memset(out, ' ', static_cast<size_t>(n));
        out += n;
        from = at + 1;
      }
    }
  }
  copyRun(out, from, p + e - from);
  out += p + e - from;
  *out++ = '\n';
  out_.length += out - begin;
  *out = 0;
  // Words are mostly one space apart.
  const char* next = p + e;
  if (end - next >= 2 && next[1] != ' ') return next + 1;
  return skipSpaces(next, end);
}

const char* InstallerPlainTextTranslator::wordLine(const char* p, const char* end, int32_t hanging, int32_t width,
                                                   bool first) {
  Word* const words = lineWords_.begin();  // plain records: written without being made first
  int32_t count = 0;
  int64_t used = 0;
  while (p < end) {
    const char* stop = findSpace(p, end);
    const int64_t n = stop - p;
    if (n >= options_.wrapWidth) return nullptr;
    if (count > 0 && used + n + 1 > width) {
      emitLine(words, count, first, static_cast<int32_t>(width - used), used, hanging, end);
      return p;
    }
    words[count++] = Word{p, static_cast<int32_t>(n)};
    used += n + 1;
    p = skipSpaces(stop, end);
  }
  emitLine(words, count, first, 0, used, hanging, end);
  return end;
}

void InstallerPlainTextTranslator::emitLine(const Word* line, int32_t words, bool first, int32_t slack, int64_t used,
                                            int32_t hanging, const char* textEnd) {
  static const char kSpaces[17] = "                ";
  // Words are copied sixteen bytes at a time where the text goes on that far, so
  // the line gets room for one such copy past its end.
  char* out = room(out_, hanging + used + (slack > 0 ? slack : 0) + 32);
  if (!out) return;
  char* const begin = out;
  if (!(first && atMarker_)) {
    std::memset(out, options_.fillChar, static_cast<size_t>(hanging));
    out += hanging;
  }
  const int32_t gap = 1 + slack / words;
  const int32_t wider = slack % words;
  for (int32_t k = 0; k < words; ++k) {
    const Word& word = line[k];
    if (k > 0) {
      const int32_t spaces = gap + (k - 1 < wider ? 1 : 0);
      if (spaces <= 16)
        std::memcpy(out, kSpaces, 16);
      else
        std::memset(out, ' ', static_cast<size_t>(spaces));
      out += spaces;
    }
    if (word.length <= 16 && textEnd - word.start >= 16)
      std::memcpy(out, word.start, 16);
    else
      std::memcpy(out, word.start, static_cast<size_t>(word.length));
    out += word.length;
  }
  *out++ = '\n';
  commit(out_, out - begin);
}

void InstallerPlainTextTranslator::wrapCutting(const char* text, int64_t length, int32_t hanging,
                                               int32_t width) {
  words_.clear();
  bool overlong = false;
  const char* end = text + length;
  for (const char* p = text; p < end;) {
    while (p < end && *p == ' ') ++p;
    const char* start = p;
    while (p < end && *p != ' ') ++p;
    if (p > start) {
      const int64_t n = p - start;
      if (n >= options_.wrapWidth) overlong = true;
      words_.append(Word{start, static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n)});
    }
  }
  if (overlong) {
    ZE::Table<Word> cut(0);
    cut.ensureCapacity(words_.count());
    for (const Word& word : words_) {
      int32_t at = 0;
      for (; word.length - at > width; at += width) cut.append(Word{word.start + at, width});
      cut.append(Word{word.start + at, word.length - at});
    }
    words_.swap(cut);
  }

  lines_.clear();
  int64_t used = 0;
  for (int32_t i = 0; i < words_.count(); ++i) {
    const int32_t n = words_[i].length;
    if (lines_.count() == 0 || (lines_[lines_.count() - 1].words > 0 && used + n + 1 > width)) {
      if (lines_.count() > 0) lines_[lines_.count() - 1].slack = static_cast<int32_t>(width - used);
      used = 0;
      lines_.append(Line{i, 0, 0});
    }
    ++lines_[lines_.count() - 1].words;
    used += n + 1;
  }

  // Each line is at most its hanging indentation, the width and a line feed, or
  // one word that is longer than the width.
  int64_t bound = length + 1;
  for (const Line& line : lines_) bound += hanging + (line.slack > 0 ? line.slack : 0) + 2;
  char* out = room(out_, bound);
  if (!out) return;
  char* const begin = out;
  for (int32_t l = 0; l < lines_.count(); ++l) {
    const Line& line = lines_[l];
    if (!(l == 0 && atMarker_)) {
      std::memset(out, options_.fillChar, static_cast<size_t>(hanging));
      out += hanging;
    }
    const int32_t gap = 1 + line.slack / line.words;
    const int32_t wider = line.slack % line.words;
    for (int32_t k = 0; k < line.words; ++k) {
      const Word& word = words_[line.firstWord + k];
      if (k > 0) {
        const int32_t spaces = gap + (k - 1 < wider ? 1 : 0);
        std::memset(out, ' ', static_cast<size_t>(spaces));
        out += spaces;
      }
      std::memcpy(out, word.start, static_cast<size_t>(word.length));
      out += word.length;
    }
    *out++ = '\n';
  }
  commit(out_, out - begin);
}

void InstallerPlainTextTranslator::setSizeHint(int64_t size) {
  auto clamp = [](int64_t n) { return static_cast<int32_t>(n > (1 << 30) ? (1 << 30) : n); };
  StringBuilder::setStep(out_, clamp(2 * size));
  StringBuilder::setStep(line_, clamp(size));
}

ZUtils::RefString InstallerPlainTextTranslator::getResult() const {
  ZUtils::RefString result;
  StringBuilder::toRefString(out_, result);
  return result;
}

const char* InstallerPlainTextTranslator::getText() const {
  return StringBuilder::c_str(out_);
}
