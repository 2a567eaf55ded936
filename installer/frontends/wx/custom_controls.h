// The self-drawn controls of the window front end: title-bar buttons, flat, link,
// browse and image dialog buttons, check boxes and radio buttons drawn from
// generated images, a native radio button with a self-coloured label, a static text
// that greys itself with a theme colour, a flicker-free HTML view and the splash
// screen. A click never acts here: it becomes a command event queued on the owner.
#pragma once

#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/html/htmlwin.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace wxfe {

// Two theme colour values (fill, text), or none.
using ColourPair = std::optional<std::pair<uint32_t, uint32_t>>;

// The label split at its first ampersand.
struct MnemonicLabel {
  bool hasMnemonic = false;
  wxString label, before, mnemonic, after;
};
MnemonicLabel parseLabel(const wxString& text);

// Pixel helpers of the generated images (pixels outside are skipped).
enum class RunDirection { Right, UpRight, DownRight, DownLeft, Down };
void drawPixelRun(wxImage& image, int x, int y, RunDirection direction, int length, const wxColour& colour);
void fillDisc(wxImage& image, int cx, int cy, int r, const wxColour& colour);

class wxCustomControl : public wxPanel {
 public:
  wxCustomControl(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size, ColourPair normal,
                  ColourPair active, long style, int outlined, const wxFont* font);
  void SetLabel(const wxString& label) override;
  bool Enable(bool enable = true) override;
  virtual void onClick(int id);
  virtual void onKeyDown(wxKeyEvent& event);
  virtual void drawControl(wxDC& dc) = 0;

  bool isHovered() const { return hovered_; }
  bool isPressed() const { return pressed_; }
  bool isFocused() const { return focused_; }
  const MnemonicLabel& labelParts() const { return label_; }
  wxSize storedSize() const { return size_; }

 protected:
  // The label centred, with the mnemonic underlined while Alt is held.
  void drawMnemonicText(wxDC& dc);
  void drawCentredLabel(wxDC& dc);
  wxColour fade(const wxColour& c) const;
  void queueCommand(wxEventType type, int id);
  wxWindow* owner_;
  wxPoint pos_;
  wxSize size_;
  bool focused_ = false, hovered_ = false, pressed_ = false;
  MnemonicLabel label_;
  wxFont font_;
  int outlined_;
  int enabled_ = 1;
  wxColour normalFill_, normalText_, activeFill_, activeText_;
};

// Four state images: 0 disabled, 1 normal, 2 hovered, 3 pressed.
class SpecialButtonBase {
 public:
  virtual ~SpecialButtonBase() = default;
  virtual void createStateBitmap(int state, int slot) = 0;
  void createStateBitmaps() {
    for (int s = 0; s < 4; ++s) createStateBitmap(s, s);
  }

 protected:
  wxBitmap bitmaps_[4];
};

class TitleBarButtonBase : public wxCustomControl, public SpecialButtonBase {
 public:
  using wxCustomControl::wxCustomControl;
  void drawControl(wxDC& dc) override;
  int currentState() const;

 protected:
  // The cleared image of a state and the glyph's colour.
  wxImage stateImage(int state, wxColour& glyph) const;
  void store(int slot, const wxImage& image) { bitmaps_[slot] = wxBitmap(image); }
};

class wxBackButton : public TitleBarButtonBase {
 public:
  using TitleBarButtonBase::TitleBarButtonBase;
  void createStateBitmap(int state, int slot) override;
};
class wxExitButton : public TitleBarButtonBase {
 public:
  using TitleBarButtonBase::TitleBarButtonBase;
  void createStateBitmap(int state, int slot) override;
};
class wxIconizeButton : public TitleBarButtonBase {
 public:
  using TitleBarButtonBase::TitleBarButtonBase;
  void createStateBitmap(int state, int slot) override;
};

class wxDialogButton : public wxCustomControl {
 public:
  using wxCustomControl::wxCustomControl;
  void drawControl(wxDC& dc) override;
};
class wxBrowseButton : public wxCustomControl {
 public:
  using wxCustomControl::wxCustomControl;
  void drawControl(wxDC& dc) override;
};
class wxLinkStyledButton : public wxCustomControl {
 public:
  wxLinkStyledButton(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size, ColourPair normal,
                     ColourPair active, long style, const wxFont* font)
      : wxCustomControl(parent, id, label, pos, size, normal, active, style, 0, font) {}
  void drawControl(wxDC& dc) override;
};
class wxSpecialLinkButton : public wxCustomControl {
 public:
  using wxCustomControl::wxCustomControl;
  void drawControl(wxDC& dc) override;
};
class wxSpecialDialogButton : public wxCustomControl, public SpecialButtonBase {
 public:
  using wxCustomControl::wxCustomControl;
  void drawControl(wxDC& dc) override;
  void createStateBitmap(int state, int slot) override;
};

