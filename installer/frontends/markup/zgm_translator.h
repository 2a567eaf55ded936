// The output side of the markup parser: one operation per node kind, called in
// tree order by ZGMParser::translate. Begin and end operations do nothing unless a
// translator needs them; text and setSizeHint are every translator's own.
#pragma once

#include <cstdint>

struct ZGMNode;

class ZGMTranslator {
 public:
  virtual ~ZGMTranslator() = default;

  virtual void beginDocument(const ZGMNode* node) {}
  virtual void endDocument() {}
  virtual void beginHeading(int level) {}
  virtual void endHeading(int level) {}
  // List kinds: 0 bullets, 1 numbers, 2 letters.
  virtual void beginList(int kind) {}
  virtual void endList(int kind) {}
  virtual void beginListItem(const ZGMNode* node) {}
  virtual void endListItem() {}
  virtual void beginStrong(const ZGMNode* node) {}
  virtual void endStrong() {}
  virtual void beginEmphasis(const ZGMNode* node) {}
  virtual void endEmphasis() {}
  virtual void beginQuote(const ZGMNode* node) {}
  virtual void endQuote() {}
  virtual void beginParagraph(const ZGMNode* node) {}
  virtual void endParagraph() {}
  virtual void beginSpan(const ZGMNode* node) {}
  virtual void endSpan() {}
  virtual void text(const char* utf8) = 0;
  // The same text when its length is known (strlen(utf8) == length): a
  // translator that would measure it again takes this one.
  virtual void textRun(const char* utf8, int64_t length) { text(utf8); }
  virtual void setSizeHint(int64_t size) = 0;
};
