/*
 * Builds the rows of a dialog page from field descriptions and keeps each row in step with an
 * installer variable. createDialogField scales a description, makes the object for its kind and
 * lets it create its controls at the running y; the other methods work on those controls, so
 * create has to come first. A change by the user goes into the variable, and refreshDependents
 * then asks the dialog manager's page for an update. reloadValue copies variable to control,
 * storeValue control to variable, and relayout tests the field's condition again and places or
 * hides the row. In flags_, bit 1 means shown and bit 2 enabled.
 */
#include "frontends/wx/dialog_fields.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/installer.h"
#include "engine/variable_manager.h"
#include "frontends/dialog_manager.h"
#include "frontends/wx/folder_picker_paths.h"
#include "frontends/wx/main_frame.h"
#include "frontends/wx/wx_common.h"
#include "frontends/wx/wx_gui.h"
#include "system/files/file_utils.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"

namespace wxfe {

using ZUtils::normalizePathInPlace;
using ZUtils::trimInPlace;

namespace {

// Null or empty text gives an empty list. keepEmpty keeps empty pieces at the start and in the
// middle, but an empty last piece is dropped either way: "a;;b;" gives a, "", b with keepEmpty and
// a, b without it.
std::vector<std::string> split(const char* text, char separator, bool keepEmpty) {
  std::vector<std::string> out;
  if (!text || !*text) return out;
  std::string all = text, piece;
  for (char c : all) {
    if (c == separator) {
      if (keepEmpty || !piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

// Measures in the font handed in, which need not be the window's own, so a control can be sized
// before it exists.
wxSize textSize(wxWindow* window, const wxString& text, const wxFont& font) {
  wxClientDC dc(window);
  dc.SetFont(font);
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(text, &w, &h);
  return wxSize(w, h);
}

}  // namespace

// An option's position in this list is the value its variable stores, so empty labels keep their
// place. The limit of 20 matches the fixed arrays of RadioButtonsField; raise both together.
// dropped may be null.
std::vector<std::string> radioOptionLabels(const char* content, bool* dropped) {
  std::vector<std::string> labels = split(content, ';', true);
  if (dropped) *dropped = labels.size() > 20;
  if (labels.size() > 20) labels.resize(20);
  return labels;
}

// ---- base ----

DialogField::DialogField(MainFrame* page, const FieldDesc& desc, int index)
    : page_(page), desc_(desc), index_(index), spacing_(int(8 * uiScale)) {}

// The three accessors below build on this one: without a page or an installer there is no variable
// manager, no theme, and each theme colour reads as kColourNotSet.
Installer* DialogField::installer() const { return page_ ? page_->installer() : nullptr; }
VariableManager* DialogField::variables() const { return installer() ? installer()->getVariableManager() : nullptr; }
bool DialogField::themed() const { return installer() && installer()->hasColourTheme(); }
uint32_t DialogField::theme(int index) const { return installer() ? installer()->getThemeColour(index) : kColourNotSet; }

// Empties the buffer first, so callers that ignore the status still find a terminated string when
// there is no variable manager; the status is then 2. size must be at least 1. Callers here accept
// 0 and 3 as statuses with a usable value.
int DialogField::readVariable(char* buffer, int size) const {
  buffer[0] = 0;
  return variables() ? variables()->getVariable(desc_.variable, buffer, size) : 2;
}

void DialogField::writeVariable(const char* value) const {
  if (variables()) variables()->setVariable(desc_.variable, value);
}

// Asks the installer which parts of the current dialog depend on this field's variable and adds
// extraFlags. A mask of 0 means nothing needs redrawing, and the refresh is skipped. The variable
// has to be written before this call, or the dependents would be evaluated with the old value.
void DialogField::refreshDependents(int extraFlags, wxWindow* changed, bool restoreFocus) {
  frontends::DialogManager* flow = page_->gui() ? page_->gui()->flow() : nullptr;
  if (!flow || !installer()) return;
  const int dialog = flow->position().dialog, sub = flow->position().sub;
  const int flags = installer()->getDialogUpdateMask(desc_.variable, dialog, sub) | extraFlags;
  if (flags == 0) return;
  // Has to be set before refreshDialog, which is told through its last argument that the focus is
  // to be restored.
  if (restoreFocus) page_->focusWindow = changed;
  page_->gui()->refreshDialog(dialog, sub, flags, restoreFocus);
}

// For controls that hold a choice rather than typed text. Nothing happens if the variable can't be
// read or already holds the value, compared without regard to case, so choosing the current option
// again causes no refresh. readSize bounds how much of the stored value is compared.
void DialogField::changeValue(const char* value, int readSize, wxWindow* changed) {
  std::vector<char> current(size_t(readSize), 0);
  const int status = readVariable(current.data(), readSize);
  if (status != 0 && status != 3) return;
  if (strcasecmp(current.data(), value) == 0) return;
  writeVariable(value);
  refreshDependents(0, changed, true);
}

// The field's own tooltip wins; the description stands in when there is none.
void DialogField::captionToolTip(wxWindow* caption) {
  if (!caption) return;
  if (!desc_.tooltip.empty())
    caption->SetToolTip(fromUtf8(desc_.tooltip.text()));
  else if (desc_.description[0])
    caption->SetToolTip(fromUtf8(desc_.description));
}

// The handler is bound on the page by control id, so the command reaches MainFrame and not the
// field; the stored pair records which field the id belongs to. The pair holds a raw pointer and
// doesn't keep the field alive.
void DialogField::addFieldControl(wxWindow* control, wxEventTypeTag<wxCommandEvent> type) {
  page_->fieldControls.push_back({control->GetId(), this});
  page_->Bind(type, &MainFrame::onFieldControlCommand, page_, control->GetId());
}

// Turns the running y into the row's real top. A positive y in the layout fixes the position and
// overrides the flow; vAlign 24 measures it from the bottom edge. With a scale of 1.5, a client
// height of 600 and a layout y of 50, the top is 75, or 600 - 75 = 525 from the bottom. The
// scaling is done here because scaleFieldLayout leaves y alone.
int DialogField::rowTop(int y) const {
  const ElementLayout& l = desc_.layout;
  if (l.y > 0) {
    int W = 0, H = 0;
    page_->getClientSize(W, H);
    return l.vAlign == 24 ? H - int(l.y * uiScale) : int(l.y * uiScale);
  }
  return y;
}

void DialogField::applyLabelColour(wxWindow* window) const {
  if (window && themed() && colourSet(desc_.layout.colours[1])) window->SetForegroundColour(opaqueColour(desc_.layout.colours[1]));
}

// Callers must clear their own pointer afterwards: wxWidgets deletes a child window inside
// Destroy.
void DialogField::retire(wxWindow* window) {
  if (!window) return;
  window->Hide();
  window->Destroy();
}

// Serves fields that keep their one window in captionWindow_. Fields with several controls
// override this and leave captionWindow_ null.
void DialogField::destroyControls() {
  if (captionWindow_) captionWindow_->Destroy();
  captionWindow_ = nullptr;
}

// The flag is kept even without a window, because isValid of the derived fields reads it.
void DialogField::setEnabled(bool enabled) {
  flags_ = enabled ? (flags_ | 2) : (flags_ & ~2);
  if (captionWindow_) captionWindow_->Enable(enabled);
}

void DialogField::raise() {
  if (shown() && captionWindow_) captionWindow_->Raise();
}

// Resolves the width to pixels, with x as the row's left edge. Below -1 it is a distance from the
// right edge; -1 and 0 mean a margin of 16; other values are plain widths. With W = 800, x = 40
// and a scale of 1.5, -20 gives 800 - 30 - 40 = 730, 0 gives 800 - 24 - 40 = 736 and 300 gives
// 450. It must run once per description, since a second run would scale the result again.
void scaleFieldLayout(FieldDesc& desc, int W, int, int x) {
  ElementLayout& l = desc.layout;
  const double s = uiScale;
  if (l.w < -1)
    l.w = W + int(l.w * s) - x;
  else if (l.w == -1 || l.w == 0)
    l.w = W - int(16 * s) - x;
  else
    l.w = int(l.w * s);
  // Zero and negative heights stay as they are: they mean that no height is given, and the control
  // picks its own.
  if (l.h > 0) l.h = int(l.h * s);
  // Zero means no alignment position, so it is left for the fields to test.
  if (l.alignPositionX != 0) l.alignPositionX = int(l.alignPositionX * s);
}

// Colours of a field description: label 1, input background 2, input text 3,
// button background 4, button text 5, invalid background 6, invalid text 7; 0 the
// field's background.
enum FieldColour { kBackground = 0, kLabel = 1, kInputBack = 2, kInputText = 3, kButtonBack = 4, kButtonText = 5,
                   kInvalidBack = 6, kInvalidText = 7 };

// ---- text boxes ----

class EditBoxField : public DialogField {
 public:
  // A caption with a text box beside it. trim decides whether surrounding white space is removed
  // before storing and before the emptiness test; the factory turns it off for the password
  // variant, where blanks therefore count as part of the entry.
  EditBoxField(MainFrame* page, const FieldDesc& desc, int index, bool trim, bool password)
      : DialogField(page, desc, index), trim_(trim), password_(password) {}

  void onControlEvent(int) override {}
  // The caption gets two fifths of the width and the box the rest, less a gap on each side. With w
  // = 500 and a spacing of 8 the box starts at x + 208 and is 284 wide, ending 8 before the row's
  // right edge. y moves on only for a shown row, so hidden rows take no space.
  void create(int x, int& y, int& nextId, bool shown) override {
    x_ = x;
    const int w = desc_.layout.w, s = spacing_;
    char value[512];
    readVariable(value, sizeof value);
    text_ = new wxTextCtrl(page_->panel(), nextId++, fromUtf8(value), wxPoint(x + (2 * w) / 5 + s, y),
                           wxSize((3 * w) / 5 - 2 * s, -1), password_ ? wxTE_PASSWORD : 0, wxDefaultValidator, "text");
    // Bound after the constructor has put in the stored value, so filling the box can't reach
    // onText and write the variable back.
    bindText();
    // The box's real height is known only after creation; half of what it exceeds a text line by
    // moves the caption down to the middle. A box of 34 with a line height of 18 shifts it by 8.
    const int th = text_->GetSize().y;
    caption_ = createStaticText(themed(), page_->panel(), nextId++, fromUtf8(desc_.label),
                                wxPoint(x, y + std::max(0, th - page_->lineHeight) / 2), wxSize((2 * w) / 5, -1), 0,
                                theme(11));
    captionToolTip(caption_);
    applyColours();
    height_ = std::max(th, caption_->GetSize().y) + (3 * s) / 2;
    setShown(shown);
    if (shown) y += height_;
  }
  void destroyControls() override {
    if (text_) text_->Destroy();
    if (caption_) caption_->Destroy();
    text_ = nullptr, caption_ = nullptr;
  }
  void setEnabled(bool enabled) override {
    DialogField::setEnabled(enabled);
    if (text_) text_->Enable(enabled);
    if (caption_) caption_->Enable(enabled);
  }
  void raise() override {
    if (!shown()) return;
    if (text_) text_->Raise();
    if (caption_) caption_->Raise();
  }
  // updating_ is set while onText runs. Without that test the refresh started by a keystroke could
  // come back here and replace the text under the user's cursor. ChangeValue sends no text event,
  // unlike SetValue, so loading doesn't start another round.
  void reloadValue() override {
    if (!shown() || updating_ || !text_) return;
    char value[1560];
    const int status = readVariable(value, sizeof value);
    if (status == 0 || status == 3) text_->ChangeValue(fromUtf8(value));
  }
  // Writes only what the user has edited since the last store. onText has already stored the text
  // as typed; this pass stores the trimmed form. DiscardEdits resets the modified mark, so a
  // second call does nothing.
  void storeValue() override {
    if (!shown() || !text_ || !text_->IsModified()) return;
    char value[1560];
    toUtf8(text_->GetValue(), value, sizeof value);
    text_->DiscardEdits();
    if (trim_) trimInPlace(value);
    writeVariable(value);
  }
  // A failed condition hides the row and leaves y untouched, so the following rows close the gap.
  // Otherwise y becomes the bottom of this row, also when rowTop has put it at a fixed place.
  void relayout(int& y) override {
    if (!variables() || variables()->evaluateCondition(desc_.condition) == 0) {
      setShown(false);
      return;
    }
    const int top = rowTop(y);
    const int th = text_->GetSize().y;
    text_->Move(text_->GetPosition().x, top);
    caption_->Move(caption_->GetPosition().x, top + std::max(0, th - page_->lineHeight) / 2);
    // Must come before applyColours: that asks isValid, which passes a row that isn't shown, so
    // the colours for invalid input would be missed.
    setShown(true);
    applyColours();
    y = top + height_;
  }
  // A hidden or disabled row passes, so it can't block the page. For the rest an entry is
  // required, judged after trimming where trim_ is set.
  bool isValid() override {
    if (!(shown() && enabled()) || !text_) return true;
    char value[1560];
    toUtf8(text_->GetValue(), value, sizeof value);
    if (trim_) trimInPlace(value);
    return value[0] != 0;
  }
  void setShown(bool shown) override {
    flags_ = shown ? (flags_ | 1) : (flags_ & ~1);
    if (text_) text_->Show(shown);
    if (caption_) caption_->Show(shown);
  }
  wxTextCtrl* textBox() const { return text_; }

 protected:
  // textEntryFocused tells the page whether a text box has the keyboard focus. Both focus handlers
  // must call Skip, or the native control would not do its own focus handling.
  void bindText() {
    text_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { onText(); });
    text_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
      page_->textEntryFocused = true;
      e.Skip();
    });
    text_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
      page_->textEntryFocused = false;
      e.Skip();
    });
  }
  // Runs on each change of the text and stores it untrimmed, so a space typed between two words
  // isn't lost halfway. The focus is not restored after the refresh, as the user is still typing
  // in this box.
  void onText() {
    if (!shown()) return;
    updating_ = true;
    char before[1560];
    // Read before the write below, because the old value is needed to see whether the box has just
    // become empty or filled.
    readVariable(before, sizeof before);
    char value[1560];
    toUtf8(text_->GetValue(), value, sizeof value);
    writeVariable(value);
    // True only when the text crosses between empty and filled: "" to "a" adds flag 2 and forces a
    // refresh even if no condition uses the variable, while "a" to "ab" refreshes the dependents
    // alone.
    const bool flipped = (before[0] == 0) != (value[0] == 0);
    refreshDependents(flipped ? 2 : 0, text_, false);
    updating_ = false;
  }
  // The normal colours are set first and the invalid ones over them, so a box that has become
  // valid again gets its configured colours back.
  void applyColours() {
    if (!themed()) return;
    const uint32_t* c = desc_.layout.colours;
    applyLabelColour(caption_);
    if (colourSet(c[kInputBack])) text_->SetBackgroundColour(opaqueColour(c[kInputBack]));
    if (colourSet(c[kInputText])) text_->SetForegroundColour(opaqueColour(c[kInputText]));
    if (!isValid()) {
      if (colourSet(c[kInvalidBack])) text_->SetBackgroundColour(opaqueColour(c[kInvalidBack]));
      if (colourSet(c[kInvalidText])) text_->SetForegroundColour(opaqueColour(c[kInvalidText]));
    }
  }
  bool trim_, password_;
  bool updating_ = false;
  wxTextCtrl* text_ = nullptr;
  wxStaticText* caption_ = nullptr;
};