class wxSettableControl {
 public:
  virtual ~wxSettableControl() = default;
  virtual void SetValue(bool value) = 0;
  virtual int GetValue() = 0;
  virtual wxWindow* GetWindow() = 0;
};

class wxSpecialCheckBox : public wxCustomControl, public wxSettableControl {
 public:
  wxSpecialCheckBox(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size, ColourPair normal,
                    ColourPair active, long style, int outlined, const wxFont* font, uint32_t padColour,
                    uint32_t checkMarkColour);
  void onClick(int id) override;
  void onKeyDown(wxKeyEvent&) override {}
  void drawControl(wxDC& dc) override;
  void SetValue(bool value) override;
  int GetValue() override { return value_; }
  wxWindow* GetWindow() override { return this; }
  // (checked, hovered, enabled) -> index of the six images.
  const wxBitmap& image(bool checked, bool hovered, bool enabled) const;

 private:
  wxBitmap createBoxBitmap(bool checked, bool hovered, bool enabled);
  int value_ = 0;
  wxColour pad_, checkMark_;
  wxBitmap images_[6];
};

class wxSpecialRadioButton : public wxCustomControl, public wxSettableControl {
 public:
  wxSpecialRadioButton(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size, ColourPair normal,
                       ColourPair active, long style, int outlined, const wxFont* font, uint32_t padColour,
                       uint32_t dotColour, int padRadius, int ringRadius, int dotRadius);
  void onClick(int id) override;
  void onKeyDown(wxKeyEvent&) override {}
  void drawControl(wxDC& dc) override;
  void SetValue(bool value) override;
  int GetValue() override { return value_; }
  wxWindow* GetWindow() override { return this; }

 private:
  wxBitmap createRadioBitmap(bool checked, bool hovered, bool enabled);
  int padR_, ringR_, dotR_;
  int value_ = 0;
  wxColour pad_, dot_;
  wxBitmap images_[6];
};

class wxCustomStaticText : public wxStaticText {
 public:
  wxCustomStaticText(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size, long style,
                     uint32_t disabledColour);
  bool isShownEnabled() const { return enabled_; }

 protected:
  void DoEnable(bool enable) override;

 private:
  bool enabled_ = true;
  wxColour disabled_, saved_;
};

wxStaticText* createStaticText(bool custom, wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size,
                               long style, uint32_t disabledColour);

class wxCustomRadioButton : public wxRadioButton, public wxSettableControl {
 public:
  wxCustomRadioButton(wxWindow* owner, wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size,
                      long style, const wxColour& labelColour, uint32_t disabledLabelColour);
  ~wxCustomRadioButton() override;
  bool Enable(bool enable = true) override;
  bool Show(bool show = true) override;
  void setLabelToolTip(const wxString& text);
  void SetValue(bool value) override { wxRadioButton::SetValue(value); }
  int GetValue() override { return wxRadioButton::GetValue() ? 1 : 0; }
  wxWindow* GetWindow() override { return this; }
  wxStaticText* labelControl() const { return label_; }

 protected:
  void DoSetSize(int x, int y, int width, int height, int flags) override;

 private:
  wxWindow* owner_;
  // A sibling beside the button: a GTK radio button holds no child windows. The
  // parent may destroy it first.
  wxWeakRef<wxStaticText> label_;
  wxPoint offset_;
};

class wxNativeCheckBox : public wxCheckBox, public wxSettableControl {
 public:
  using wxCheckBox::wxCheckBox;
  void SetValue(bool value) override { wxCheckBox::SetValue(value); }
  int GetValue() override { return wxCheckBox::GetValue() ? 1 : 0; }
  wxWindow* GetWindow() override { return this; }
};

class wxNativeRadioButton : public wxRadioButton, public wxSettableControl {
 public:
  using wxRadioButton::wxRadioButton;
  void SetValue(bool value) override { wxRadioButton::SetValue(value); }
  int GetValue() override { return wxRadioButton::GetValue() ? 1 : 0; }
  wxWindow* GetWindow() override { return this; }
};

class wxCustomHtmlWindow : public wxHtmlWindow {
 public:
  wxCustomHtmlWindow(wxWindow* parent, int id, wxPoint pos, wxSize size, long style, const wxString& name);
  ~wxCustomHtmlWindow() override;
  // A link never opens inside the installer's window: http and https addresses go
  // to the system's handler, any other link is logged and ignored.
  void OnLinkClicked(const wxHtmlLinkInfo& link) override;
  static bool isWebAddress(const wxString& href);
  // Where ignored links are reported (may stay null).
  static void (*linkLog)(const char* line);

 private:
  void onPaint(wxPaintEvent& event);
  void onSize(wxSizeEvent& event);
  wxBitmap* backBuffer_ = nullptr;
};

class SplashScreen : public wxFrame {
 public:
  SplashScreen(const wxBitmap& bitmap, wxSize size, long style);

 private:
  wxBitmap bitmap_;
};

}  // namespace wxfe
