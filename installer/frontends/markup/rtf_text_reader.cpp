/*
 * Turns RTF into plain text in one pass, optionally reporting the pieces to a callback and
 * re-flowing the result to a width. convert walks the input, tracks the brace depth, sends control
 * words to controlWord and passes text to add, which fills output_ and feeds the callback. Re-flow
 * runs afterwards from output_ into wrapped_, so the callback sees the text unwrapped. The
 * returned pointer belongs to the reader and holds until the next convert or the reader's end.
 */
#include "frontends/markup/rtf_text_reader.h"

#include <cstring>

#include "system/zutils/heap.h"

namespace {

// Digits and the minus sign belong to the word, so a control word and its parameter, as in li-360,
// are taken in one piece.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Length of the whole UTF-8 sequence starting at text, or 1 when the bytes there do
// not form one.
int64_t sequenceLength(const unsigned char* text, int64_t available) {
  unsigned char lead = text[0];
  int64_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC0 && lead < 0xE0 ? 2 : 1;
  // Checked before the loop, which would otherwise read past the end of a text that stops inside a
  // sequence.
  if (length > available) return 1;
  for (int64_t k = 1; k < length; ++k)
    if ((text[k] & 0xC0) != 0x80) return 1;
  return length;
}

// The decimal number after a control word's letters; saturates instead of wrapping.
int32_t wordNumber(const char* digits, const char* end) {
  bool negative = digits < end && *digits == '-';
  if (negative) ++digits;
  // 64 bits leave room for one more digit after clamping to INT32_MAX, and the negated limit still
  // fits int32_t.
  int64_t value = 0;
  for (; digits < end && *digits >= '0' && *digits <= '9'; ++digits)
    if ((value = value * 10 + (*digits - '0')) > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

RTFTextReader::~RTFTextReader() {
  ZUtils::heapFree(output_.data);
  ZUtils::heapFree(wrapped_.data);
}

bool RTFTextReader::reserve(Buffer& buffer, int64_t needed) {
  // After one failure nothing more is appended until the flag is reset, so the buffer cannot get a
  // gap in the middle.
  if (buffer.failed) return false;
  if (needed <= buffer.capacity) return true;
  // Grows by quarters: a capacity of 1000 becomes 1250 when 1200 bytes are needed.
  int64_t capacity = buffer.capacity > 0 ? buffer.capacity : needed;
  while (capacity < needed) capacity += capacity / 4 > 0 ? capacity / 4 : 1;
  char* grown = static_cast<char*>(ZUtils::heapRealloc(buffer.data, static_cast<uint64_t>(capacity)));
  if (!grown) {
    buffer.failed = true;
    return false;
  }
  buffer.data = grown;
  buffer.capacity = capacity;
  return true;
}

void RTFTextReader::append(Buffer& buffer, const char* text, int64_t length) {
  // The extra byte is for the terminator. An empty piece writes none, so callers set data[0] to 0
  // before the first append.
  if (length <= 0 || !reserve(buffer, buffer.length + length + 1)) return;
  std::memcpy(buffer.data + buffer.length, text, static_cast<size_t>(length));
  buffer.length += length;
  buffer.data[buffer.length] = 0;
}

void RTFTextReader::add(const char* text, int64_t length, bool toCallback) {
  // Drops text in groups inside the outermost one: {\rtf1{\fonttbl Arial;}Hi} yields Hi, without
  // the font name.
  if (depth_ > 1) return;
  append(output_, text, length);
  if (!callback_ || !toCallback) return;
  // Text that ends here is passed on without a copy. Anything else must be at most 7 bytes to fit
  // piece with its terminator; slices of the input are at most 4.
  if (text[length] == 0) {
    callback_->text(text);
    return;
  }
  char piece[8];
  std::memcpy(piece, text, static_cast<size_t>(length));
  piece[length] = 0;
  callback_->text(piece);
}

const char* RTFTextReader::convert(const char* text, int mode, int wrapWidth) {
  if (!text) return nullptr;
  inputLength_ = static_cast<int64_t>(std::strlen(text));
  output_.length = 0;
  output_.failed = false;
  if (!reserve(output_, 1000 + static_cast<int64_t>(1.1 * static_cast<double>(inputLength_)))) return nullptr;
  output_.data[0] = 0;
  depth_ = 0;

  const int64_t n = inputLength_;
  for (int64_t i = 0; i < n;) {
    const char c = text[i];
    // Raw tabs and line breaks are layout of the source; those in the result come from the tab and
    // par words.
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '{') {
      ++depth_;
      ++i;
    } else if (c == '}') {
      if (depth_ == 0) return nullptr;
      --depth_;
      ++i;
    } else if (c == '\\') {
      // A backslash at the very end gives 0 here and falls through to the last branch, which stops
      // at n.
      const char next = i + 1 < n ? text[i + 1] : 0;
      if (next == '\\' || next == '{' || next == '}') {
        add(text + i + 1, 1);
        i += 2;
      } else if (isWordChar(next)) {
        int64_t end = i + 1;
        while (end < n && isWordChar(text[end])) ++end;
        const int64_t length = end - (i + 1);
        if (length <= kMaxWordLength) controlWord(text + i + 1, static_cast<int>(length), mode);
        // One space after a control word is its delimiter and is swallowed; a second one is text.
        i = end < n && text[end] == ' ' ? end + 1 : end;
      } else if (next == '\'') {
        // \'a9 gives 10 * 16 + 9 = 0xA9 and becomes (c). Codes other than the two below add
        // nothing.
        int value = (i + 2 < n ? hexValue(text[i + 2]) : 0) * 16 + (i + 3 < n ? hexValue(text[i + 3]) : 0);
        if (value == 0xA9) add("(c)", 3);
        if (value == 0xAE) add("(r)", 3);
        i = i + 4 < n ? i + 4 : n;
      } else if (next == '_') {
        add("-", 1);
        i += 2;
      } else if (next == '~') {
        add(" ", 1);
        i += 2;
      } else {
        i = i + 2 < n ? i + 2 : n;
      }
    } else {
      const int64_t length = sequenceLength(reinterpret_cast<const unsigned char*>(text + i), n - i);
      add(text + i, length);
      i += length;
    }
  }
  if (depth_ != 0) return nullptr;
  // Runs after the last brace, when depth_ is 0, so add does not drop the closing reset.
  controlWord("restorenormaltextmode", 21, mode);
  if (callback_) callback_->endOfText();
  if (output_.failed) return nullptr;
  if (wrapWidth > 0) {
    wrapText(wrapWidth);
    return wrapped_.failed ? nullptr : wrapped_.data;
  }
  return output_.data;
}

// Words are matched by prefix so that a parameter may follow. The longer names must be tested
// first: pard before par, b0 before b, i0 before i and ulnone before ul.
void RTFTextReader::controlWord(const char* word, int length, int mode) {
  auto starts = [&](const char* prefix) {
    int k = static_cast<int>(std::strlen(prefix));
    return length >= k && std::memcmp(word, prefix, static_cast<size_t>(k)) == 0;
  };
  // In mode 0 a style becomes an escape sequence in the text; in the other mode it reaches the
  // callback and leaves no trace in the result.
  auto style = [&](int kind, int on, const char* attribute) {
    if (mode == 0)
      add(attribute, static_cast<int64_t>(std::strlen(attribute)));
    else if (callback_)
      callback_->setStyle(kind, on);
  };
  if (starts("tab")) {
    add("\t", 1);
  } else if (starts("endash")) {
    add("-", 1);
  } else if (starts("pard")) {
    if (callback_) callback_->resetParagraph();
  } else if (starts("par")) {
    if (callback_) callback_->newParagraph();
    // Kept from the callback, which has just been told through newParagraph.
    add("\n", 1, false);
  } else {
    if (callback_) {
      if (starts("qc")) callback_->setAlignment(1);
      if (starts("ql")) callback_->setAlignment(0);
      if (starts("qr")) callback_->setAlignment(2);
      if (starts("qj")) callback_->setAlignment(3);
    }
    if (starts("b0")) {
      style(0, 0, "\033[0m");
    } else if (starts("b")) {
      style(0, 1, "\033[1m");
    } else if (starts("i0")) {
      style(1, 0, "\033[0m");
    } else if (starts("i")) {
      style(1, 1, "\033[1m");
    } else if (starts("ulnone")) {
      style(2, 0, "\033[0m");
    } else if (starts("ul")) {
      style(2, 1, "\033[4m");
    } else {
      // The number starts after the two letters, and the fraction is dropped: li100 gives 17.
      if (callback_ && starts("li"))
        callback_->setLeftIndent(static_cast<int>(wordNumber(word + 2, word + length) * 0.17638888888888887));
      if (starts("rquote")) {
        add("'", 1);
      } else if (starts("ldblquote") || starts("rdblquote")) {
        add("\"", 1);
      } else if (starts("restorenormaltextmode")) {
        if (mode == 0)
          add("\033[0m", 4);
        else if (callback_)
          callback_->resetParagraph();
      }
    }
  }
}

void RTFTextReader::wrapText(int wrapWidth) {
  wrapped_.length = 0;
  wrapped_.failed = false;
  // Justified lines can hold more than their input; the buffer grows when they do.
  if (!reserve(wrapped_, output_.length + output_.length / 2 + 1)) return;
  wrapped_.data[0] = 0;
  const char* text = output_.data;
  const char* end = text + output_.length;
  for (const char* p = text;;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    // Each paragraph is wrapped by itself and ends with a line break, so "a\nb" becomes "a\nb\n".
    wrapLine(p, stop - p, wrapWidth);
    if (!nl) break;
    p = nl + 1;
  }
}

void RTFTextReader::wrapLine(const char* line, int64_t length, int wrapWidth) {
  runs_.clear();
  for (int64_t i = 0; i < length;) {
    const bool blank = line[i] == ' ' || line[i] == '\t';
    int64_t j = i, width = 0;
    while (j < length && (line[j] == ' ' || line[j] == '\t') == blank) width += line[j++] == '\t' ? 8 : 1;
    // Runs alternate between words and blanks. A single space may be stretched, or dropped at a
    // line's edge; tabs and longer blanks keep their width.
    runs_.append(Run{i, j - i, width, blank && j - i == 1 && line[i] == ' '});
    i = j;
  }
  auto writeRun = [&](const Run& run) { append(wrapped_, line + run.start, run.length); };
  auto endLine = [&] { append(wrapped_, "\n", 1); };
  const int32_t count = runs_.count();
  if (count == 0) endLine();
  for (int32_t cur = 0; cur < count;) {
    int64_t taken = 0;
    int32_t j = cur;
    while (j < count && taken <= wrapWidth) taken += runs_[j++].width;
    if (j == count) {
      for (int32_t k = runs_[cur].singleSpace ? cur + 1 : cur; k < count; ++k) writeRun(runs_[k]);
      endLine();
      break;
    }
    // A run wider than the whole line is written alone and uncut.
    if (j - cur == 1) {
      writeRun(runs_[cur]);
      endLine();
      cur = j;
      continue;
    }
    int32_t first = cur, last = j - 2;  // the run that went over is given back
    if (runs_[first].singleSpace) ++first;
    if (last >= first && runs_[last].singleSpace) --last;
    if (last < first) {
      cur = j - 1;  // only a space was left: no empty line for it
      continue;
    }
    int64_t width = 0, spaces = 0;
    for (int32_t k = first; k <= last; ++k) {
      width += runs_[k].width;
      if (runs_[k].singleSpace) ++spaces;
    }
    const int64_t slack = wrapWidth - width;
    int64_t placed = 0, seen = 0;
    for (int32_t k = first; k <= last; ++k) {
      writeRun(runs_[k]);
      if (!runs_[k].singleSpace) continue;
      // Works from running totals, so rounding cannot lose a column: a slack of 5 over 3 spaces
      // reaches 1, 3 and 5, adding 1, 2 and 2. A line without single spaces is left unstretched.
      const int64_t extra = slack * ++seen / spaces - placed;
      for (int64_t e = 0; e < extra; ++e) append(wrapped_, " ", 1);
      placed += extra;
    }
    endLine();
    // If a trailing space was dropped, the next line begins on it and drops it as its leading
    // space.
    cur = last + 1;
  }
}