// A caption, a text box and a button that opens the folder picker. Paths are normalised on their
// way to and from the variable. The special variant uses larger fonts, a caption as wide as its
// text and the drawn browse button.
class DirectoryField : public DialogField {
 public:
  DirectoryField(MainFrame* page, const FieldDesc& desc, int index, bool special)
      : DialogField(page, desc, index), special_(special) {}

  // Cancelling the picker leaves text and variable as they were, and so does a folder that lies on
  // none of the simulated drives, which is reported instead.
  void onControlEvent(int) override {
    page_->focusWindow = button_;
    // The picker walks the host's folders: it opens at the field's folder as the host
    // knows it, and the choice comes back as a path of the simulated drives.
    char value[1560];
    toUtf8(text_->GetValue(), value, sizeof value);
    wxDirDialog dialog(page_->panel(), "Select a directory", fromUtf8(pickerStartFolder(value).c_str()),
                       wxDD_DEFAULT_STYLE, wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    if (dialog.ShowModal() != wxID_OK) return;
    char chosen[1560];
    toUtf8(dialog.GetPath(), chosen, sizeof chosen);
    const std::string path = windowsFolderOfChoice(chosen);
    if (path.empty()) {
      wxMessageBox(fromUtf8((std::string("The folder ") + chosen +
                             " is on none of the installation's drives. Please choose another folder.")
                                .c_str()),
                   "Select a directory", wxOK | wxICON_INFORMATION);
      return;
    }
    writeVariable(path.c_str());
    // SetValue is used on purpose here: it sends a text event, so onText runs and refreshes the
    // fields that depend on the path. ChangeValue would leave them stale.
    text_->SetValue(fromUtf8(path.c_str()));
  }
  // Works out the columns before any control exists. In the plain variant with x = 20, w = 600, a
  // spacing of 8 and a scale of 1, the box starts at 228 and is 354 wide; it ends at 582, 8 before
  // the button at 590. An alignment position replaces the left edge and the width shrinks to keep
  // the same right end: 250 gives 332.
  void create(int x, int& y, int& nextId, bool shown) override {
    x_ = x;
    const int w = desc_.layout.w, s = spacing_, a = desc_.layout.alignPositionX;
    char value[512];
    readVariable(value, sizeof value);
    normalizePathInPlace(value);
    const int b = int((special_ ? 38 : 30) * uiScale);
    int tx, tw, cw = w / 3;
    wxFont captionFont = page_->panel()->GetFont();
    if (special_) {
      captionFont = makeFont(15, 2, page_->panel());
      cw = textSize(page_->panel(), fromUtf8(desc_.label), captionFont).x;
      tx = x + s + cw, tw = w - 2 * s - b - cw;
      if (a) tx = a, tw = x + w - b - s - a;
    } else {
      tx = x + s + w / 3, tw = (2 * w) / 3 - 2 * s - b;
      if (a) tx = a, tw = x + w - s - a - b;
    }
    const wxFont pageFont = page_->panel()->GetFont();
    // A new child takes over the font set on its parent, and the box's natural height follows from
    // it. The panel's font is therefore swapped just for this constructor and put back before the
    // caption and button are made.
    if (special_) page_->panel()->SetFont(makeFont(13, 1, page_->panel()));
    text_ = new wxTextCtrl(page_->panel(), nextId++, fromUtf8(value), wxPoint(tx, y), wxSize(tw, -1), 0,
                           wxDefaultValidator, "text");
    if (special_) page_->panel()->SetFont(pageFont);
    text_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { onText(); });
    text_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
      page_->textEntryFocused = true;
      focused_ = true;
      e.Skip();
    });
    text_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
      page_->textEntryFocused = false;
      focused_ = false;
      e.Skip();
    });
    caption_ = createStaticText(themed(), page_->panel(), nextId++, fromUtf8(desc_.label), wxPoint(x, y),
                                wxSize(cw, -1), 0, theme(11));
    if (special_) caption_->SetFont(captionFont);
    captionToolTip(caption_);
    const int th = text_->GetSize().y;
    // The button comes in three kinds: drawn browse button, drawn dialog button for a theme, or
    // native button. Each has the height of the text box, which is why the box is created first,
    // and each reports through wxEVT_BUTTON.
    if (special_) {
      button_ = new wxBrowseButton(page_->panel(), nextId++, "...", wxPoint(x + w - b, y), wxSize(b, th),
                                   ColourPair({theme(20), theme(21)}), ColourPair({theme(22), theme(23)}), 0, 0,
                                   nullptr);
    } else if (themed()) {
      button_ = new wxDialogButton(page_->panel(), nextId++, "...", wxPoint(x + w - b, y), wxSize(b, th),
                                   ColourPair({theme(6), theme(11)}), ColourPair({theme(8), theme(9)}), 0, 0, nullptr);
    } else {
      button_ = new wxButton(page_->panel(), nextId++, "...", wxPoint(x + w - b, y), wxSize(b, th), 0,
                             wxDefaultValidator, "button");
    }
    addFieldControl(button_, wxEVT_BUTTON);
    applyColours();
    height_ = std::max(th, caption_->GetSize().y) + (3 * s) / 2;
    // Uses the measured heights of the finished controls, and must run before y is advanced to the
    // next row.
    placeRow(y);
    setShown(shown);
    if (shown) y += height_;
  }
  void destroyControls() override {
    if (text_) text_->Destroy();
    if (caption_) caption_->Destroy();
    retire(button_);
    text_ = nullptr, caption_ = nullptr, button_ = nullptr;
  }
  void setEnabled(bool enabled) override {
    DialogField::setEnabled(enabled);
    // The casts give the three pointers one common type, which the braced list needs.
    for (wxWindow* w : {static_cast<wxWindow*>(text_), static_cast<wxWindow*>(caption_), button_})
      if (w) w->Enable(enabled);
  }
  void raise() override {
    if (!shown()) return;
    for (wxWindow* w : {static_cast<wxWindow*>(text_), static_cast<wxWindow*>(caption_), button_})
      if (w) w->Raise();
  }
  // The box shows the normalised path, whatever form the variable holds. As in the edit box,
  // updating_ keeps a refresh caused by typing from replacing the text.
  void reloadValue() override {
    if (!shown() || updating_ || !text_) return;
    char value[1560];
    const int status = readVariable(value, sizeof value);
    if (status != 0 && status != 3) return;
    normalizePathInPlace(value);
    text_->ChangeValue(fromUtf8(value));
  }
  void storeValue() override {
    if (!shown() || !text_ || !text_->IsModified()) return;
    char value[512];
    toUtf8(text_->GetValue(), value, sizeof value);
    text_->DiscardEdits();
    normalizePathInPlace(value);
    writeVariable(value);
  }
  void relayout(int& y) override {
    if (!variables() || variables()->evaluateCondition(desc_.condition) == 0) {
      setShown(false);
      return;
    }
    const int top = rowTop(y);
    placeRow(top);
    setShown(true);
    applyColours();
    y = top + height_;
  }
  // Tests the path after normalising, so the verdict is about the form that would be stored.
  bool isValid() override {
    if (!(shown() && enabled()) || !text_) return true;
    char value[1560];
    toUtf8(text_->GetValue(), value, sizeof value);
    normalizePathInPlace(value);
    return value[0] != 0;
  }
  void setShown(bool shown) override {
    flags_ = shown ? (flags_ | 1) : (flags_ & ~1);
    for (wxWindow* w : {static_cast<wxWindow*>(text_), static_cast<wxWindow*>(caption_), button_})
      if (w) w->Show(shown);
  }

 private:
  // The special variant lines up the lower edges: whichever of box and caption is lower in height
  // moves down by the difference. With a box of 30 and a caption of 22 the caption goes to top +
  // 8; with the heights swapped the box and its button do. The plain variant centres the caption
  // by the page's line height.
  void placeRow(int top) {
    const int th = text_->GetSize().y, ch = caption_->GetSize().y;
    if (special_) {
      const int down = std::abs(ch - th);
      text_->Move(text_->GetPosition().x, top + (th < ch ? down : 0));
      button_->Move(button_->GetPosition().x, top + (th < ch ? down : 0));
      caption_->Move(caption_->GetPosition().x, top + (th < ch ? 0 : down));
    } else {
      text_->Move(text_->GetPosition().x, top);
      button_->Move(button_->GetPosition().x, top);
      caption_->Move(caption_->GetPosition().x, top + std::max(0, th - page_->lineHeight) / 2);
    }
  }
  // Stores the normalised path but leaves the typed text alone, so box and variable may differ in
  // form while the user types.
  void onText() {
    if (!shown()) return;
    updating_ = true;
    char value[512];
    toUtf8(text_->GetValue(), value, sizeof value);
    normalizePathInPlace(value);
    char before[1560];
    readVariable(before, sizeof before);
    writeVariable(value);
    refreshDependents(0, text_, false);
    updating_ = false;
  }
  // The special variant takes the configured colours even without a theme. Colours that aren't set
  // leave the control as it is.
  void applyColours() {
    if (!themed() && !special_) return;
    const uint32_t* c = desc_.layout.colours;
    if (colourSet(c[kButtonText])) button_->SetForegroundColour(opaqueColour(c[kButtonText]));
    if (colourSet(c[kButtonBack])) button_->SetBackgroundColour(opaqueColour(c[kButtonBack]));
    if (colourSet(c[kInputBack])) text_->SetBackgroundColour(opaqueColour(c[kInputBack]));
    if (colourSet(c[kInputText])) text_->SetForegroundColour(opaqueColour(c[kInputText]));
    if (colourSet(c[kLabel])) caption_->SetForegroundColour(opaqueColour(c[kLabel]));
    if (!isValid()) {
      if (colourSet(c[kInvalidBack])) text_->SetBackgroundColour(opaqueColour(c[kInvalidBack]));
      if (colourSet(c[kInvalidText])) text_->SetForegroundColour(opaqueColour(c[kInvalidText]));
    }
  }
  bool special_;
  bool updating_ = false, focused_ = false;
  wxTextCtrl* text_ = nullptr;
  wxStaticText* caption_ = nullptr;
  wxWindow* button_ = nullptr;
};

