// Markup as plain text for the console and plain text boxes: list markers, optional
// terminal attributes and fully justified word wrapping.
#pragma once

#include <cstdint>
#include <cstring>

#include "frontends/markup/zgm_translator.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/table.h"

// The open lists, innermost last: how many items each has had and its kind.
class ListMarkerStack {
 public:
  struct Entry {
    int32_t counter = 0;
    int32_t kind = 0;
  };

  void push(int32_t kind) { entries_.append(Entry{0, kind}); }
  void pop() {
    if (entries_.count() > 0) entries_.reserve(entries_.count() - 1);
  }
  int32_t depth() const { return entries_.count(); }
  bool empty() const { return entries_.count() == 0; }
  Entry& top() { return entries_[entries_.count() - 1]; }
  const Entry& top() const { return entries_[entries_.count() - 1]; }
  // The marker of the top list's next item; the counter moves on.
  void appendMarker(ZUtils::StringBuilder& out, char bullet);
  // Width of the marker of the top list's current item.
  int32_t markerWidth() const;

 private:
  ZE::Table<Entry> entries_{0};
};

struct PlainTextOptions {
  // Bit 0 terminal attributes, bit 1 indented list items with hanging indentation,
  // bit 2 wrapping, bit 3 collect inline runs before wrapping.
  uint8_t flags = 0;
  char fillChar = ' ';
  char bulletChar = '-';
  int32_t indentWidth = 2;
  int32_t wrapWidth = 80;
};

class InstallerPlainTextTranslator : public ZGMTranslator {
 public:
  explicit InstallerPlainTextTranslator(const PlainTextOptions& options);
  ~InstallerPlainTextTranslator() override;

  void beginHeading(int level) override;
  void endHeading(int level) override;
  void beginList(int kind) override;
  void endList(int kind) override;
  void beginListItem(const ZGMNode* node) override;
  void endListItem() override;
  void beginStrong(const ZGMNode* node) override;
  void endStrong() override;
  void beginEmphasis(const ZGMNode* node) override;
  void endEmphasis() override;
  void beginQuote(const ZGMNode* node) override;
  void beginParagraph(const ZGMNode* node) override;
  void endParagraph() override;
  void beginSpan(const ZGMNode* node) override;
  void endSpan() override;
  void text(const char* utf8) override;
  void textRun(const char* utf8, int64_t length) override;
  void setSizeHint(int64_t size) override;

  virtual ZUtils::RefString getResult() const;
  virtual const char* getText() const;

 private:
  bool nothingOpen() const { return paragraphs_ == 0 && spans_ == 0 && strong_ == 0 && emphasis_ == 0; }
  void beginRun(int32_t& counter);
  void endRun(int32_t& counter);
  void beginBlock(int32_t& counter);
  void endBlock(int32_t& counter);
  void flushLine();
  void textN(const char* text, int64_t length);
  void wrap(const char* text, int64_t length, int32_t hanging);
  bool wrapStreaming(const char* text, int64_t length, int32_t hanging, int32_t width);
  // One wrapped line from the word at p; each returns where the next line starts.
  // windowLine gives null when the line needs wordLine, and wordLine when a word
  // needs cutting.
  const char* windowLine(const char* p, const char* end, int32_t hanging, int32_t width, bool first);
  const char* wordLine(const char* p, const char* end, int32_t hanging, int32_t width, bool first);
  static const char* skipSpaces(const char* p, const char* end);
  static const char* findSpace(const char* p, const char* end);
  static constexpr int32_t kWindow = 128;
  // Bytes a window line may read from its start: the window and one copy past it.
  static constexpr int32_t kReadAhead = kWindow + 32;
  void wrapCutting(const char* text, int64_t length, int32_t hanging, int32_t width);
  struct Word;
  void emitLine(const Word* line, int32_t words, bool first, int32_t slack, int64_t used, int32_t hanging,
                const char* textEnd);
  // Where extra bytes and a terminator go, or null when the buffer cannot grow.
  static char* room(ZUtils::StringBuilder& b, int64_t extra) {
    if (b.length + extra + 1 > b.capacity && !ZUtils::StringBuilder::grow(b, b.length + extra + 1)) return nullptr;
    return b.buffer + b.length;
  }
  static void commit(ZUtils::StringBuilder& b, int64_t written) {
    b.length += written;
    b.buffer[b.length] = 0;
  }
  static void appendBytes(ZUtils::StringBuilder& b, const char* text, int64_t length) {
    if (char* out = room(b, length)) {
      std::memcpy(out, text, static_cast<size_t>(length));
      commit(b, length);
    }
  }

  struct Word {
    const char* start;
    int32_t length;
  };
  struct Line {
    int32_t firstWord;
    int32_t words;
    int32_t slack;
  };

  PlainTextOptions options_;
  ZUtils::StringBuilder out_;
  ZUtils::StringBuilder line_;
  ListMarkerStack markers_;
  int32_t paragraphs_ = 0, spans_ = 0, strong_ = 0, emphasis_ = 0;
  bool atMarker_ = false;
  bool textSinceMarker_ = false;
  int64_t readAhead_ = 0;  // bytes readable past the text being wrapped
  unsigned __int128 widthBits_ = 0;  // the offsets a window line's words end before
  ZE::Table<Word> words_{0};
  ZE::Table<Word> lineWords_{0};
  ZE::Table<Line> lines_{0};
};
