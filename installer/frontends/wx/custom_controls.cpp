/*
 * Draws the installer's own buttons, check boxes and radio buttons, and adapts the stock text,
 * HTML and splash windows. wxCustomControl turns mouse, focus and key events into the flags
 * enabled_, hovered_, pressed_ and focused_, repaints through the subclass's drawControl, and
 * reports clicks by queueing a command event on the owner. Some controls paint directly from the
 * flags, while others pick a bitmap prepared for each state and draw the label over it. Prepared
 * bitmaps capture the size, the colours and uiScale of the moment they are built, so those must be
 * set beforehand.
 */
#include "frontends/wx/custom_controls.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <cstdio>

#include "frontends/wx/image_helpers.h"
#include "system/zutils/wide_text.h"
#include "win/shell_execute.h"
#include "frontends/wx/wx_common.h"

namespace wxfe {

// Splits at the first '&' and drops only that one: "Save &As" gives before "Save ", mnemonic "A"
// and after "s". A doubled "&&" is no escape here, as the second '&' simply becomes the mnemonic.
// With a trailing '&' the mnemonic is empty although hasMnemonic is true.
MnemonicLabel parseLabel(const wxString& text) {
  MnemonicLabel m;
  int at = text.Find('&');
  if (at == wxNOT_FOUND) {
    m.label = text;
    return m;
  }
  m.hasMnemonic = true;
  m.before = text.Left(size_t(at));
  m.mnemonic = text.Mid(size_t(at) + 1, 1);
  m.after = text.Mid(size_t(at) + 2);
  m.label = m.before + m.mnemonic + m.after;
  return m;
}

// Plots length pixels from (x, y), one step at a time, testing each against the image. A glyph
// larger than its control is therefore cut off at the edge instead of writing outside the pixel
// data.
void drawPixelRun(wxImage& image, int x, int y, RunDirection direction, int length, const wxColour& colour) {
  int dx = 1, dy = 0;
  switch (direction) {
    case RunDirection::Right: dx = 1, dy = 0; break;
    case RunDirection::UpRight: dx = 1, dy = -1; break;
    case RunDirection::DownRight: dx = 1, dy = 1; break;
    case RunDirection::DownLeft: dx = -1, dy = 1; break;
    case RunDirection::Down: dx = 0, dy = 1; break;
  }
  for (int i = 0; i < length; ++i, x += dx, y += dy)
    if (x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight())
      image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
}

// The comparison is strict, so pixels at exactly distance r stay out: radius 1 sets only the
// centre, radius 2 a 3 by 3 block, and radius 0 nothing.
void fillDisc(wxImage& image, int cx, int cy, int r, const wxColour& colour) {
  for (int y = cy - r - 1; y <= cy + r; ++y)
    for (int x = cx - r - 1; x <= cx + r; ++x)
      if (x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight() &&
          (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r)
        image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
}

// ---- wxCustomControl ----

wxCustomControl::wxCustomControl(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size,
                                 ColourPair normal, ColourPair active, long style, int outlined, const wxFont* font)
    : owner_(parent), pos_(pos), size_(size), outlined_(outlined) {
  wxPanel::Create(parent, id, pos, size, style, "panel");
  // wxBufferedPaintDC needs this style. It also stops the system from erasing the background
  // before each paint, which would flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The theme colours are blended with the parent's background as it is now, so a later change of
  // that background does not reach them. A pair that is not given leaves its two colours unset,
  // which is why some drawing code tests IsOk.
  const wxColour background = parent ? parent->GetBackgroundColour() : wxColour(*wxWHITE);
  if (active) {
    activeFill_ = blendThemeColour(active->first, background);
    activeText_ = blendThemeColour(active->second, background);
  }
  if (normal) {
    normalFill_ = blendThemeColour(normal->first, background);
    normalText_ = blendThemeColour(normal->second, background);
  }
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxBufferedPaintDC dc(this, wxBUFFER_CLIENT_AREA);
    drawControl(dc);
  });
  auto repaint = [this] {
    // Refresh only marks the window as dirty. Update paints it at once, so the new state shows
    // without waiting for the event loop.
    Refresh(true);
    Update();
  };
  Bind(wxEVT_SET_FOCUS, [this, repaint](wxFocusEvent&) {
    focused_ = true;
    repaint();
  });
  Bind(wxEVT_KILL_FOCUS, [this, repaint](wxFocusEvent&) {
    focused_ = false;
    repaint();
  });
  Bind(wxEVT_ENTER_WINDOW, [this, repaint](wxMouseEvent& e) {
    hovered_ = true;
    // The pointer may come back with the button still held down, and the control then looks
    // pressed again.
    pressed_ = e.LeftIsDown();
    repaint();
  });
  Bind(wxEVT_LEAVE_WINDOW, [this, repaint](wxMouseEvent&) {
    hovered_ = false;
    pressed_ = false;
    repaint();
  });
  Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { onKeyDown(e); });
  // Without Skip the key release ends here and gets no further handling.
  Bind(wxEVT_KEY_UP, [](wxKeyEvent&) {});
  Bind(wxEVT_LEFT_DOWN, [this, repaint](wxMouseEvent&) {
    if (!pressed_) {
      pressed_ = true;
      repaint();
    }
  }, id);
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    // Cleared before onClick, so a repaint made by the click already shows the released state.
    pressed_ = false;
    onClick(e.GetId());
  }, id);
  label_ = parseLabel(label);
  altKeyDown = false;
  // Falls back from the given font to the parent's and, without a parent, to the system's GUI
  // font.
  font_ = font ? *font : (parent ? parent->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
}