// ---- check box ----

class CheckBoxField : public DialogField {
 public:
  using DialogField::DialogField;
  // Sent after the box has changed its state, so GetValue is already the new choice. changeValue
  // drops it if the variable agrees.
  void onControlEvent(int) override { changeValue(box_->GetValue() ? "1" : "0", 5, box_->GetWindow()); }
  void create(int x, int& y, int& nextId, bool shown) override {
    x_ = x;
    const DialogStyleSettings* ui = installer() ? installer()->getUIConfiguration() : nullptr;
    const uint32_t* c = desc_.layout.colours;
    const wxString label = fromUtf8(desc_.label);
    // The drawn variant is sized from its label: a label of 120 by 20 at a scale of 1 gives a
    // square of 36 for the box and a control of 36 + 120 + 6 = 162 wide. Font size -1 and weight 0
    // stand for the defaults 15 and 1.
    if (ui && ui->checkBoxVersion == 1) {
      const wxFont font = makeFont(desc_.layout.fontSize == -1 ? 15 : desc_.layout.fontSize,
                                   desc_.layout.fontWeight == 0 ? 1 : desc_.layout.fontWeight, page_->panel());
      const wxSize t = textSize(page_->panel(), label, font);
      const int hb = std::max(int(36 * uiScale), t.y + 2);
      // The colour slots have other roles here than their names say: the input pair is the active
      // look, the button text colour fills the pad and the button background colours the check
      // mark.
      box_ = new wxSpecialCheckBox(page_->panel(), nextId++, label, wxPoint(x, y), wxSize(hb + t.x + int(6 * uiScale), hb),
                                   ColourPair({c[kBackground], c[kLabel]}), ColourPair({c[kInputBack], c[kInputText]}),
                                   wxTAB_TRAVERSAL, 0, &font, c[kButtonText], c[kButtonBack]);
    } else {
      const ElementLayout& l = desc_.layout;
      box_ = new wxNativeCheckBox(page_->panel(), nextId++, label, wxPoint(x, y),
                                  wxSize(l.w >= 1 ? l.w : -1, l.h >= 1 ? l.h : -1), 0, wxDefaultValidator, "check");
    }
    wxWindow* w = box_->GetWindow();
    // Lets the base class's setEnabled and raise work on the box, which is why neither is
    // overridden here.
    captionWindow_ = w;
    captionToolTip(w);
    if (themed()) {
      applyLabelColour(w);
      if (colourSet(c[kBackground])) w->SetBackgroundColour(opaqueColour(c[kBackground]));
    }
    char value[5];
    readVariable(value, sizeof value);
    box_->SetValue(value[0] == '1');
    height_ = w->GetSize().y + (3 * spacing_) / 2;
    addFieldControl(w, wxEVT_CHECKBOX);
    setShown(shown);
    if (shown) y += height_;
  }
  // box_ and captionWindow_ refer to the same object, so both are cleared once it is gone.
  void destroyControls() override {
    if (captionWindow_) retire(captionWindow_);
    captionWindow_ = nullptr;
    box_ = nullptr;
  }
  void reloadValue() override {
    if (!shown() || !box_) return;
    char value[16];
    readVariable(value, sizeof value);
    box_->SetValue(strcasecmp(value, "0") != 0);
  }
  // Writes without comparing and without refreshing dependents; that is left to onControlEvent.
  void storeValue() override {
    if (shown() && box_) writeVariable(box_->GetValue() ? "1" : "0");
  }
  void relayout(int& y) override {
    if (!variables() || variables()->evaluateCondition(desc_.condition) == 0) {
      setShown(false);
      return;
    }
    const int top = rowTop(y);
    box_->GetWindow()->Move(x_, top);
    setShown(true);
    y = top + height_;
  }
  bool isValid() override { return true; }
  void setShown(bool shown) override {
    flags_ = shown ? (flags_ | 1) : (flags_ & ~1);
    if (box_) box_->GetWindow()->Show(shown);
  }

