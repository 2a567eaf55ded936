// Markup as an HTML document: BasicHTMLTranslator, and InstallerHTMLTranslator,
// which wraps the body in a font colour of the installer's theme.
#pragma once

#include <cstdint>

#include "frontends/markup/zgm_translator.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/string_builder.h"

// "#rrggbb" of a colour word stored with red in the low byte.
ZUtils::RefString formatHtmlColour(uint32_t colour);

struct HTMLTranslatorOptions {
  // Bit 0 header, bit 1 footer, bit 2 indentation, bit 3 newlines.
  uint8_t flags = 0;
  uint8_t indentWidth = 1;
  uint8_t baseLevel = 0;
  // 0 none, 1 left, 2 right, 3 center, 4 justify.
  uint8_t headingAlignment = 0;
  uint8_t paragraphAlignment = 0;
  char indentChar = '\t';
  char newlineChar = '\n';
  ZUtils::RefString title;
  ZUtils::RefString header;
  ZUtils::RefString footer;
};

class BasicHTMLTranslator : public ZGMTranslator {
 public:
  explicit BasicHTMLTranslator(const HTMLTranslatorOptions& options);
  ~BasicHTMLTranslator() override;

  void beginDocument(const ZGMNode* node) override;
  void endDocument() override;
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
  void endQuote() override;
  void beginParagraph(const ZGMNode* node) override;
  void endParagraph() override;
  void text(const char* utf8) override;
  void setSizeHint(int64_t size) override;

  virtual ZUtils::RefString getResult() const;
  virtual const char* getText() const;

 protected:
  void indent(int depth);
  void eol();
  void open();
  // One of the header's or footer's own lines, indented by its level.
  void documentLine(const char* line, int level);

  HTMLTranslatorOptions options_;
  ZUtils::StringBuilder out_;
  int depth_ = 0;
  bool itemJustOpened_ = false;
};

class InstallerHTMLTranslator : public BasicHTMLTranslator {
 public:
  InstallerHTMLTranslator(const HTMLTranslatorOptions& options, bool useColour, uint32_t colour)
      : BasicHTMLTranslator(options), useColour_(useColour), colour_(colour) {}

  void beginDocument(const ZGMNode* node) override;
  void endDocument() override;

 private:
  bool useColour_;
  uint32_t colour_;
};