// Only the parsed text changes. Labels are drawn at paint time, so no state bitmap has to be
// rebuilt.
void wxCustomControl::SetLabel(const wxString& label) {
  label_ = parseLabel(label);
  Refresh(true);
  Update();
}

// Returns the new state, not whether anything changed as wxWindow::Enable does.
bool wxCustomControl::Enable(bool enable) {
  enabled_ = enable ? 1 : 0;
  wxPanel::Enable(enable);
  Refresh(true);
  Update();
  return enabled_ != 0;
}

// The event goes into the owner's queue and is handled later from the event loop, after this
// control's own mouse or key code has returned. Its int is 0 for every kind of control, so a
// handler has to ask the control for its value. Without an owner nothing is sent.
void wxCustomControl::queueCommand(wxEventType type, int id) {
  wxCommandEvent event(type, id);
  event.SetEventObject(this);
  event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
  event.SetInt(0);
  event.SetString(wxString());
  if (owner_) owner_->GetEventHandler()->AddPendingEvent(event);
}

void wxCustomControl::onClick(int id) { queueCommand(wxEVT_BUTTON, id); }

void wxCustomControl::onKeyDown(wxKeyEvent& event) {
  // The underline under the mnemonic depends on altKeyDown, so a change repaints the whole owner
  // and not just the control that has the focus.
  if (event.AltDown() != altKeyDown) {
    altKeyDown = event.AltDown();
    if (owner_) owner_->Refresh(true);
  }
  switch (event.GetKeyCode()) {
    // Space acts on the key press itself, without going through pressed_.
    case WXK_SPACE: onClick(GetId()); break;
    case WXK_LEFT:
    case WXK_UP:
      if (GetParent()) GetParent()->Navigate(wxNavigationKeyEvent::IsBackward);
      break;
    case WXK_RIGHT:
    case WXK_DOWN:
      if (GetParent()) GetParent()->Navigate(wxNavigationKeyEvent::IsForward);
      break;
    default:
      // Other keys, Tab among them, must go on to the default handling.
      event.Skip();
      event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
  }
}

// Reads the owner's background at the time of the call. Text faded while painting follows a change
// of it, but a bitmap built earlier keeps the old blend.
wxColour wxCustomControl::fade(const wxColour& c) const {
  return blendColours(c, owner_ ? owner_->GetBackgroundColour() : GetBackgroundColour(), 0.2f);
}

// Text wider than the control gets a negative start and is cut on both sides.
void wxCustomControl::drawCentredLabel(wxDC& dc) {
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(label_.label, &w, &h);
  dc.DrawText(label_.label, (size_.x - w) / 2, (size_.y - h) / 2);
}

// Draws the label in three pieces so that only the mnemonic is underlined, and only while Alt is
// down. The pieces are placed to cover the same width as the whole label, so the text does not
// jump when Alt is pressed.
void wxCustomControl::drawMnemonicText(wxDC& dc) {
  if (!(label_.hasMnemonic && altKeyDown)) {
    drawCentredLabel(dc);
    return;
  }
  wxCoord wl, hl, wb, hb, wc, hc, wa, ha;
  dc.GetTextExtent(label_.label, &wl, &hl);
  dc.GetTextExtent(label_.before, &wb, &hb);
  dc.GetTextExtent(label_.mnemonic, &wc, &hc);
  dc.GetTextExtent(label_.after, &wa, &ha);
  // The whole label can measure wider or narrower than its pieces together, because of the spacing
  // where they meet. That difference is shared among the joints: a label of 100 with pieces of 40,
  // 10 and 46 leaves 4, so 2 for each of two joints. With text on one side only, that single joint
  // gets it all.
  const int k = (!label_.before.empty() && !label_.after.empty()) ? 2 : 1;
  const int gap = (wl - wa - wc - wb) / k;
  const int gapBefore = label_.before.empty() ? 0 : gap;
  const int gapAfter = label_.after.empty() ? 0 : gap;
  const int y = (size_.y - std::max({ha, hc, hb})) / 2;
  int x = (size_.x - wc - wa - wb - gapAfter - gapBefore) / 2;
  dc.DrawText(label_.before, x, y);
  x += gapBefore + wb;
  wxFont underlined = dc.GetFont();
  underlined.SetUnderlined(true);
  // Keeps the font as it was, so that the rest of the label is not underlined as well.
  wxFont plain = dc.GetFont();
  dc.SetFont(underlined);
  dc.DrawText(label_.mnemonic, x, y);
  dc.SetFont(plain);
  dc.DrawText(label_.after, x + gapAfter + wc, y);
}