 private:
  wxSettableControl* box_ = nullptr;
};

// ---- radio buttons ----

class RadioButtonsField : public DialogField {
 public:
  // Style words are matched without regard to case, unknown ones are ignored, and the last of
  // "horizontal" and "vertical" wins. Without either the options stand below each other.
  RadioButtonsField(MainFrame* page, const FieldDesc& desc, int index) : DialogField(page, desc, index) {
    for (const std::string& e : split(desc.style.text(), ';', false)) {
      if (strcasecmp(e.c_str(), "horizontal") == 0) horizontal_ = true;
      if (strcasecmp(e.c_str(), "vertical") == 0) horizontal_ = false;
      if (strcasecmp(e.c_str(), "allow_empty") == 0) allowEmpty_ = true;
    }
  }
  // Translates the control id into the option's index, which is the value stored. If no option
  // matches, the value is empty: with allow_empty the variable is left alone, otherwise the empty
  // value goes to changeValue.
  void onControlEvent(int id) override {
    int found = -1;
    for (int j = count_ - 1; j >= 0; --j)
      if (options_[j] && options_[j]->GetWindow()->GetId() == id) {
        found = j;
        break;
      }
    std::string value = found >= 0 ? std::to_string(found) : "";
    // The drawn buttons form no native group, so the others must be cleared by hand.
    if (special_ && found >= 0)
      for (int j = 0; j < count_; ++j) options_[j]->SetValue(j == found);
    if (value.empty() && allowEmpty_) return;
    changeValue(value.c_str(), 16, found >= 0 ? options_[found]->GetWindow() : nullptr);
  }
  void create(int x, int& y, int& nextId, bool shown) override {
    x_ = x;
    bool dropped = false;
    labels_ = radioOptionLabels(desc_.content, &dropped);
    if (dropped && installer()) {
      // Only the first twenty options of a field have room.
      installer()->log("WARNING: Radio buttons field %s has more than 20 options; the rest are dropped",
                       desc_.variable);
    }
    // Empty tips keep their place, so that tip j belongs to option j.
    if (desc_.description[0]) {
      tips_ = split(desc_.description, ';', true);
      hasTips_ = true;
    }
    count_ = int(labels_.size());
    caption_ = createStaticText(themed(), page_->panel(), nextId++, fromUtf8(desc_.label), wxPoint(x, y + spacing_),
                                wxDefaultSize, 0, theme(11));
    if (!desc_.tooltip.empty()) caption_->SetToolTip(fromUtf8(desc_.tooltip.text()));
    applyLabelColour(caption_);
    const DialogStyleSettings* ui = installer() ? installer()->getUIConfiguration() : nullptr;
    special_ = ui && ui->radioButtonVersion == 1;
    const uint32_t* c = desc_.layout.colours;
    if (!special_) {
      // GTK keeps one button of a group checked: a hidden first member of the group
      // holds the check while no option is chosen.
      none_ = new wxRadioButton(page_->panel(), wxID_ANY, wxString(), wxPoint(x, y), wxSize(1, 1), wxRB_GROUP);
      none_->Hide();
    }
    for (int j = 0; j < count_; ++j) {
      const wxString label = fromUtf8(labels_[size_t(j)].c_str());
      const long style = 0;
      if (special_) {
        const wxFont font = makeFont(desc_.layout.fontSize == -1 ? 15 : desc_.layout.fontSize,
                                     desc_.layout.fontWeight == 0 ? 1 : desc_.layout.fontWeight, page_->panel());
        wxSize size(desc_.layout.w, desc_.layout.h);
        // If either dimension is missing, both come from the label. Setting the lowest bit makes
        // the height odd, which gives it an exact middle row: at a scale of 2 the minimum of 74
        // becomes 75.
        if (size.x == -1 || size.y == -1) {
          const wxSize t = textSize(page_->panel(), label, font);
          const int hr = std::max(int(37 * uiScale), t.y) | 1;
          size = wxSize(t.x + int((hr + 4) * uiScale), hr);
        }
        // Like the drawn check box, this reuses the colour slots: input colours for the active
        // look, button text for the pad, button background for the dot. The last three numbers are
        // the radii of pad, ring and dot.
        options_[j] = new wxSpecialRadioButton(page_->panel(), nextId++, label, wxDefaultPosition, size,
                                               ColourPair({c[kBackground], c[kLabel]}),
                                               ColourPair({c[kInputBack], c[kInputText]}), 0, 0, &font, c[kButtonText],
                                               c[kButtonBack], 17, 11, 6);
      } else if (themed()) {
        auto* r = new wxCustomRadioButton(page_, page_->panel(), nextId++, label, wxDefaultPosition, wxDefaultSize,
                                          style, colourSet(c[kLabel]) ? opaqueColour(c[kLabel]) : wxColour(),
                                          theme(11));
        // The second build sets the tip on the option control only (below).
        const bool second = page_->gui() && page_->gui()->secondDialect();
        if (hasTips_ && size_t(j) < tips_.size() && !second) r->setLabelToolTip(fromUtf8(tips_[size_t(j)].c_str()));
        options_[j] = r;
      } else {
        options_[j] = new wxNativeRadioButton(page_->panel(), nextId++, label, wxDefaultPosition, wxDefaultSize, style,
                                              wxDefaultValidator, "radioButton");
      }
      wxWindow* w = options_[j]->GetWindow();
      if (themed()) {
        applyLabelColour(w);
        if (colourSet(c[kBackground])) w->SetBackgroundColour(opaqueColour(c[kBackground]));
      }
      if (hasTips_ && size_t(j) < tips_.size()) w->SetToolTip(fromUtf8(tips_[size_t(j)].c_str()));
      optionEnabled_[j] = true;
      addFieldControl(w, wxEVT_RADIOBUTTON);
    }
    placeOptions(y);
    // Must come before the selection below, which accepts only options whose own condition holds.
    evaluateEnables();
    char value[16];
    const int status = readVariable(value, sizeof value);
    char* end = nullptr;
    const long index = std::strtol(value, &end, 10);
    // Without a digit strtol leaves end at the start and returns 0. Testing end keeps an empty
    // variable from being read as a choice of option 0.
    const bool parsed = status != 2 && end != value;
    // A stored index that exists and is enabled is taken over. Failing that, the first enabled
    // option is selected and handed to changeValue as the new value, unless allow_empty permits no
    // choice at all.
    if (parsed && index >= 0 && index < count_ && optionEnabled_[index]) {
      select(int(index));
    } else if (!allowEmpty_) {
      for (int j = 0; j < count_; ++j)
        if (optionEnabled_[j]) {
          select(j);
          const std::string v = std::to_string(j);
          changeValue(v.c_str(), 16, options_[j]->GetWindow());
          break;
        }
    } else {
      for (int j = 0; j < count_; ++j) options_[j]->SetValue(false);
      if (none_) none_->SetValue(true);
    }
    // Mirrors the distances of placeOptions and has to be changed with it. Vertical, with a
    // spacing of 8, a caption of 20 and three options of 24: 20 + 24 + 3 * 32 = 140. Horizontal
    // options share one line and add nothing.
    height_ = horizontal_ ? caption_->GetSize().y + 2 * spacing_ : caption_->GetSize().y + 3 * spacing_;
    if (!horizontal_)
      for (int j = 0; j < count_; ++j) height_ += options_[j]->GetWindow()->GetSize().y + spacing_;
    setShown(shown);
    if (shown) y += height_;
  }
  void destroyControls() override {
    if (caption_) caption_->Destroy();
    caption_ = nullptr;
    if (none_) retire(none_);
    none_ = nullptr;
    for (int j = 0; j < count_; ++j) {
      if (options_[j]) retire(options_[j]->GetWindow());
      options_[j] = nullptr;
    }
  }
  void setEnabled(bool enabled) override {
    flags_ = enabled ? (flags_ | 2) : (flags_ & ~2);
    if (caption_) caption_->Enable(enabled);
    // An option is usable only if the field is enabled and its own condition holds, so enabling
    // the field doesn't revive an option that was ruled out.
    for (int j = 0; j < count_; ++j) options_[j]->GetWindow()->Enable(enabled && optionEnabled_[j]);
  }
  void raise() override {
    if (!shown()) return;
    if (caption_) caption_->Raise();
    for (int j = 0; j < count_; ++j) options_[j]->GetWindow()->Raise();
  }
  // Refreshes the enabled options first, then selects the stored one or the next enabled one after
  // it, wrapping round. With four options, a stored 2 and options 2 and 3 disabled, it tries 2, 3,
  // 0 and takes 0. The variable isn't written here; storeValue does that. An unreadable or
  // out-of-range value leaves the buttons as they are.
  void reloadValue() override {
    if (!shown()) return;
    evaluateEnables();
    char value[16];
    readVariable(value, sizeof value);
    char* end = nullptr;
    const long index = std::strtol(value, &end, 10);
    if (end == value || index < 0 || index >= count_) return;
    for (int k = 0; k < count_; ++k) {
      const int j = int((index + k) % count_);
      if (optionEnabled_[j]) {
        select(j);
        return;
      }
    }
  }
  // If no option is checked the variable keeps its value.
  void storeValue() override {
    if (!shown()) return;
    for (int j = count_ - 1; j >= 0; --j)
      if (options_[j]->GetValue()) {
        writeVariable(std::to_string(j).c_str());
        return;
      }
  }
  void relayout(int& y) override {
    if (!variables() || variables()->evaluateCondition(desc_.condition) == 0) {
      setShown(false);
      return;
    }
    const int top = rowTop(y);
    caption_->Move(x_, top + spacing_);
    placeOptions(top);
    setShown(true);
    y = top + height_;
  }
  bool isValid() override { return true; }
  void setShown(bool shown) override {
    flags_ = shown ? (flags_ | 1) : (flags_ & ~1);
    if (caption_) caption_->Show(shown);
    for (int j = 0; j < count_; ++j) options_[j]->GetWindow()->Show(shown);
  }
  int optionCount() const { return count_; }
  bool optionEnabled(int j) const { return optionEnabled_[j]; }

