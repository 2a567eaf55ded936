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
  StringBuilder::appendChar(out_, '\n');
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
  // Nothing is open, so the collected runs go out rather than back here.
  if (line_.length > 0) textN(line_.buffer, line_.length);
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
  StringBuilder::appendChar(out_, '\n');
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

char* InstallerPlainTextTranslator::room(StringBuilder& b, int64_t extra) {
  if (b.length + extra + 1 > b.capacity && !StringBuilder::grow(b, b.length + extra + 1)) return nullptr;
  return b.buffer + b.length;
}

void InstallerPlainTextTranslator::commit(StringBuilder& b, int64_t written) {
  b.length += written;
  b.buffer[b.length] = 0;
}

void InstallerPlainTextTranslator::appendBytes(StringBuilder& b, const char* text, int64_t length) {
  char* out = room(b, length);
  if (!out) return;
  std::memcpy(out, text, static_cast<size_t>(length));
  commit(b, length);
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

bool InstallerPlainTextTranslator::wrapStreaming(const char* text, int64_t length, int32_t hanging,
                                                 int32_t width) {
  const char* const end = text + length;
  // A line holds at most one word per two columns, and one more.
  lineWords_.ensureCapacity(width / 2 + 2);
  Word* const words = lineWords_.begin();  // plain records: written without being made first
  int32_t count = 0;
  int64_t used = 0;
  bool first = true;
  const int32_t wrapWidth = options_.wrapWidth;
  const char* start = nullptr;
  auto word = [&](const char* stop) {
    const int64_t n = stop - start;
    if (n >= wrapWidth) return false;
    if (count > 0 && used + n + 1 > width) {
      emitLine(words, count, first, static_cast<int32_t>(width - used), used, hanging, end);
      first = false;
      count = 0;
      used = 0;
    }
    words[count++] = Word{start, static_cast<int32_t>(n)};
    used += n + 1;
    return true;
  };
  uint32_t carry = 0;  // the byte before the block is in a word
  for (const char* base = text; base < end; base += 16) {
    uint32_t spaces;
    uint32_t valid = 0xFFFF;
    if (end - base >= 16) {
      spaces = markup_scan::matchMask(base, ' ', ' ', ' ');
    } else {
      const int tail = static_cast<int>(end - base);
      spaces = 0;
      for (int i = 0; i < tail; ++i) spaces |= static_cast<uint32_t>(base[i] == ' ') << i;
      valid = (1u << tail) - 1;
    }
    const uint32_t inWord = ~spaces & valid;
    const uint32_t before = (inWord << 1) | carry;
    uint32_t edges = (inWord ^ before) & valid;
    carry = inWord >> 15 & 1;
    while (edges) {
      const int i = __builtin_ctz(edges);
      edges &= edges - 1;
      if (inWord >> i & 1)
        start = base + i;
      else if (!word(base + i))
        return false;
    }
  }
  // A word running to the end of the text is still open.
  if (length > 0 && end[-1] != ' ' && !word(end)) return false;
  if (count > 0) emitLine(words, count, first, 0, used, hanging, end);
  return true;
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