// ---- title-bar buttons ----

int TitleBarButtonBase::currentState() const {
  if (!enabled_) return 0;
  if (pressed_) return 3;
  if (hovered_) return 2;
  return 1;
}

void TitleBarButtonBase::drawControl(wxDC& dc) {
  const wxBitmap& b = bitmaps_[currentState()];
  if (b.IsOk()) dc.DrawBitmap(b, 0, 0, false);
}

// Prepares the background for one state and hands the glyph colour back through the reference.
// Disabled and normal buttons take the owner's background and so blend into the title bar.
// Hovering fills with normalFill_ and pressing with activeFill_. A size of zero or less becomes 1,
// because an image needs at least one pixel.
wxImage TitleBarButtonBase::stateImage(int state, wxColour& glyph) const {
  wxImage image(size_.x > 0 ? size_.x : 1, size_.y > 0 ? size_.y : 1, true);
  const wxColour fill = state <= 1 ? (owner_ ? owner_->GetBackgroundColour() : *wxWHITE)
                                   : (state == 2 ? normalFill_ : activeFill_);
  // An unset fill leaves the image black, as it was cleared on creation.
  if (fill.IsOk()) image.SetRGB(wxRect(0, 0, image.GetWidth(), image.GetHeight()), fill.Red(), fill.Green(), fill.Blue());
  glyph = state == 0 ? fade(normalText_) : normalText_;
  return image;
}

namespace {
// Both helpers round up: even(27) is 28 and odd(4) is 5. An even size splits equally about the
// centre, while an odd count has a middle run with the same number on each side.
int even(int v) { return v % 2 ? v + 1 : v; }
int odd(int v) { return v % 2 ? v : v + 1; }
}  // namespace

void wxBackButton::createStateBitmap(int state, int slot) {
  wxColour glyph;
  wxImage image = stateImage(state, glyph);
  const double s = uiScale;
  // At scale 1 this gives a shaft 2 thick and 22 long, and arms of 10 steps drawn 3 times. At 1.5
  // the shaft thickness of 3 is raised to 4.
  const int t = even(int(2 * s)), l = int(22 * s), a = int(10 * s), n = odd(int(3 * s));
  const int cx = size_.x / 2, cy = size_.y / 2;
  for (int i = 0; i < t; ++i) drawPixelRun(image, cx - l / 2, cy + i - t / 2, RunDirection::Right, l, glyph);
  for (int i = 0; i < n; ++i) {
    // Each pass moves both arms one pixel to the right, from -1 to +1 about the shaft's left end
    // for n = 3. This thickens the diagonals.
    const int x0 = cx + i - n / 2 - l / 2;
    drawPixelRun(image, x0, cy - 1, RunDirection::UpRight, a, glyph);
    drawPixelRun(image, x0, cy, RunDirection::DownRight, a, glyph);
  }
  store(slot, image);
}

void wxExitButton::createStateBitmap(int state, int slot) {
  wxColour glyph;
  wxImage image = stateImage(state, glyph);
  const double s = uiScale;
  // d is even, so h is exactly half of it and both diagonals fill the same square. At scale 1 it
  // runs from cx - 9 to cx + 8.
  const int d = even(int(18 * s)), n = odd(int(3 * s)), h = d / 2;
  const int cx = size_.x / 2, cy = size_.y / 2;
  drawPixelRun(image, cx - h, cy - h, RunDirection::DownRight, d, glyph);
  // The -1 is needed because d pixels starting at cx - h end at cx + h - 1.
  drawPixelRun(image, cx + h - 1, cy - h, RunDirection::DownLeft, d, glyph);
  // Adds parallel runs on both sides of each diagonal. Each starts i pixels further along an edge
  // and is i shorter, so it ends on the border of the square and the glyph's width stays d.
  for (int i = 1; i <= n / 2; ++i) {
    drawPixelRun(image, cx - h + i, cy - h, RunDirection::DownRight, d - i, glyph);
    drawPixelRun(image, cx - h, cy - h + i, RunDirection::DownRight, d - i, glyph);
    drawPixelRun(image, cx + h - 1 - i, cy - h, RunDirection::DownLeft, d - i, glyph);
    drawPixelRun(image, cx + h - 1, cy - h + i, RunDirection::DownLeft, d - i, glyph);
  }
  store(slot, image);
}