 private:
  // In a native group checking one button clears the rest, so one call is enough; drawn buttons
  // each have to be told.
  void select(int index) {
    for (int j = 0; j < count_; ++j)
      if (special_ || j == index) options_[j]->SetValue(j == index);
  }
  // Horizontal options share the right two thirds evenly: with x_ = 20, w = 600 and three options
  // they start at 220 and are 133 apart, whatever their label widths. Vertical ones stack below
  // the caption by their real heights. The test of count_ avoids a division by zero for a field
  // without options.
  void placeOptions(int y) {
    const int w = desc_.layout.w, s = spacing_;
    if (horizontal_) {
      const int x0 = x_ + w / 3, step = count_ > 0 ? ((2 * w) / 3) / count_ : 0;
      for (int j = 0; j < count_; ++j) options_[j]->GetWindow()->Move(x0 + (special_ ? 0 : s) + j * step, y + s);
    } else {
      int rowY = y + s + caption_->GetSize().y + s;
      for (int j = 0; j < count_; ++j) {
        wxWindow* w2 = options_[j]->GetWindow();
        w2->Move(x_ + (special_ ? 0 : s), rowY);
        rowY += w2->GetSize().y + s;
      }
    }
  }
  // The enable text holds one condition per option, separated by bars and matched by position.
  // Empty entries are dropped and the later ones move up. Options without an entry keep their
  // state. The caption is greyed when none of the conditions holds.
  void evaluateEnables() {
    if (!desc_.enable[0] || !variables()) return;
    std::vector<std::string> entries = split(desc_.enable, '|', false);
    bool any = false;
    for (size_t j = 0; j < entries.size() && j < 20; ++j) {
      const bool on = variables()->evaluateCondition(entries[j].c_str()) != 0;
      any = any || on;
      if (int(j) < count_) {
        optionEnabled_[j] = on;
        options_[j]->GetWindow()->Enable(on);
      }
    }
    if (caption_) caption_->Enable(any);
  }
  bool horizontal_ = false, allowEmpty_ = false, hasTips_ = false, special_ = false;
  std::vector<std::string> labels_, tips_;
  wxStaticText* caption_ = nullptr;
  wxRadioButton* none_ = nullptr;
  wxSettableControl* options_[20] = {};
  bool optionEnabled_[20] = {};
  int count_ = 0;
};

