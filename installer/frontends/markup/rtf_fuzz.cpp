// Fuzzes the RTF reader: the first byte picks the mode, a callback and the wrap
// width, the rest is the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "frontends/markup/rtf_text_reader.h"

namespace {

// Checks what a control would rely on: texts are never null or empty.
class CheckingCallback : public RichTextCallback {
 public:
  void text(const char* utf8) override {
    if (!utf8 || !*utf8) __builtin_trap();
    length += std::strlen(utf8);
  }
  void newParagraph() override {}
  void setStyle(int kind, int on) override {
    if (kind < 0 || kind > 2 || (on != 0 && on != 1)) __builtin_trap();
  }
  void setFontSize(int) override {}
  void setAlignment(int alignment) override {
    if (alignment < 0 || alignment > 3) __builtin_trap();
  }
  void resetParagraph() override {}
  void setLeftIndent(int) override {}
  void endOfText() override { ended = true; }
  size_t length = 0;
  bool ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckingCallback callback;
  RTFTextReader reader;
  if (selector & 1) reader.setCallback(&callback);
  const int mode = (selector >> 1) & 1 ? 1 : 0;
  const int wrapWidth = (selector & 4) ? 1 + (selector >> 3) : 0;
  const char* out = reader.convert(text.c_str(), mode, wrapWidth);
  // Without re-flow the callback saw every byte of the result but paragraph ends.
  if (out && (selector & 1) && !wrapWidth) {
    size_t paragraphs = 0;
    for (const char* p = out; *p; ++p) paragraphs += *p == '\n';
    if (callback.length + paragraphs != std::strlen(out) || !callback.ended) __builtin_trap();
  }
  return 0;
}