void wxIconizeButton::createStateBitmap(int state, int slot) {
  wxColour glyph;
  wxImage image = stateImage(state, glyph);
  // The same bar as the back arrow's shaft, so the two glyphs match at any scale.
  const int t = even(int(2 * uiScale)), l = int(22 * uiScale);
  const int cx = size_.x / 2, cy = size_.y / 2;
  for (int i = 0; i < t; ++i) drawPixelRun(image, cx - l / 2, cy + i - t / 2, RunDirection::Right, l, glyph);
  store(slot, image);
}

// ---- flat buttons ----

void wxDialogButton::drawControl(wxDC& dc) {
  // Everything is painted from the current flags, with no stored bitmaps. Focus draws a border of
  // 3 and a press one of 5, while hovering fills the face, but only until the button is pressed.
  // These widths do not follow uiScale.
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  if (enabled_ && (focused_ || pressed_))
    dc.SetPen(wxPen(activeFill_, pressed_ ? 5 : 3));
  else
    dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(enabled_ && hovered_ && !pressed_ ? activeFill_ : GetBackgroundColour()));
  dc.DrawRectangle(0, 0, size_.x, size_.y);
  dc.SetFont(font_);
  dc.SetTextForeground(!enabled_ ? normalText_ : (hovered_ ? activeText_ : GetForegroundColour()));
  drawMnemonicText(dc);
}

void wxBrowseButton::drawControl(wxDC& dc) {
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  // Hovering adds a border and pressing replaces the fill, so the two are never shown together.
  if (hovered_ && !pressed_)
    dc.SetPen(wxPen(activeFill_, int(5 * uiScale)));
  else
    dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(pressed_ ? activeFill_ : normalFill_));
  dc.DrawRectangle(0, 0, size_.x, size_.y);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(normalText_));
  // Three dots of radius r with a gap of g between their edges. At scale 1, counted from the
  // middle, they cover -9 to -5, -2 to 2 and 5 to 9.
  const int r = int(2 * uiScale), g = int(3 * uiScale);
  const int y = size_.y / 2 - r;
  for (int x : {size_.x / 2 - r, size_.x / 2 - g - 3 * r, size_.x / 2 + r + g}) dc.DrawEllipse(x, y, 2 * r, 2 * r);
}

void wxLinkStyledButton::drawControl(wxDC& dc) {
  const wxColour back = GetParent() ? GetParent()->GetBackgroundColour()
                                    : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
  dc.SetBackground(wxBrush(back));
  dc.Clear();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(back));
  dc.DrawRectangle(0, 0, size_.x, size_.y);
  // A copy is underlined, so font_ itself stays plain.
  wxFont f = font_;
  f.SetUnderlined(true);
  dc.SetFont(f);
  dc.SetTextForeground(!enabled_ ? normalText_ : (focused_ ? activeText_ : GetForegroundColour()));
  drawCentredLabel(dc);
}

void wxSpecialLinkButton::drawControl(wxDC& dc) {
  // The background colour comes from the owner, so without one nothing can be painted.
  if (!owner_) return;
  dc.SetBackground(wxBrush(owner_->GetBackgroundColour()));
  dc.Clear();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(owner_->GetBackgroundColour()));
  dc.DrawRectangle(0, 0, size_.x, size_.y);
  wxFont f = font_;
  // The underline appears only under the pointer, unlike wxLinkStyledButton, which always has one.
  f.SetUnderlined(hovered_);
  dc.SetFont(f);
  dc.SetTextForeground(normalText_);
  drawCentredLabel(dc);
}

void wxSpecialDialogButton::createStateBitmap(int state, int slot) {
  const int w = size_.x > 0 ? size_.x : 1, h = size_.y > 0 ? size_.y : 1;
  wxImage image(w, h, false);
  wxColour fill = state == 3 ? activeFill_ : normalFill_;
  if (state == 0) fill = fade(fill);
  if (fill.IsOk()) image.SetRGB(wxRect(0, 0, w, h), fill.Red(), fill.Green(), fill.Blue());
  // Sets the row and the column that lie i pixels in from each edge. The lines run the full length
  // and cross the rings outside them, which does not show because those have the same colour.
  auto frame = [&](int i, const wxColour& c) {
    image.SetRGB(wxRect(0, i, w, 1), c.Red(), c.Green(), c.Blue());
    image.SetRGB(wxRect(0, h - 1 - i, w, 1), c.Red(), c.Green(), c.Blue());
    image.SetRGB(wxRect(i, 0, 1, h), c.Red(), c.Green(), c.Blue());
    image.SetRGB(wxRect(w - 1 - i, 0, 1, h), c.Red(), c.Green(), c.Blue());
  };
  // The limits on w and h keep the rows and columns inside the image when the button is smaller
  // than the border.
  if (state == 2)
    for (int i = 0, t = int(5 * uiScale); i < t && i < w && i < h; ++i) frame(i, activeFill_);
  // Bit 0 of outlined_ asks for a one-pixel outline. It is drawn last so that it stays visible
  // over the hover border.
  if ((outlined_ & 1) && activeText_.IsOk()) frame(0, activeText_);
  bitmaps_[slot] = wxBitmap(image);
}