// ---- text with links ----

class TextWithLinksField : public DialogField {
 public:
  using DialogField::DialogField;
  // Runs the action kept for the clicked link through the dialog manager; the row itself has no
  // value, so reloadValue and storeValue are empty.
  void onControlEvent(int id) override {
    for (Link& l : links_)
      if (l.id == id && page_->gui() && page_->gui()->flow()) page_->gui()->flow()->performButtonAction(l.action.c_str());
  }
  // Splits the content at braces, so pieces at odd positions are links: "See {terms} now" gives
  // "See ", "terms" and " now". Empty pieces are kept, because "{terms}" must still put its link
  // at position 1. The pieces stand side by side on one line; there is no wrapping.
  void create(int x, int& y, int& nextId, bool shown) override {
    x_ = x;
    const std::string content = desc_.content;
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : content) {
      if (c == '{' || c == '}') {
        pieces.push_back(piece);
        piece.clear();
      } else {
        piece += c;
      }
    }
    pieces.push_back(piece);
    std::vector<std::string> actions = split(desc_.description, ';', true);
    const wxFont light = makeFont(15, 2, page_->panel()), bold = makeFont(15, 3, page_->panel());
    int px = x;
    size_t link = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const bool isLink = i % 2 == 1;
      std::string action;
      // The counter moves on even for an empty link, which gets no control, so the following links
      // still meet their own actions in the description list.
      if (isLink) {
        if (link < actions.size()) action = actions[link];
        ++link;
      }
      if (pieces[i].empty()) continue;
      const wxString text = fromUtf8(pieces[i].c_str());
      // Links are drawn bold and so must be measured bold, or the next piece would overlap them.
      const wxSize size = textSize(page_->panel(), text, isLink ? bold : light);
      if (!isLink) {
        wxStaticText* t = createStaticText(themed(), page_->panel(), nextId++, text, wxPoint(px, y), size, 0, theme(11));
        t->SetFont(light);
        texts_.push_back(t);
      } else {
        auto* b = new wxSpecialLinkButton(page_->panel(), nextId++, text, wxPoint(px, y), size,
                                          ColourPair({theme(6), theme(7)}), ColourPair({theme(8), theme(9)}),
                                          wxTAB_TRAVERSAL, 0, &bold);
        Link l;
        l.id = b->GetId();
        l.control = b;
        const size_t first = action.find_first_not_of(" \t\r\n");
        const size_t last = action.find_last_not_of(" \t\r\n");
        l.action = first == std::string::npos ? "" : action.substr(first, last - first + 1);
        if (l.action.size() > 2047) l.action.resize(2047);
        // A link without an action is shown but not bound, so clicking it does nothing.
        if (!l.action.empty()) addFieldControl(b, wxEVT_BUTTON);
        links_.push_back(l);
      }
      px += size.x;
      height_ = std::max(height_, size.y);
    }
    setShown(shown);
    if (shown) y += height_;
  }
  void destroyControls() override {
    for (wxStaticText* t : texts_) t->Destroy();
    for (Link& l : links_) retire(l.control);
    texts_.clear(), links_.clear();
  }
  void setEnabled(bool enabled) override {
    flags_ = enabled ? (flags_ | 2) : (flags_ & ~2);
    for (wxStaticText* t : texts_) t->Enable(enabled);
    for (Link& l : links_) l.control->Enable(enabled);
  }
  void raise() override {
    if (!shown()) return;
    for (wxStaticText* t : texts_) t->Raise();
    for (Link& l : links_) l.control->Raise();
  }
  void reloadValue() override {}
  void storeValue() override {}
  void relayout(int& y) override {
    if (!variables() || variables()->evaluateCondition(desc_.condition) == 0) {
      setShown(false);
      return;
    }
    const int top = rowTop(y);
    for (wxStaticText* t : texts_) t->Move(t->GetPosition().x, top);
    for (Link& l : links_) l.control->Move(l.control->GetPosition().x, top);
    setShown(true);
    y = top + height_;
  }
  bool isValid() override { return true; }
  void setShown(bool shown) override {
    flags_ = shown ? (flags_ | 1) : (flags_ & ~1);
    for (wxStaticText* t : texts_) t->Show(shown);
    for (Link& l : links_) l.control->Show(shown);
  }

 private:
  struct Link {
    int id = 0;
    wxWindow* control = nullptr;
    std::string action;
  };
  std::vector<wxStaticText*> texts_;
  std::vector<Link> links_;
};

// ---- disk space ----

class DiskSpaceField : public DialogField {
 public:
  // One line per result, with a directory on the left and its free and required space on the
  // right. Visibility is kept per line in Line::shown instead of in flags_.
  DiskSpaceField(MainFrame* page, const FieldDesc& desc, int index) : DialogField(page, desc, index) {
    names_ = split(desc.content, ';', false);
  }
  void onControlEvent(int) override {}
  // A pair of labels is made for each configured name and hidden at first, as the evaluator may
  // return fewer results; relayout can then use the spare ones later. With w = 500 and a spacing
  // of 8 the name is 196 wide and the value starts at x + 204 with 296.
  void create(int x, int& y, int& nextId, bool shown) override {
    x_ = x;
    const int w = desc_.layout.w, s = spacing_, L = (2 * w) / 5 - s / 2;
    for (size_t i = 0; i < names_.size(); ++i) {
      Line line;
      line.name = new wxStaticText(page_->panel(), nextId++, wxString(), wxPoint(x, y), wxSize(L, -1), 0, "staticText");
      line.value = new wxStaticText(page_->panel(), nextId++, wxString(), wxPoint(x + L + s, y), wxSize(w - s - L, -1), 0,
                                    "staticText");
      line.name->Hide(), line.value->Hide();
      lines_.push_back(line);
    }
    evaluate();
    for (size_t i = 0; i < lines_.size() && i < results_.size(); ++i) {
      Line& line = lines_[i];
      line.shown = shown;
      fill(line, results_[i]);
      line.name->Move(x, y), line.value->Move(x + L + s, y);
      line.name->Show(shown), line.value->Show(shown);
      applyLabelColour(line.name), applyLabelColour(line.value);
      height_ = s + line.name->GetSize().y;
      if (shown) y += height_;
    }
  }
  void destroyControls() override {
    for (Line& l : lines_) l.name->Destroy(), l.value->Destroy();
    lines_.clear();
  }
  void setEnabled(bool enabled) override {
    for (size_t i = 0; i < lines_.size() && i < results_.size(); ++i) lines_[i].name->Enable(enabled), lines_[i].value->Enable(enabled);
  }
  void raise() override {
    for (size_t i = 0; i < lines_.size() && i < results_.size(); ++i) lines_[i].name->Raise(), lines_[i].value->Raise();
  }
  // Fills in the results of the last evaluation; new figures are fetched by relayout.
  void reloadValue() override {
    for (size_t i = 0; i < lines_.size() && i < results_.size(); ++i)
      if (lines_[i].shown) fill(lines_[i], results_[i]);
  }
  void storeValue() override {}
  void relayout(int& y) override {
    const bool holds = variables() && variables()->evaluateCondition(desc_.condition) != 0;
    // Space may have changed since the last layout, and with it the number of results. Lines
    // beyond the results are hidden and take no height.
    evaluate();
    const int w = desc_.layout.w, s = spacing_, L = (2 * w) / 5 - s / 2;
    for (size_t i = 0; i < lines_.size(); ++i) {
      Line& line = lines_[i];
      if (holds && i < results_.size()) {
        const int top = rowTop(y);
        fill(line, results_[i]);
        line.name->Move(x_, top), line.value->Move(x_ + L + s, top);
        line.name->Show(), line.value->Show();
        line.shown = true;
        if (themed() && colourSet(desc_.layout.colours[kInvalidText])) applyLabelColour(line.name), applyLabelColour(line.value);
        y = top + s + line.name->GetSize().y;
      } else {
        line.shown = false;
        line.name->Hide(), line.value->Hide();
      }
    }
  }
  bool isValid() override { return true; }
  void setShown(bool shown) override {
    for (Line& l : lines_) {
      l.shown = shown;
      l.name->Show(shown), l.value->Show(shown);
    }
  }
  // One line's value text.
  static std::string valueText(int64_t freeBytes, int64_t required) {
    char text[128];
    // The strings from formatByteSize are temporaries that live until the end of this statement,
    // so their text pointers hold good for the call but must not be kept. Longer output is cut to
    // the buffer.
    std::snprintf(text, sizeof text, "Free space: %s, Required space: %s", formatByteSize(freeBytes).text(),
                  formatByteSize(required).text());
    return text;
  }

