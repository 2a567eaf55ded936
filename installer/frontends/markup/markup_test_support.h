// Test doubles of the two seams the rich-text control's writers stand behind: they
// record every call, so the sequences those writers receive are pinned here.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/markup/rtf_text_reader.h"
#include "frontends/markup/zgm_parser.h"
#include "frontends/markup/zgm_translator.h"

namespace markup_test {

// One call per line: "beginList 0", "text a", ...
class RecordingTranslator : public ZGMTranslator {
 public:
  // Nothing here clears it, so a second translation with the same object appends to the first
  // one's record.
  std::string calls;

  void beginDocument(const ZGMNode* node) override { add("beginDocument", node); }
  void endDocument() override { add("endDocument"); }
  void beginHeading(int level) override { add("beginHeading " + std::to_string(level)); }
  void endHeading(int level) override { add("endHeading " + std::to_string(level)); }
  void beginList(int kind) override { add("beginList " + std::to_string(kind)); }
  void endList(int kind) override { add("endList " + std::to_string(kind)); }
  void beginListItem(const ZGMNode* node) override { add("beginListItem", node); }
  void endListItem() override { add("endListItem"); }
  void beginStrong(const ZGMNode* node) override { add("beginStrong", node); }
  void endStrong() override { add("endStrong"); }
  void beginEmphasis(const ZGMNode* node) override { add("beginEmphasis", node); }
  void endEmphasis() override { add("endEmphasis"); }
  void beginQuote(const ZGMNode* node) override { add("beginQuote", node); }
  void endQuote() override { add("endQuote"); }
  void beginParagraph(const ZGMNode* node) override { add("beginParagraph", node); }
  void endParagraph() override { add("endParagraph"); }
  void beginSpan(const ZGMNode* node) override { add("beginSpan", node); }
  void endSpan() override { add("endSpan"); }
  // The text goes in unescaped, so a line feed inside it splits the record over two lines. It must
  // not be null, as it is appended to a std::string.
  void text(const char* utf8) override { add(std::string("text ") + utf8); }
  void setSizeHint(int64_t size) override { add("setSizeHint " + std::to_string(size)); }

 private:
  void add(const std::string& call, const ZGMNode* node = nullptr) {
    calls += call;
    if (node) calls += " @" + std::to_string(node->line);
    calls += '\n';
  }
};

class RecordingRichTextCallback : public RichTextCallback {
 public:
  // Grows with each call and is not reset here, so separate sequences need a fresh object.
  std::string calls;

  void text(const char* utf8) override { add(std::string("text ") + utf8); }
  void newParagraph() override { add("newParagraph"); }
  // Kind comes first, then the on value as a number: setStyle(1, 0) is recorded as "setStyle 1 0".
  void setStyle(int kind, int on) override { add("setStyle " + std::to_string(kind) + " " + std::to_string(on)); }
  void setFontSize(int points) override { add("setFontSize " + std::to_string(points)); }
  void setAlignment(int alignment) override { add("setAlignment " + std::to_string(alignment)); }
  void resetParagraph() override { add("resetParagraph"); }
  void setLeftIndent(int indent) override { add("setLeftIndent " + std::to_string(indent)); }
  void endOfText() override { add("endOfText"); }

 private:
  // No line suffix here, because this interface passes no nodes.
  void add(const std::string& call) {
    calls += call;
    calls += '\n';
  }
};

// The options every caller of the parser uses.
inline ZGMParserOptions callerOptions() {
  // A starting point that a test can change, as the golden tests do with the flags. The space
  // joiner is what turns the quote lines "> a" and "> b" into the single text "a b".
  ZGMParserOptions options;
  options.flags = 3;
  options.tabWidth = 4;
  options.joiner = ' ';
  return options;
}

// Dumps from the root, so the parser must have parsed a text first. The builder is set up and
// released by hand around the dump.
inline std::string treeDump(const ZGMParser& parser) {
  ZUtils::StringBuilder out;
  ZUtils::StringBuilder::init(out, 256, 1.6f);
  ZGMParser::dumpTree(parser.root(), out);
  // Copied into a std::string before the release below, since the pointer refers to the builder's
  // own buffer.
  std::string text = ZUtils::StringBuilder::c_str(out);
  ZUtils::StringBuilder::release(out);
  return text;
}

}  // namespace markup_test