void wxSpecialDialogButton::drawControl(wxDC& dc) {
  const int state = !enabled_ ? 0 : pressed_ ? 3 : hovered_ ? 2 : 1;
  if (bitmaps_[state].IsOk()) dc.DrawBitmap(bitmaps_[state], 0, 0, false);
  dc.SetFont(font_);
  dc.SetTextForeground(state == 0 ? fade(normalText_) : normalText_);
  drawCentredLabel(dc);
}

// ---- check box ----

wxSpecialCheckBox::wxSpecialCheckBox(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size,
                                     ColourPair normal, ColourPair active, long style, int outlined,
                                     const wxFont* font, uint32_t padColour, uint32_t checkMarkColour)
    : wxCustomControl(parent, id, label, pos, size, normal, active, style, outlined, font) {
  const wxColour background = parent ? parent->GetBackgroundColour() : wxColour(*wxWHITE);
  pad_ = blendThemeColour(padColour, background);
  checkMark_ = blendThemeColour(checkMarkColour, background);
  // The columns are checked, hovered and enabled. The order is the layout that image() relies on:
  // 0 to 2 unchecked and 3 to 5 checked, each as normal, hovered, disabled. The pad and mark
  // colours must be set before the loop uses them.
  const bool combos[6][3] = {{0, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 0, 0}};
  for (int i = 0; i < 6; ++i) images_[i] = createBoxBitmap(combos[i][0], combos[i][1], combos[i][2]);
}

// Draws at twice the size and shrinks the result, which smooths the round corners and the slanted
// mark.
wxBitmap wxSpecialCheckBox::createBoxBitmap(bool checked, bool hovered, bool enabled) {
  const int w = std::max(1, size_.x), h = std::max(1, size_.y);
  const double s = uiScale;
  wxBitmap big(2 * w, 2 * h, 24);
  {
    wxMemoryDC dc(big);
    const wxColour bg = owner_ ? owner_->GetBackgroundColour() : *wxWHITE;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(bg));
    dc.DrawRectangle(0, 0, 2 * w, 2 * h);
    // Lengths are in doubled pixels. At scale 1 the pad is 64 and the box 40 with a margin of 12,
    // so after shrinking the box is 20 wide and sits 6 from the left.
    const int f = int(64 * s), g = int(40 * s), bx = (f - g) / 2, by = (2 * h - g) / 2;
    if (hovered && enabled) {
      dc.SetBrush(wxBrush(pad_));
      dc.DrawRoundedRectangle(0, (2 * h - f) / 2, f, f, int(4 * s));
    }
    auto maybeFade = [&](const wxColour& c) { return enabled ? c : fade(c); };
    if (checked)
      dc.SetPen(*wxTRANSPARENT_PEN);
    else
      dc.SetPen(wxPen(maybeFade(normalText_), 2));
    dc.SetBrush(wxBrush(checked ? activeFill_ : maybeFade(normalFill_)));
    dc.DrawRoundedRectangle(bx, by, g, g, int(2 * s));
    if (checked) {
      dc.SetPen(wxPen(maybeFade(checkMark_), int(6 * s)));
      // The mark goes down to its lowest point and then up to the right. At scale 1, with the box
      // from 12 to 52, it passes x = 18, 28 and 46, which leaves 6 free on either side.
      const int x0 = bx + int(6 * s), yb = by + int(10 * s) + int(22 * s);
      dc.DrawLine(x0, yb - int(10 * s), x0 + int(10 * s), yb);
      dc.DrawLine(x0 + int(10 * s), yb, x0 + int(28 * s), yb - int(18 * s));
    }
    // The bitmap must leave the DC before it is converted to an image below.
    dc.SelectObject(wxNullBitmap);
  }
  Resampler resampler;
  wxImage reduced;
  reduceImage(resampler, reduced, big.ConvertToImage(), w, h);
  return wxBitmap(reduced);
}

