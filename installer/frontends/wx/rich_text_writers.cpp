/*
 * Turns events from the markup parser and the RTF reader into writes and style changes on a
 * wxRichTextCtrl. Both writers collect text in pending_ and flush it before bold or italic begins
 * or ends, so that the text is written under the style it was read in. The end of a paragraph is
 * only remembered, and its line break follows when more text arrives. The control keeps begun
 * styles as a stack and EndStyle takes off the last one, so the order of Begin and End calls
 * across the methods matters.
 */
#include "frontends/wx/rich_text_writers.h"

#include "frontends/wx/wx_common.h"

namespace wxfe {

using ZUtils::StringBuilder;

WxRichEditTranslator::WxRichEditTranslator(wxRichTextCtrl* control, const RichEditOptions& options)
    : control_(control), options_(options) {
  StringBuilder::init(pending_, 16384, 0);
}

WxRichEditTranslator::~WxRichEditTranslator() { StringBuilder::release(pending_); }

wxColour WxRichEditTranslator::colour() const { return opaqueColour(options_.colour); }

void WxRichEditTranslator::flush() {
  if (pending_.length == 0) return;
  // WriteText at the caret, which stays at the end: AppendText and AddParagraph move
  // or bypass it, and a moved caret drops the styles begun (bold, colour, ...).
  control_->WriteText(fromUtf8(StringBuilder::c_str(pending_)));
  StringBuilder::clear(pending_);
}

void WxRichEditTranslator::beginDocument(const ZGMNode*) {
  control_->Clear();
  if (options_.flags & 1) control_->BeginTextColour(colour());
  // beginHeading ends this alignment and endHeading begins it again, so one must be open before
  // the first heading.
  control_->BeginAlignment(wxTEXT_ALIGNMENT_LEFT);
}

void WxRichEditTranslator::endDocument() {
  if (paragraphPending_) {
    control_->Newline();
    control_->WriteText(fromUtf8(StringBuilder::c_str(pending_)));
    StringBuilder::clear(pending_);
  } else {
    flush();
  }
  control_->EndStyle();
}

void WxRichEditTranslator::beginHeading(int) {
  flush();
  control_->EndStyle();
  control_->BeginAlignment(wxTEXT_ALIGNMENT_CENTRE);
  control_->BeginBold();
}

void WxRichEditTranslator::endHeading(int) {
  if (pending_.length > 0) {
    control_->Newline();
    control_->WriteText(fromUtf8(StringBuilder::c_str(pending_)));
    StringBuilder::clear(pending_);
  }
  // Takes off bold, then the centring, the reverse of beginHeading. The heading's text has to be
  // written before this, while both still apply.
  control_->EndStyle();
  control_->EndStyle();
  control_->Newline();
  control_->BeginAlignment(wxTEXT_ALIGNMENT_LEFT);
}

void WxRichEditTranslator::beginList(int kind) {
  if (markers_.empty()) paragraphPending_ = true;
  markers_.push(kind);
  if (options_.flags & 2) {
    // In a nested list this ends the indent of the item that holds it; clearing indent_ below
    // keeps endListItem from ending it a second time.
    control_->EndStyle();
    paragraphPending_ = true;
    indent_ = 0;
  }
}

void WxRichEditTranslator::endList(int) {
  markers_.pop();
  paragraphPending_ = true;
}

void WxRichEditTranslator::beginListItem(const ZGMNode*) {
  flush();
  // The marker waits in pending_ while the Newline, here or in text(), goes straight to the
  // control, so the line break lands ahead of the marker.
  if (!markers_.empty()) markers_.appendMarker(pending_, '-');
  if (options_.flags & 1) control_->BeginTextColour(colour());
  if (options_.flags & 2) {
    // Above zero only when an indented item was begun and neither endListItem nor beginList has
    // run since.
    if (indent_ > 0) {
      control_->EndStyle();
      paragraphPending_ = true;
    }
    // A depth of 1 gives no indent; with the default step of 120 a depth of 3 gives 240.
    const int indent = options_.indentStep * (markers_.depth() - 1);
    control_->BeginLeftIndent(indent, 0);
    control_->Newline();
    paragraphPending_ = false;
    indent_ = indent;
  }
}

void WxRichEditTranslator::endListItem() {
  flush();
  if ((options_.flags & 2) && indent_ > 0) control_->EndStyle();
  indent_ = 0;
}

void WxRichEditTranslator::beginStrong(const ZGMNode*) {
  flush();
  control_->BeginBold();
}
void WxRichEditTranslator::endStrong() {
  flush();
  control_->EndStyle();
}
void WxRichEditTranslator::beginEmphasis(const ZGMNode*) {
  flush();
  control_->BeginItalic();
}
void WxRichEditTranslator::endEmphasis() {
  flush();
  control_->EndStyle();
}
// Consecutive paragraphs end up a blank line apart: this writes one Newline, and the next text()
// writes another for the paragraphPending_ left by endParagraph.
void WxRichEditTranslator::beginParagraph(const ZGMNode*) { control_->Newline(); }
void WxRichEditTranslator::endParagraph() {
  flush();
  paragraphPending_ = true;
}

void WxRichEditTranslator::text(const char* utf8) {
  if (paragraphPending_) {
    control_->Newline();
    paragraphPending_ = false;
  }
  StringBuilder::append(pending_, utf8);
}

void WxRichEditTranslator::setSizeHint(int64_t size) {
  // Hints outside 1 to 2^30 - 1 leave the step as it was, and those inside fit the int32_t cast.
  if (size > 0 && size < (int64_t(1) << 30)) StringBuilder::setStep(pending_, int32_t(size));
}

// ---- RTF ----

void wxRTFCallback::flush() {
  if (pending_.empty()) return;
  control_->WriteText(pending_);  // at the caret, keeping the styles begun
  pending_.clear();
}

void wxRTFCallback::text(const char* utf8) {
  // newParagraph flushed before it set this count, so the line break cannot overtake earlier text.
  for (; pendingParagraphs_ > 0; --pendingParagraphs_) control_->Newline();
  pending_ += fromUtf8(utf8);
}

void wxRTFCallback::newParagraph() {
  flush();
  // For two paragraph ends in a row, the first break is written here and the second by the next
  // text().
  if (pendingParagraphs_ > 0) control_->Newline();
  pendingParagraphs_ = 1;
}

void wxRTFCallback::setStyle(int kind, int on) {
  flush();
  if (kind < 0 || kind > 2) return;
  if (on) {
    if (kind == 0) control_->BeginBold();
    if (kind == 1) control_->BeginItalic();
    if (kind == 2) control_->BeginUnderline();
    openStyles_ |= 1 << kind;
  } else {
    // EndStyle takes no kind, so openStyles_ matches the control only if styles are turned off in
    // the reverse order of turning them on.
    control_->EndStyle();
    openStyles_ &= ~(1 << kind);
  }
}

void wxRTFCallback::setFontSize(int points) {
  flush();
  wxFont font = control_->GetFont();
  // Zero asks for the default size, or for the font's present size when no positive default was
  // given.
  font.SetPointSize(points == 0 ? (defaultFontSize_ > 0 ? defaultFontSize_ : font.GetPointSize()) : points);
  control_->SetFont(font);
}

void wxRTFCallback::setAlignment(int alignment) {
  flush();
  if (alignmentOpen_) control_->EndStyle();
  wxTextAttrAlignment a = alignment == 1   ? wxTEXT_ALIGNMENT_CENTRE
                          : alignment == 2 ? wxTEXT_ALIGNMENT_RIGHT
                          : alignment == 3 ? wxTEXT_ALIGNMENT_JUSTIFIED
                                           : wxTEXT_ALIGNMENT_LEFT;
  control_->BeginAlignment(a);
  alignmentOpen_ = true;
}

void wxRTFCallback::resetParagraph() {
  flush();
  setAlignment(0);
  if (indentOpen_) {
    control_->EndStyle();
    indentOpen_ = false;
  }
  // One EndStyle for each bit set: with bold and underline open, openStyles_ is 5, two styles are
  // ended and 0 is left.
  for (int bit = 1; bit <= 4; bit <<= 1)
    if (openStyles_ & bit) {
      control_->EndStyle();
      openStyles_ &= ~bit;
    }
  // Begun anew so that the text after a reset has the chosen colour, whichever styles the calls
  // above took off.
  if (colourSet_) control_->BeginTextColour(savedColour_);
  setFontSize(0);
}

void wxRTFCallback::setLeftIndent(int indent) {
  indentOpen_ = true;
  control_->BeginLeftIndent(indent, 0);
}

// A paragraph break still pending is dropped, so the text does not end in an empty line.
void wxRTFCallback::endOfText() { flush(); }

void wxRTFCallback::setTextColour(const wxColour& colour) {
  savedColour_ = colour;
  colourSet_ = true;
  control_->BeginTextColour(colour);
}

}  // namespace wxfe
