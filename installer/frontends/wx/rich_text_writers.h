// The two writers of rich page texts into a wxRichTextCtrl: markup through the
// parser's translator seam, RTF through the reader's callback seam.
#pragma once

#include <wx/richtext/richtextctrl.h>

#include <cstdint>

#include "frontends/markup/plain_text_translator.h"
#include "frontends/markup/rtf_text_reader.h"
#include "frontends/markup/zgm_translator.h"
#include "system/zutils/string_builder.h"

namespace wxfe {

struct RichEditOptions {
  uint32_t flags = 0;  // bit 0 colour, bit 1 indented list items
  int indentStep = 120;  // tenths of a millimetre
  uint32_t colour = 0;   // red in the low byte
};

// Expects the parser's calls in document order, since matching begin and end methods share the
// control's style stack. The control is borrowed: the destructor releases only the text buffer.
class WxRichEditTranslator : public ZGMTranslator {
 public:
  WxRichEditTranslator(wxRichTextCtrl* control, const RichEditOptions& options);
  ~WxRichEditTranslator() override;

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
  void beginParagraph(const ZGMNode* node) override;
  void endParagraph() override;
  void text(const char* utf8) override;
  void setSizeHint(int64_t size) override;

 private:
  void flush();
  wxColour colour() const;
  wxRichTextCtrl* control_;
  RichEditOptions options_;
  ZUtils::StringBuilder pending_;
  ListMarkerStack markers_;
  // A line break is owed; text() writes it before it buffers more.
  bool paragraphPending_ = false;
  // Left indent of the open item, in the unit of indentStep; 0 when endListItem has nothing to
  // end.
  int indent_ = 0;
};

class wxRTFCallback : public RichTextCallback {
 public:
  wxRTFCallback(wxRichTextCtrl* control, int defaultFontSize) : control_(control), defaultFontSize_(defaultFontSize) {}

  void text(const char* utf8) override;
  void newParagraph() override;
  void setStyle(int kind, int on) override;
  void setFontSize(int points) override;
  void setAlignment(int alignment) override;
  void resetParagraph() override;
  void setLeftIndent(int indent) override;
  void endOfText() override;
  // Call it before the conversion to colour the text from its start.
  virtual void setTextColour(const wxColour& colour);

 private:
  void flush();
  wxRichTextCtrl* control_;
  wxString pending_;
  wxColour savedColour_;
  // Tells a chosen colour from an unset savedColour_, so that resetParagraph begins none that was
  // not asked for.
  bool colourSet_ = false;
  // Keeps the first setAlignment from ending a style that is not an alignment.
  bool alignmentOpen_ = false;
  int openStyles_ = 0;  // bold 1, italic 2, underline 4
  int defaultFontSize_;
  bool indentOpen_ = false;
  // Either 0 or 1, as newParagraph writes an older break before it notes a new one.
  int pendingParagraphs_ = 0;
};

}  // namespace wxfe