const wxBitmap& wxSpecialCheckBox::image(bool checked, bool hovered, bool enabled) const {
  const int base = checked ? 3 : 0;
  // Disabled is tested first, so hovering makes no difference to a disabled box.
  if (!enabled) return images_[base + 2];
  return images_[base + (hovered ? 1 : 0)];
}

void wxSpecialCheckBox::drawControl(wxDC& dc) {
  const wxBitmap& b = image(GetValue() != 0, hovered_, enabled_ != 0);
  if (!b.IsOk()) return;
  dc.DrawBitmap(b, 0, 0, false);
  dc.SetFont(font_);
  wxColour text = GetValue() ? activeText_ : normalText_;
  dc.SetTextForeground(enabled_ ? text : fade(text));
  wxCoord tw = 0, th = 0;
  dc.GetTextExtent(label_.label, &tw, &th);
  // The text begins right after the 32-wide pad and a gap of 4, both scaled.
  dc.DrawText(label_.label, int(32 * uiScale) + int(4 * uiScale), (size_.y - th) / 2);
}

void wxSpecialCheckBox::SetValue(bool value) {
  const int v = value ? 1 : 0;
  // Setting the same value again causes no repaint. No event is sent in either case, so code can
  // set the box without triggering its handlers.
  if (v == value_) return;
  value_ = v;
  Refresh(true);
  Update();
}

void wxSpecialCheckBox::onClick(int id) {
  // The value flips before the event is queued, so the handler finds the new one in GetValue.
  SetValue(!GetValue());
  queueCommand(wxEVT_CHECKBOX, id);
}

// ---- radio button ----

wxSpecialRadioButton::wxSpecialRadioButton(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size,
                                           ColourPair normal, ColourPair active, long style, int outlined,
                                           const wxFont* font, uint32_t padColour, uint32_t dotColour, int padRadius,
                                           int ringRadius, int dotRadius)
    : wxCustomControl(parent, id, label, pos, size, normal, active, style, outlined, font),
      padR_(int(padRadius * uiScale)),
      ringR_(int(ringRadius * uiScale)),
      dotR_(int(dotRadius * uiScale)) {
  const wxColour background = parent ? parent->GetBackgroundColour() : wxColour(*wxWHITE);
  pad_ = blendThemeColour(padColour, background);
  dot_ = blendThemeColour(dotColour, background);
  const bool combos[6][3] = {{0, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 0, 0}};
  // Uses the same six slots as the check box. The radii are already scaled by the initialiser
  // list, for example 17, 11 and 6 to 25, 16 and 9 at scale 1.5.
  for (int i = 0; i < 6; ++i) images_[i] = createRadioBitmap(combos[i][0], combos[i][1], combos[i][2]);
}

wxBitmap wxSpecialRadioButton::createRadioBitmap(bool checked, bool hovered, bool enabled) {
  const int w = std::max(1, size_.x), h = std::max(1, size_.y);
  // One pixel more than double, so that (h, h) has exactly h rows above and below it. The circle
  // sits in the leftmost square of the control, whatever its width.
  wxImage image(2 * w + 1, 2 * h + 1, false);
  const wxColour fill = normalFill_.IsOk() ? normalFill_ : *wxWHITE;
  image.SetRGB(wxRect(0, 0, image.GetWidth(), image.GetHeight()), fill.Red(), fill.Green(), fill.Blue());
  auto c = [&](const wxColour& colour) { return enabled ? colour : fade(colour); };
  const int cx = h, cy = h;
  if (hovered && enabled) fillDisc(image, cx, cy, 2 * padR_, pad_);
  if (!checked) {
    fillDisc(image, cx, cy, 2 * ringR_ + 1, c(normalText_));
    fillDisc(image, cx, cy, 2 * ringR_ - 1, c(fill));
  } else {
    fillDisc(image, cx, cy, 2 * ringR_, c(activeFill_));
    fillDisc(image, cx, cy, 2 * dotR_, c(dot_));
  }
  Resampler resampler;
  wxImage reduced;
  reduceImage(resampler, reduced, image, w, h);
  return wxBitmap(reduced);
}

void wxSpecialRadioButton::drawControl(wxDC& dc) {
  const int base = GetValue() ? 3 : 0;
  const wxBitmap& b = !enabled_ ? images_[base + 2] : images_[base + (hovered_ ? 1 : 0)];
  if (!b.IsOk()) return;
  dc.DrawBitmap(b, 0, 0, false);
  dc.SetFont(font_);
  wxColour text = GetValue() ? activeText_ : normalText_;
  dc.SetTextForeground(enabled_ ? text : fade(text));
  wxCoord tw = 0, th = 0;
  dc.GetTextExtent(label_.label, &tw, &th);
  // The circle's square is as wide as the control is high, so the label starts just past size_.y.
  dc.DrawText(label_.label, size_.y + int(2 * uiScale), (size_.y - th) / 2);
}

