#include "frontends/markup/plain_text_translator.h"

#include <cstring>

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
  // Nothing is open, so text writes the collected runs out rather than back here.
  if (line_.length > 0) text(StringBuilder::c_str(line_));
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
  if (!utf8 || !*utf8) return;
  textSinceMarker_ = true;
  const uint8_t flags = options_.flags;
  if (!(flags & 4)) {
    StringBuilder::append(out_, utf8);
    return;
  }
  if ((flags & 8) && !nothingOpen()) {
    StringBuilder::append(line_, utf8);
    return;
  }
  int32_t hanging = 0;
  if ((flags & 2) && !markers_.empty())
    hanging = (markers_.depth() - 1) * options_.indentWidth + markers_.markerWidth();
  const int64_t length = static_cast<int64_t>(std::strlen(utf8));
  if (options_.wrapWidth >= length + hanging) {
    StringBuilder::appendN(out_, utf8, length);
    StringBuilder::appendChar(out_, '\n');
    return;
  }
  wrap(utf8, length, hanging);
}

void InstallerPlainTextTranslator::wrap(const char* text, int64_t length, int32_t hanging) {
  // A width with no room left after the hanging indentation still makes progress.
  const int32_t width = options_.wrapWidth - hanging > 0 ? options_.wrapWidth - hanging : 1;
  words_.clear();
  bool overlong = false;
  for (const char* p = text; p < text + length;) {
    const char* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(text + length - p)));
    const char* end = space ? space : text + length;
    if (end > p) {
      int64_t n = end - p;
      if (n >= options_.wrapWidth) overlong = true;
      words_.append(Word{p, static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n)});
    }
    p = end + 1;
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
    if (lines_.count() > 0 && lines_[lines_.count() - 1].words > 0 && used + n + 1 > width) {
      lines_[lines_.count() - 1].slack = static_cast<int32_t>(width - used);
      used = 0;
      lines_.append(Line{i, 0, 0});
    } else if (lines_.count() == 0) {
      lines_.append(Line{i, 0, 0});
    }
    ++lines_[lines_.count() - 1].words;
    used += n + 1;
  }

  for (int32_t l = 0; l < lines_.count(); ++l) {
    const Line& line = lines_[l];
    if (!(l == 0 && atMarker_)) StringBuilder::appendRepeated(out_, options_.fillChar, hanging);
    const int32_t gap = line.words > 0 ? 1 + line.slack / line.words : 1;
    const int32_t wider = line.words > 0 ? line.slack % line.words : 0;
    for (int32_t k = 0; k < line.words; ++k) {
      const Word& word = words_[line.firstWord + k];
      if (k > 0) StringBuilder::appendRepeated(out_, ' ', gap + (k - 1 < wider ? 1 : 0));
      StringBuilder::appendN(out_, word.start, word.length);
    }
    StringBuilder::appendChar(out_, '\n');
  }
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