 private:
  struct Line {
    wxStaticText* name = nullptr;
    wxStaticText* value = nullptr;
    bool shown = false;
  };
  // The old results are cleared first, so a missing evaluator or a nonzero return leaves none, and
  // relayout then hides the lines.
  void evaluate() {
    results_.clear();
    DiskSpaceEvaluator* e = installer() ? installer()->getDiskSpaceEvaluator() : nullptr;
    if (!e) return;
    ZE::Table<ZUtils::RefString> names;
    for (const std::string& n : names_) names.append(ZUtils::RefString(n.c_str()));
    ZE::Table<DiskSpaceResult> out;
    if (e->evaluateDiskSpace(names, out)) return;
    for (const DiskSpaceResult& r : out) results_.push_back(r);
  }
  // A path too wide for its column is shortened in the label, with the full path kept as the
  // tooltip.
  void fill(Line& line, const DiskSpaceResult& r) {
    const int w = desc_.layout.w, s = spacing_, L = (2 * w) / 5 - s / 2;
    const wxString full = fromUtf8(r.directory.text());
    wxClientDC dc(page_->panel());
    dc.SetFont(page_->panel()->GetFont());
    wxString shown = full;
    if (dc.GetTextExtent(full).x >= L) shown = shortenPath(full, L, dc);
    line.name->SetLabel(shown);
    if (shown != full) line.name->SetToolTip(full);
    line.value->SetLabel(fromUtf8(valueText(r.free, r.required).c_str()));
  }
  std::vector<std::string> names_;
  std::vector<Line> lines_;
  std::vector<DiskSpaceResult> results_;
};

// ---- parameter ----

int parameterContentKind(const char* content) {
  if (!content || !*content) return 0;
  if (strcasecmp(content, "RadioButtons") == 0) return 32;
  if (strcasecmp(content, "Directory") == 0) return 30;
  if (strcasecmp(content, "CheckBox") == 0) return 31;
  if (strcasecmp(content, "Info") == 0) return 35;
  if (strcasecmp(content, "EditBox") == 0) return 36;
  return 0;
}

// Works on a bounded copy, since normalising changes the text in place. With the description
// "Typical;Full", kind 32 turns "1" into "Full", and an index beyond the list such as "7" is shown
// as it stands. Kind 31 goes by the number, so text without one reads as "No".
std::string formatParameter(int kind, const char* value, const char* description) {
  char v[512] = {};
  ZUtils::RefString::copyBounded(v, value ? value : "", sizeof v);
  switch (kind) {
    case 30: normalizePathInPlace(v); return v;
    case 31: return std::atoi(v) != 0 ? "Yes" : "No";
    case 32: {
      std::vector<std::string> labels = split(description, ';', false);
      const int index = std::atoi(v);
      // The test of v[0] matters because atoi gives 0 for an empty value, which would show the
      // first label although nothing is chosen.
      if (v[0] && index >= 0 && size_t(index) < labels.size() && !labels[size_t(index)].empty()) return labels[size_t(index)];
      return v;
    }
    case 35: return description ? description : "";
    case 36: return v;
    default: return "Error reading parameter!";
  }
}

// A read-only row that shows the value of a variable, formatted by its content kind. It handles no
// events and stores nothing.
class InstallParameterField : public DialogField {
 public:
  InstallParameterField(MainFrame* page, const FieldDesc& desc, int index)
      : DialogField(page, desc, index), kind_(parameterContentKind(desc.content)) {}
  void onControlEvent(int) override {}
  void create(int x, int& y, int& nextId, bool shown) override {
    x_ = x;
    const int w = desc_.layout.w, s = spacing_, L = (2 * w) / 5 - s / 2;
    caption_ = new wxStaticText(page_->panel(), nextId++, fromUtf8(desc_.label), wxPoint(x, y), wxSize(L, -1), 0,
                                "staticText");
    value_ = new wxStaticText(page_->panel(), nextId++, wxString(), wxPoint(x + L + s, y), wxSize(w - s - L, -1), 0,
                              "staticText");
    format();
    height_ = s + caption_->GetSize().y;
    applyColours();
    setShown(shown);
    if (shown) y += height_;
  }
  void destroyControls() override {
    if (caption_) caption_->Destroy();
    if (value_) value_->Destroy();
    caption_ = nullptr, value_ = nullptr;
  }
  void setEnabled(bool enabled) override {
    flags_ = enabled ? (flags_ | 2) : (flags_ & ~2);
    if (caption_) caption_->Enable(enabled);
    if (value_) value_->Enable(enabled);
  }
  void raise() override {
    if (shown() && caption_) caption_->Raise(), value_->Raise();
  }
  void reloadValue() override {
    if (shown()) format();
  }
  void storeValue() override {}
  void relayout(int& y) override {
    if (!variables() || variables()->evaluateCondition(desc_.condition) == 0) {
      setShown(false);
      return;
    }
    const int top = rowTop(y);
    caption_->Move(caption_->GetPosition().x, top);
    value_->Move(value_->GetPosition().x, top);
    applyColours();
    setShown(true);
    y = top + height_;
  }
  // Only a directory parameter can be invalid, when it is shown, enabled and empty. full_ is set
  // by format, so the answer is as recent as the last format call.
  bool isValid() override { return !(shown() && enabled() && kind_ == 30 && full_.empty()); }
  void setShown(bool shown) override {
    flags_ = shown ? (flags_ | 1) : (flags_ & ~1);
    if (caption_) caption_->Show(shown);
    if (value_) value_->Show(shown);
  }