// Changes this button only. Clearing the others of a group is left to the caller.
void wxSpecialRadioButton::SetValue(bool value) {
  const int v = value ? 1 : 0;
  if (v == value_) return;
  value_ = v;
  Refresh(true);
  Update();
}

void wxSpecialRadioButton::onClick(int id) {
  // A click on a selected button does nothing. Otherwise only the event is queued, and the handler
  // has to call SetValue.
  if (GetValue()) return;
  queueCommand(wxEVT_RADIOBUTTON, id);
}

// ---- static text ----

wxCustomStaticText::wxCustomStaticText(wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size,
                                       long style, uint32_t disabledColour)
    : wxStaticText(parent, id, label, pos, size, style, "staticText"), disabled_(opaqueColour(disabledColour)) {}

void wxCustomStaticText::DoEnable(bool enable) {
  // Needed because a second disable would save the grey as the normal colour and lose the real
  // one. A colour set while the text is disabled is replaced by saved_ when it is enabled again.
  if (enable == enabled_) return;
  enabled_ = enable;
  if (!enable) {
    saved_ = GetForegroundColour();
    SetForegroundColour(disabled_);
  } else {
    SetForegroundColour(saved_);
  }
  Refresh();
}

wxStaticText* createStaticText(bool custom, wxWindow* parent, int id, const wxString& label, wxPoint pos, wxSize size,
                               long style, uint32_t disabledColour) {
  // A plain static text ignores disabledColour. Either way the parent window owns the result and
  // deletes it.
  if (!custom) return new wxStaticText(parent, id, label, pos, size, style, "staticText");
  return new wxCustomStaticText(parent, id, label, pos, size, style, disabledColour);
}

// ---- radio button with its own label ----

wxCustomRadioButton::wxCustomRadioButton(wxWindow* owner, wxWindow* parent, int id, const wxString& label, wxPoint pos,
                                         wxSize size, long style, const wxColour& labelColour,
                                         uint32_t disabledLabelColour)
    : owner_(owner) {
  // Created without a label and in its default size, so that GetSize below measures the bare
  // button. The text is a separate window, which can have its own colours.
  wxRadioButton::Create(parent, id, wxString(), pos, wxDefaultSize, style, wxDefaultValidator, "radioButton");
  wxCoord tw = 0, th = 0;
  {
    wxClientDC dc(parent);
    dc.SetFont(parent->GetFont());
    dc.GetTextExtent(label, &tw, &th);
  }
  const wxSize b = GetSize();
  // A negative width or height means automatic. With a button 20 wide and a text of 50 at scale 1,
  // the width is 20 + 50 + 6 = 76 and the label starts at 23.
  const int width = size.x >= 0 ? size.x : b.x + tw + 2 * int(3 * uiScale);
  const int height = size.y >= 0 ? size.y : b.y;
  offset_ = wxPoint(b.x + int(3 * uiScale), 0);
  // The label is a child of parent and so a sibling of this button. Enabling, showing, moving and
  // destroying it must therefore be passed on by hand in the methods below.
  label_ = createStaticText(true, parent, id, label, GetPosition() + offset_, wxDefaultSize, 0, disabledLabelColour);
  if (labelColour.IsOk()) label_->SetForegroundColour(labelColour);
  wxRadioButton::DoSetSize(pos.x, pos.y, width, height, wxSIZE_AUTO);
  label_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
    // Disabling the label only changes its colour, so a click may still arrive here.
    if (!IsEnabled()) return;
    // SetValue sends no event in wxWidgets, so the one a real click would cause is queued
    // explicitly.
    wxRadioButton::SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, GetId());
    event.SetEventObject(this);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    if (owner_) owner_->GetEventHandler()->AddPendingEvent(event);
  }, id);
}

wxCustomRadioButton::~wxCustomRadioButton() {
  // The label would otherwise stay in the parent after the button is gone.
  if (label_) label_->Destroy();
}

bool wxCustomRadioButton::Enable(bool enable) {
  if (label_) label_->Enable(enable);
  return wxRadioButton::Enable(enable);
}

bool wxCustomRadioButton::Show(bool show) {
  if (label_) label_->Show(show);
  return wxRadioButton::Show(show);
}

void wxCustomRadioButton::setLabelToolTip(const wxString& text) {
  if (label_) label_->SetToolTip(text);
  SetToolTip(text);
}

