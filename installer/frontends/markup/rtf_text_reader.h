// The small RTF subset of page texts: RTFTextReader turns it into plain text and
// reports text and formatting to an optional RichTextCallback.
#pragma once

#include <cstdint>

#include "system/zutils/table.h"

class RichTextCallback {
 public:
  virtual ~RichTextCallback() = default;
  // Ordinary characters come one at a time (a UTF-8 sequence whole), replacements
  // as whole strings.
  virtual void text(const char* utf8) = 0;
  virtual void newParagraph() = 0;
  // Kind 0 bold, 1 italic, 2 underline; on 0 or 1.
  virtual void setStyle(int kind, int on) = 0;
  // Points, 0 for the default size.
  virtual void setFontSize(int points) = 0;
  // 0 left, 1 centred, 2 right, 3 justified.
  virtual void setAlignment(int alignment) = 0;
  virtual void resetParagraph() = 0;
  // Tenths of a millimetre.
  virtual void setLeftIndent(int indent) = 0;
  virtual void endOfText() = 0;
};

class RTFTextReader {
 public:
  RTFTextReader() = default;
  ~RTFTextReader();
  RTFTextReader(const RTFTextReader&) = delete;
  RTFTextReader& operator=(const RTFTextReader&) = delete;

  void setCallback(RichTextCallback* callback) { callback_ = callback; }
  // Mode 0 writes terminal attributes for the style words; other modes report them
  // to the callback. A wrap width above 0 re-flows the result. Null for a null text,
  // unbalanced groups or a failed allocation; otherwise the reader's own text.
  const char* convert(const char* text, int mode, int wrapWidth);

  // Control words are matched on at most this many characters; longer ones are
  // skipped whole.
  static constexpr int kMaxWordLength = 110;

 private:
  struct Buffer {
    char* data = nullptr;
    int64_t length = 0;
    int64_t capacity = 0;
    bool failed = false;
  };

  static bool reserve(Buffer& buffer, int64_t needed);
  static void append(Buffer& buffer, const char* text, int64_t length);
  // Output text at group depth 0 or 1; the callback gets it unless told otherwise.
  void add(const char* text, int64_t length, bool toCallback = true);
  void controlWord(const char* word, int length, int mode);
  void wrapText(int wrapWidth);
  void wrapLine(const char* line, int64_t length, int wrapWidth);

  struct Run {
    int64_t start;
    int64_t length;
    int64_t width;  // a TAB counts 8
    bool singleSpace;
  };

  int64_t inputLength_ = 0;
  Buffer output_;
  Buffer wrapped_;
  ZE::Table<Run> runs_{0};
  int64_t depth_ = 0;  // signed 32 bits would overflow on a long run of "{"
  RichTextCallback* callback_ = nullptr;
};