 private:
  // Expands variables in two passes: the first, without a buffer, yields the length, the second
  // fills a buffer with room for the terminator. Slashes become backslashes throughout the text.
  // If the expansion is empty the window keeps the tip it has.
  void setExpandedToolTip(const char* expression, wxWindow* window) {
    if (!expression || !*expression || !variables() || !window) return;
    const int n = variables()->expand(expression, nullptr, 0, false);
    if (n <= 0) return;
    std::vector<char> text(size_t(n) + 1, 0);
    variables()->expand(expression, text.data(), n + 1, false);
    for (char& c : text)
      if (c == '/') c = '\\';
    if (text[0]) window->SetToolTip(fromUtf8(text.data()));
  }
  // Sets the value text and chooses the tips for caption and value. It needs both labels to exist,
  // so create calls it after making them.
  void format() {
    char value[512] = {};
    readVariable(value, sizeof value);
    full_ = formatParameter(kind_, value, desc_.description);
    if (kind_ == 30 || kind_ == 31 || kind_ == 36)
      setExpandedToolTip(!desc_.tooltip.empty() ? desc_.tooltip.text() : desc_.description, caption_);
    if (kind_ == 35 && !desc_.tooltip.empty()) setExpandedToolTip(desc_.tooltip.text(), caption_);
    std::string valueTip;
    if (kind_ == 32 && !desc_.tooltip.empty()) {
      std::vector<std::string> tips = split(desc_.tooltip.text(), ';', false);
      const size_t options = split(desc_.description, ';', false).size();
      size_t first = 0;
      // A single tip, or more tips than options, means that the first belongs to the caption. For
      // the options "A;B;C" and the tips "Head;a;b;c" a value of 1 shows tips[2], "b"; without
      // "Head" it shows tips[1], again "b", and the caption gets none.
      if (tips.size() == 1 || tips.size() > options) {
        setExpandedToolTip(tips[0].c_str(), caption_);
        first = 1;
      }
      const int index = std::atoi(value);
      if (tips.size() >= options && index >= 0 && first + size_t(index) < tips.size()) valueTip = tips[first + size_t(index)];
    }
    const int w = desc_.layout.w, s = spacing_, N = (3 * w) / 5 - s / 2;
    wxClientDC dc(page_->panel());
    dc.SetFont(page_->panel()->GetFont());
    const wxString fullText = fromUtf8(full_.c_str());
    wxString shown = fullText;
    bool shortened = false;
    // N is the width create gave the value label: 296 for w = 500 and a spacing of 8. Paths lose
    // their middle, other texts are cut after a word.
    if ((kind_ == 30 || kind_ == 32 || kind_ == 36) && dc.GetTextExtent(fullText).x > N) {
      shortened = true;
      shown = kind_ == 30 ? shortenPath(fullText, N, dc) : cutAtWord(fullText, N, dc);
    }
    if (!value_) return;
    value_->SetLabel(shown);
    // A tip written for the chosen option wins; only without one does a shortened text show its
    // full form.
    if (!valueTip.empty())
      setExpandedToolTip(valueTip.c_str(), value_);
    else if (shortened)
      value_->SetToolTip(fullText);
  }
  void applyColours() {
    if (!themed()) return;
    applyLabelColour(caption_), applyLabelColour(value_);
    const uint32_t invalid = desc_.layout.colours[kInvalidText];
    if (colourSet(invalid) && !isValid()) caption_->SetForegroundColour(opaqueColour(invalid)), value_->SetForegroundColour(opaqueColour(invalid));
  }
  int kind_;
  std::string full_;
  wxStaticText* caption_ = nullptr;
  wxStaticText* value_ = nullptr;
};

// ---- text fitting ----

wxString shortenPath(const wxString& text, int limit, wxDC& dc) {
  // Keeps as many folders at both ends as fit and puts dots in between: "C:\Program
  // Files\Vendor\App\Data" becomes "C:\Program Files\...\App\Data" or, in less room,
  // "C:\...\Data". With three parts or fewer, or if even one folder at each end is too wide, it
  // cuts the text at the end instead.
  std::vector<wxString> parts;
  // The 0 switches off wxSplit's escape character, which is a backslash by default and would clash
  // with the separator.
  for (const wxString& p : wxSplit(text, '\\', 0))
    if (!p.empty()) parts.push_back(p);
  // Joins the first k and last k parts. k must not exceed half the number of parts, or the two
  // ends would overlap.
  auto joined = [&](int k) {
    wxString out;
    for (int i = 0; i < k; ++i) out += (i ? "\\" : "") + parts[size_t(i)];
    out += "\\...\\";
    for (int i = int(parts.size()) - k; i < int(parts.size()); ++i) out += parts[size_t(i)] + (i + 1 < int(parts.size()) ? "\\" : "");
    return out;
  };
  if (parts.size() > 3) {
    int lo = 1, hi = int(parts.size()) / 2, best = 0;
    // Binary search for the largest k that fits, relying on the text growing wider with k; best
    // stays 0 if none does.
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      if (dc.GetTextExtent(joined(mid)).x < limit) {
        best = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    if (best > 0) return joined(best);
  }
  // So short a text gains nothing from dots, and the result is empty.
  if (text.length() <= 4) return wxString();
  int lo = 0, hi = int(text.length()), best = 0;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (dc.GetTextExtent(text.Left(size_t(mid)) + "...").x < limit) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // If no character fits, best is 0 and the dots stand alone, even where they are wider than the
  // limit.
  return text.Left(size_t(best)) + "...";
}

wxString cutAtWord(const wxString& text, int limit, wxDC& dc) {
  // Cuts the text before a space and adds dots. cuts[c] is the position of the c-th space:
  // "Install for all users" has three, and candidate 2 is "Install for...". Text without a space
  // comes back whole with dots, whatever its width.
  std::vector<size_t> cuts = {0};
  for (size_t i = 0; i < text.length(); ++i)
    if (text[i] == ' ') cuts.push_back(i);
  const int m = int(cuts.size()) - 1;
  if (m < 1) return text + "...";
  auto candidate = [&](int c) { return text.Left(cuts[size_t(c)]) + "..."; };
  auto fits = [&](int c) { return dc.GetTextExtent(candidate(c)).x <= limit; };
  int c = m;
  // Halves the number of words until a candidate fits or one is left. Because the halves are
  // rounded up, the last count that failed is at most twice the one found, so the answer lies
  // between c and 2 * c. From 9 the steps are 5, 3, 2, 1.
  while (c > 1) {
    const int half = (c + 1) / 2;
    c = half;
    if (fits(c)) break;
  }
  int lo = c, hi = std::min(2 * c, m);
  while (lo < hi) {
    // Rounded up so that the range shrinks each time: with lo = 3 and hi = 4, rounding down would
    // test 3 for ever. If not even one word fits, candidate 1 is returned all the same.
    const int mid = (lo + hi + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return candidate(lo);
}

// ---- factory ----

DialogField* createDialogField(MainFrame* page, const FieldDesc& source, int x, int& y, int& nextId, int index,
                               bool visible) {
  // Scaling works on a copy, so the page's description keeps its unscaled numbers and can be used
  // again for the next build.
  FieldDesc desc = source;
  int W = 0, H = 0;
  page->getClientSize(W, H);
  scaleFieldLayout(desc, W, H, x);
  const DialogStyleSettings* ui = page->installer() ? page->installer()->getUIConfiguration() : nullptr;
  DialogField* field = nullptr;
  switch (desc.kind) {
    case 30: field = new DirectoryField(page, desc, index, ui && ui->directoryFieldVersion == 1); break;
    case 31: field = new CheckBoxField(page, desc, index); break;
    case 32: field = new RadioButtonsField(page, desc, index); break;
    case 34: field = new InstallParameterField(page, desc, index); break;
    case 36: field = new EditBoxField(page, desc, index, true, false); break;
    case 37: field = new EditBoxField(page, desc, index, false, true); break;
    case 38: field = new DiskSpaceField(page, desc, index); break;
    case 40: field = new TextWithLinksField(page, desc, index); break;
    // An unknown kind makes no controls and leaves y and nextId as they were, so callers must
    // expect null.
    default: return nullptr;
  }
  field->create(x, y, nextId, visible);
  field->raise();
  VariableManager* vars = page->installer() ? page->installer()->getVariableManager() : nullptr;
  // Radio buttons are left out because their enable text is a list of conditions, one per option,
  // which the field evaluates itself. Fields without an enable text are not touched.
  if (desc.enable[0] && desc.kind != 32 && vars) field->setEnabled(vars->evaluateCondition(desc.enable) != 0);
  return field;
}

}  // namespace wxfe