void wxCustomRadioButton::DoSetSize(int x, int y, int width, int height, int flags) {
  // A resize can arrive before the constructor has made the label, hence the test. Afterwards the
  // label keeps its own size and only follows the button's position.
  wxSize labelSize = label_ ? label_->GetSize() : wxSize();
  wxRadioButton::DoSetSize(x, y, width, height, flags);
  if (label_) {
    const wxPoint at = GetPosition() + offset_;
    label_->SetSize(at.x, at.y, labelSize.x, labelSize.y, flags);
  }
}

// ---- HTML view ----

wxCustomHtmlWindow::wxCustomHtmlWindow(wxWindow* parent, int id, wxPoint pos, wxSize size, long style,
                                       const wxString& name)
    : wxHtmlWindow(parent, id, pos, size, style, name) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // onPaint covers the whole dirty area from a buffer, so erasing first would only flicker.
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  Bind(wxEVT_PAINT, &wxCustomHtmlWindow::onPaint, this, id);
  Bind(wxEVT_SIZE, &wxCustomHtmlWindow::onSize, this, id);
}

// The window owns the buffer, which is null until the first paint. Deleting null does nothing.
wxCustomHtmlWindow::~wxCustomHtmlWindow() { delete backBuffer_; }

// Optional hook for refused links. While it is null they are ignored silently.
void (*wxCustomHtmlWindow::linkLog)(const char* line) = nullptr;

bool wxCustomHtmlWindow::isWebAddress(const wxString& href) {
  wxString h = href.Lower();
  return h.StartsWith("http://") || h.StartsWith("https://");
}

void wxCustomHtmlWindow::OnLinkClicked(const wxHtmlLinkInfo& link) {
  const wxString href = link.GetHref();
  char text[1560];
  toUtf8(href, text, sizeof text);
  // The "open" verb would also start programs and local files, so only web addresses get that far.
  if (isWebAddress(href)) {
    ZUtils::Utf8ToWideText wide(text);
    win::ShellExecuteW(nullptr, u"open", reinterpret_cast<const win::WCHAR*>(wide.wide()), nullptr, nullptr,
                       win::SW_SHOWNORMAL);
    return;
  }
  if (linkLog) {
    // Large enough for the fixed words, 58 characters, plus the longest text the buffer above can
    // hold, so nothing is cut.
    char line[1700];
    std::snprintf(line, sizeof line, "WARNING: A link that is not a web address was not opened: %s", text);
    linkLog(line);
  }
}

void wxCustomHtmlWindow::onSize(wxSizeEvent& event) {
  // The buffer has the size of the old window. Dropping it makes the next paint create one that
  // fits.
  delete backBuffer_;
  backBuffer_ = nullptr;
  // wxHtmlWindow must still see the event to lay out the page for the new width.
  event.Skip();
}

void wxCustomHtmlWindow::onPaint(wxPaintEvent&) {
  // Created before any early return, because a paint event handled without a paint DC can leave
  // the area dirty and be sent again and again.
  wxPaintDC paint(this);
  if (!GetInternalRepresentation()) return;
  int vx = 0, vy = 0;
  GetViewStart(&vx, &vy);
  const wxRect box = GetUpdateRegion().GetBox();
  int ww = 0, wh = 0;
  DoGetSize(&ww, &wh);
  if (ww <= 0 || wh <= 0) return;
  if (!backBuffer_) backBuffer_ = new wxBitmap(ww, wh);
  wxMemoryDC dc(*backBuffer_);
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  // Shifts the origin by the scroll position, so the page can be drawn in its own coordinates.
  PrepareDC(dc);
  dc.SetMapMode(wxMM_TEXT);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  wxHtmlRenderingInfo info;
  wxDefaultHtmlRenderingStyle style;
  info.SetSelection(m_selection);
  info.SetStyle(&style);
  // vy counts scroll steps, taken as 16 pixels each. With vy = 3 and a dirty box at y = 10 of
  // height 50, the rows 58 to 107 of the page are drawn.
  GetInternalRepresentation()->Draw(dc, 0, 0, vy * 16 + box.y, vy * 16 + box.y + box.height - 1, info);
  // Undoes the scroll shift, so the copy below takes the same window coordinates in source and
  // target.
  dc.SetDeviceOrigin(0, 0);
  paint.Blit(0, box.y, ww, box.height, &dc, 0, box.y);
}

// ---- splash ----

SplashScreen::SplashScreen(const wxBitmap& bitmap, wxSize size, long style) : bitmap_(bitmap) {
  wxFrame::Create(nullptr, wxID_ANY, wxString(), wxDefaultPosition, size, style, "frame");
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Centre(wxBOTH);
  // The bitmap is drawn unscaled from the top left corner, so the caller has to pass a size that
  // fits it. An invalid bitmap is skipped.
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxBufferedPaintDC dc(this, wxBUFFER_CLIENT_AREA);
    if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0, false);
  });
}

}  // namespace wxfe
