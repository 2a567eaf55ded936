/*
 * Runs the window that carries the current dialog page and turns toolkit events into steps of the
 * dialog flow. Clicks, accelerators, idle events and a one-second timer arrive here, reach the
 * dialog manager through gui_, and come back as refreshDialog calls. Button lookup, focus, access
 * keys and field checks share the page tables, so these must be filled before updateAccessKeys or
 * restoreFocus runs; stashPage moves them aside. Once destroying_ is set, idle handling does
 * nothing more. The application object binds its start event before it calls the host function.
 */
#include "frontends/wx/main_frame.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/statbmp.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "engine/installer.h"
#include "frontends/dialog_manager.h"
#include "frontends/wx/custom_controls.h"
#include "frontends/wx/dialog_fields.h"
#include "frontends/wx/image_loader.h"
#include "frontends/wx/wx_common.h"
#include "frontends/wx/wx_gui.h"
#include "system/zutils/error_code.h"

namespace wxfe {

namespace {
// Measured only for its height; the width is thrown away.
const char* const kSample = "The quick brown fox jumps over the lazy dog";
// The order matters: loadTaskIcons keeps it, so a position here is also the index into taskIcons_.
const char* const kTaskIconAliases[5] = {"icon_not_started", "icon_current", "icon_good_finish", "icon_bad_finish",
                                         "icon_inactive"};
}  // namespace

// Positions are scaled, then mirrored: hAlign 23 counts x from the right edge and vAlign 24 counts
// y from the bottom. At scale 1 on a panel 500 wide, x 100 with hAlign 23 becomes 400.
wxRect buttonRect(const ElementLayout& l, int panelWidth, int panelHeight, int labelWidth, int labelHeight, bool link) {
  const double s = uiScale;
  int x = int(l.x * s), y = int(l.y * s);
  if (l.hAlign == 23) x = panelWidth - x;
  if (l.vAlign == 24) y = panelHeight - y;
  const int margin = link ? 4 : 10;
  // A negative size stretches to that distance from the far edge: panel 500, x 30, w -20 gives 450
  // at scale 1. Zero fits the label: a label of 60 gives 70, or 64 for a link. The label is
  // already in pixels, so only its margin is scaled.
  int w = l.w < 0 ? panelWidth + int(l.w * s) - x : l.w == 0 ? labelWidth + int(margin * s) : int(l.w * s);
  int h = l.h < 0 ? panelHeight + int(l.h * s) - y : l.h == 0 ? labelHeight + int(margin * s) : int(l.h * s);
  return wxRect(x, y, w, h);
}

MainFrame::MainFrame(WxGUI* gui, const wxString& title, wxSize size, long style)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, size, style, "frame"), gui_(gui), installer_(gui->installer()) {
  Centre(wxBOTH);
  const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  SetFont(font);
  panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  panel_->SetFont(font);
  bindDragHandlers(panel_);
  {
    wxClientDC dc(panel_);
    dc.SetFont(panel_->GetFont());
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(kSample, &w, &h);
    lineHeight = h;
  }
  std::string icon;
  // The icon is optional: without bytes, or with bytes that don't decode, the frame keeps the
  // default one.
  if (aliasBytes("AppIcon", icon)) {
    wxImage image = decodeImageBytes(icon.data(), int64_t(icon.size()));
    if (image.IsOk()) {
      appIcon_.CopyFromBitmap(wxBitmap(image));
      SetIcon(appIcon_);
    }
  }
  loadTaskIcons();
  if (installer_ && installer_->hasColourTheme()) {
    // Theme colours that are not set leave the panel's own colours in place.
    if (colourSet(installer_->getThemeColour(0))) panel_->SetBackgroundColour(opaqueColour(installer_->getThemeColour(0)));
    if (colourSet(installer_->getThemeColour(10))) panel_->SetForegroundColour(opaqueColour(installer_->getThemeColour(10)));
  }
  Bind(wxEVT_MENU, &MainFrame::onShowRequest, this, kShowRequestId);
  heartbeat_.SetOwner(this, kHeartbeatId);
  heartbeat_.Start(1000, false);
  Bind(wxEVT_TIMER, &MainFrame::onHeartbeat, this, kHeartbeatId);
  Bind(wxEVT_ACTIVATE, &MainFrame::onActivate, this);
  Bind(wxEVT_IDLE, &MainFrame::onIdle, this);
  // The same id is bound twice because a button sends wxEVT_BUTTON, while an accelerator arrives
  // as wxEVT_MENU.
  Bind(wxEVT_BUTTON, &MainFrame::onButton, this, kEnterId);
  Bind(wxEVT_MENU, &MainFrame::onButton, this, kEnterId);
  Bind(wxEVT_MENU, &MainFrame::onAltKey, this, kAltId);
  Bind(wxEVT_CLOSE_WINDOW, &MainFrame::onClose, this);
  if (installer_ && installer_->hasColourTheme()) {
    // Makes Enter work in a themed window before any page has access keys. updateAccessKeys later
    // replaces this whole table.
    wxAcceleratorEntry enter(wxACCEL_NORMAL, WXK_RETURN, kEnterId);
    SetAcceleratorTable(wxAcceleratorTable(1, &enter));
  }
  // Navigation events don't climb to the parent window, so the frame and the panel each need their
  // own binding.
  Bind(wxEVT_NAVIGATION_KEY, &MainFrame::onNavigationKey, this);
  panel_->Bind(wxEVT_NAVIGATION_KEY, &MainFrame::onNavigationKey, this);
  bindDragHandlers(this);
  // The second build applies progress, status and details at once.
  if (!installer_ || !installer_->secondDialect()) {
    Bind(wxEVT_TEXT, &MainFrame::onProgressValue, this, kProgressValueId);
    Bind(wxEVT_TEXT, &MainFrame::onDetailsFlush, this, kDetailsFlushId);
    Bind(wxEVT_TEXT, &MainFrame::onStatusText, this, kStatusTextId);
  }
  SetDoubleBuffered(true);
}

// The timer stops before the tables go. The frame owns the fields, both the live ones and the
// stashed ones; stashPage swaps the pointers instead of copying them, so no field is deleted twice
// through it. The controls are child windows, which the toolkit destroys with their parent.
MainFrame::~MainFrame() {
  heartbeat_.Stop();
  for (DialogField* f : mainFields) delete f;
  for (DialogField* f : subFields) delete f;
  for (DialogField* f : savedTables.mainFields) delete f;
  for (DialogField* f : savedTables.subFields) delete f;
  if (gui_) gui_->frameDestroyed();
}

// Copies the bytes, so the caller doesn't depend on the installer's own buffer. Uninstall mode
// reads the file at the alias's destination instead of the payload. Absent and empty data both
// give false.
bool MainFrame::aliasBytes(const char* alias, std::string& bytes) {
  if (!installer_) return false;
  if (installer_->isUninstallMode()) {
    char path[1560] = {};
    if (installer_->getAliasDestination(alias, path, sizeof path) != 0 || !path[0]) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes.empty();
  }
  ZUtils::ErrorCode error;
  AliasData data;
  installer_->GetAliasData(error, alias, data);
  if (error || !data.data || data.size <= 0) return false;
  bytes.assign(data.data, size_t(data.size));
  return true;
}

// All or nothing: the icons are collected in a local list and moved over at the end. One missing
// alias leaves taskIcons_ empty, and taskIcons() then returns null.
void MainFrame::loadTaskIcons() {
  taskIcons_.clear();
  std::vector<wxImage> icons;
  for (const char* alias : kTaskIconAliases) {
    std::string bytes;
    if (!aliasBytes(alias, bytes)) return;  // "No icon data": the list has no images
    // A picture that doesn't decode is still added, as an empty image, so the later indexes keep
    // matching kTaskIconAliases.
    icons.push_back(decodeImageBytes(bytes.data(), int64_t(bytes.size())));
  }
  taskIcons_ = std::move(icons);
}

// Falls back in three steps: the panel's real size, the last size seen, then the size the
// installer gives for the current dialog. This lets createButton place controls while the panel
// still measures 0 x 0. The remembered size is static, so it is shared by all frames.
void MainFrame::getClientSize(int& width, int& height) {
  static int lastWidth = 0, lastHeight = 0;
  panel_->GetClientSize(&width, &height);
  if (width > 0 || height > 0) {
    lastWidth = width, lastHeight = height;
    return;
  }
  if (lastWidth > 0 || lastHeight > 0) {
    width = lastWidth, height = lastHeight;
    return;
  }
  // Dialog 0 stands in when there is no flow yet or its position is negative.
  int dialog = gui_ && gui_->flow() ? gui_->flow()->position().dialog : 0;
  if (dialog < 0) dialog = 0;
  width = installer_ ? installer_->getDialogWidth(dialog) : 0;
  height = installer_ ? installer_->getDialogHeight(dialog) : 0;
  // The configured size is remembered as well, so later calls reuse it until the panel reports a
  // real one.
  lastWidth = width, lastHeight = height;
}

// Fills the caller's entry from the description, works out font and rectangle, then creates the
// control and binds its click to onButton. The installer's settings and theme decide the control's
// class. The entry returned is the one passed in, and nextId moves on by one.
ButtonEntry& MainFrame::createButton(ButtonEntry& entry, const ButtonDesc& desc, int& nextId) {
  entry.label = desc.caption;
  entry.condition = desc.condition;
  entry.enableCondition = desc.enableCondition;
  entry.action = desc.action;
  entry.dialogShift = desc.dialogShift;
  entry.flags = desc.buttonFlags;
  entry.hAlign = desc.layout.hAlign;
  entry.vAlign = desc.layout.vAlign;
  const DialogStyleSettings* ui = installer_ ? installer_->getUIConfiguration() : nullptr;
  const bool newDialogButtons = ui && ui->dialogButtonsVersion == 1;
  const bool newLinkButtons = ui && ui->linkButtonsVersion == 1;
  const bool link = desc.buttonFlags & ButtonDesc::kLinkStyle;
  const bool themed = installer_ && installer_->hasColourTheme();
  int size = desc.layout.fontSize, weight = desc.layout.fontWeight;
  long styleBits = 0;
  if (!link && newDialogButtons) {
    if (!(desc.buttonFlags & ButtonDesc::kDefault)) styleBits |= 1;
    // Size -1 and weight 0 mean "not given" here: new dialog buttons then get 16 and 3, new link
    // buttons 15 and 3. Older styles pass the values on to makeFont unchanged.
    if (size == -1) size = 16;
    if (weight == 0) weight = 3;
  } else if (link && newLinkButtons) {
    if (size == -1) size = 15;
    if (weight == 0) weight = 3;
  }
  const wxFont font = makeFont(size, weight, panel_);
  int pw = 0, ph = 0;
  getClientSize(pw, ph);
  wxCoord lw = 0, lh = 0;
  const wxString label = fromUtf8(desc.caption);
  // The label is measured only when a size depends on it; otherwise lw and lh stay 0 and
  // buttonRect doesn't read them. The measurement uses the button's own font and the parsed label,
  // not the raw caption.
  if (desc.layout.w == 0 || desc.layout.h == 0) {
    wxClientDC dc(panel_);
    dc.SetFont(font);
    dc.GetTextExtent(parseLabel(label).label, &lw, &lh);
  }
  const wxRect r = buttonRect(desc.layout, pw, ph, lw, lh, link);
  entry.x = r.x, entry.y = r.y, entry.w = r.width, entry.h = r.height;
  entry.id = nextId++;
  const uint32_t* c = desc.layout.colours;  // background, text, active background, active text
  auto pair = [](uint32_t fill, uint32_t text) { return ColourPair(std::make_pair(fill, text)); };
  wxWindow* control = nullptr;
  // The first match wins: link, title bar button, themed button, then the toolkit's plain button.
  // Among the title bar bits 2 goes before 4, and 4 before 8, so flags 6 make an exit button.
  if (link) {
    if (newLinkButtons)
      control = new wxSpecialLinkButton(panel_, entry.id, label, r.GetPosition(), r.GetSize(), pair(c[0], c[1]),
                                        pair(c[2], c[3]), wxTAB_TRAVERSAL, 0, &font);
    else
      control = new wxLinkStyledButton(panel_, entry.id, label, r.GetPosition(), r.GetSize(), pair(c[0], c[1]),
                                       pair(c[2], c[3]), wxTAB_TRAVERSAL, &font);
  } else if (desc.layout.styleFlags & (2 | 4 | 8)) {
    TitleBarButtonBase* b;
    const ColourPair normal = pair(c[0], c[1]), active = pair(c[2], c[3]);
    if (desc.layout.styleFlags & 2)
      b = new wxExitButton(panel_, entry.id, label, r.GetPosition(), r.GetSize(), normal, active, 0, 0, nullptr);
    else if (desc.layout.styleFlags & 4)
      b = new wxIconizeButton(panel_, entry.id, label, r.GetPosition(), r.GetSize(), normal, active, 0, 0, nullptr);
    else
      b = new wxBackButton(panel_, entry.id, label, r.GetPosition(), r.GetSize(), normal, active, 0, 0, nullptr);
    b->createStateBitmaps();
    control = b;
  } else if (themed) {
    if (newDialogButtons) {
      auto* b = new wxSpecialDialogButton(panel_, entry.id, label, r.GetPosition(), r.GetSize(), pair(c[0], c[1]),
                                          pair(c[2], c[3]), 0, int(styleBits), &font);
      b->createStateBitmaps();
      control = b;
    } else {
      // The normal text colour given here is theme colour 11, not the description's; the
      // description's own colour, if set, is applied further down.
      control = new wxDialogButton(panel_, entry.id, label, r.GetPosition(), r.GetSize(),
                                   pair(c[0], installer_->getThemeColour(11)), pair(c[2], c[3]), 0, int(styleBits),
                                   &font);
    }
  } else {
    control = new wxButton(panel_, entry.id, label, r.GetPosition(), r.GetSize(), 0, wxDefaultValidator, "button");
  }
  entry.control = control;
  Bind(wxEVT_BUTTON, &MainFrame::onButton, this, entry.id);
  if (themed) {
    if (colourSet(c[1])) control->SetForegroundColour(opaqueColour(c[1]));
    if (colourSet(c[0])) control->SetBackgroundColour(opaqueColour(c[0]));
  }
  // Starts out disabled. Enter and access keys can't press it either, because onButton checks
  // IsEnabled.
  if (desc.buttonFlags & ButtonDesc::kDisableable) control->Enable(false);
  return entry;
}

// Rebuilds the accelerator table from the captions in both button tables. The character after the
// first ampersand becomes the key, so "&Next" answers to Alt+N; an ampersand at the very end is
// ignored. With no key found the earlier table stays installed, except in the second build.
void MainFrame::updateAccessKeys() {
  // One slot for each button and two for Enter and Alt: three main and one sub button give six
  // slots, with Enter in slot 4 and Alt in slot 5.
  std::vector<wxAcceleratorEntry> entries(mainButtons.size() + subButtons.size() + 2);
  bool found = false;
  size_t at = 0;
  for (auto* table : {&mainButtons, &subButtons})
    for (ButtonEntry& b : *table) {
      const size_t amp = b.label.find('&');
      if (amp != std::string::npos && amp + 1 < b.label.size()) {
        entries[at].Set(wxACCEL_ALT, int(static_cast<unsigned char>(b.label[amp + 1])), b.id);
        // The accelerator sends a menu event with the button's id, so onButton handles it like a
        // click.
        Bind(wxEVT_MENU, &MainFrame::onButton, this, b.id);
        found = true;
      }
      // Moves on for buttons without a key as well, which keeps the last two slots free.
      ++at;
    }
  // The second build installs Enter and Alt also on a page without access keys.
  if (!found && !(installer_ && installer_->secondDialect())) return;
  entries[entries.size() - 2].Set(wxACCEL_NORMAL, WXK_RETURN, kEnterId);
  entries[entries.size() - 1].Set(wxACCEL_ALT, WXK_ALT, kAltId);
  // Unused slots stay zero; the toolkit skips entries without a key.
  std::vector<wxAcceleratorEntry> used;
  for (const wxAcceleratorEntry& e : entries)
    if (e.GetKeyCode() != 0) used.push_back(e);
  SetAcceleratorTable(wxAcceleratorTable(int(used.size()), used.data()));
}

// The pointer leads into a vector and is valid only until that table changes. Stashed buttons and
// exitButtons are not searched.
ButtonEntry* MainFrame::findButton(int id) {
  for (ButtonEntry& b : mainButtons)
    if (b.id == id) return &b;
  for (ButtonEntry& b : subButtons)
    if (b.id == id) return &b;
  return nullptr;
}

// Unless forced, does nothing while the window is inactive, so it doesn't pull the focus from
// another program. The remembered focusWindow comes first, then default buttons, then any button
// that is shown and enabled, with the main table before the sub table each time.
void MainFrame::restoreFocus(bool force) {
  if (!force && !IsActive()) return;
  if (focusWindow && focusWindow->IsShown() && focusWindow->IsEnabled()) {
    focusWindow->SetFocus();
    return;
  }
  bool given = false;
  auto tryTable = [&](std::vector<ButtonEntry>& table, bool defaultsOnly) {
    for (ButtonEntry& b : table) {
      if (!b.control) continue;
      const bool isDefault = b.flags & ButtonDesc::kDefault;
      if (defaultsOnly && !isDefault) continue;
      // Recorded even if the button can't take the focus now, because Enter and onAltKey look up
      // the default button by this id.
      if (isDefault) defaultButtonId = b.id;
      if (!given && b.control->IsShown() && b.control->IsEnabled()) {
        b.control->SetFocus();
        given = true;
      }
      if (given) return;
    }
  };
  tryTable(mainButtons, true);
  if (!given) tryTable(subButtons, true);
  if (!given) tryTable(mainButtons, false);
  if (!given) tryTable(subButtons, false);
}

// Returns true when a field is invalid, not when all are fine. There is no early exit, since each
// field with a validation variable must get its "1" or "0".
bool MainFrame::checkFields(std::vector<DialogField*>& fields) {
  bool invalid = false;
  for (DialogField* f : fields) {
    const bool valid = f->isValid();
    if (f->desc().validationVariable[0] && installer_ && installer_->getVariableManager())
      installer_->getVariableManager()->setVariable(f->desc().validationVariable, valid ? "1" : "0");
    if (!valid) invalid = true;
  }
  return invalid;
}

int MainFrame::pageInputState() {
  // Both calls come before the test; joined in one condition, an invalid main field would skip the
  // sub fields and leave their variables stale.
  const bool a = checkFields(mainFields);
  const bool b = checkFields(subFields);
  if (a || b) return 4;
  const int s = installer_ ? installer_->getInstallerState() : 0;
  // 4 is the answer for invalid input, so an installer state of 4 is reported as 0 to keep the two
  // apart.
  return s == 4 ? 0 : s;
}

// An invalid bitmap creates no control and leaves entry.window as it was. The control takes the
// bitmap's size, not the box's.
void MainFrame::createImageControl(StaticElementEntry& entry) {
  if (!entry.bitmap.IsOk()) return;
  int x = entry.x, y = entry.y;
  const int bw = entry.bitmap.GetWidth(), bh = entry.bitmap.GetHeight();
  // Alignment applies only if the picture is smaller than its box in both directions. For a box at
  // x 10, 100 wide, and a picture 40 wide, hAlign 22 gives 40 and hAlign 23 gives 69.
  if (x >= 0 && y >= 0 && bw < entry.w && bh < entry.h) {
    if (entry.hAlign == 22) x += (entry.w - bw) / 2;
    if (entry.hAlign == 23) x += entry.w - bw - 1;
    if (entry.vAlign == 22) y += (entry.h - bh) / 2;
    if (entry.vAlign == 24) y += entry.h - bh - 1;
  }
  auto* control = new wxStaticBitmap(panel_, entry.id, entry.bitmap, wxPoint(x, y), wxSize(bw, bh), 0, "staticBitmap");
  entry.window = control;
  bindDragHandlers(control);
}

// Moves the page's tables into savedTables and hides its controls without destroying them, so the
// page still exists. Call it with savedTables empty: old contents would be swapped into the live
// tables, and the clears drop field pointers without deleting the fields.
void MainFrame::stashPage() {
  savedTables.mainFields.swap(mainFields);
  savedTables.subFields.swap(subFields);
  savedTables.fieldControls.swap(fieldControls);
  savedTables.mainElements.swap(mainElements);
  savedTables.subElements.swap(subElements);
  savedTables.mainButtons.swap(mainButtons);
  savedTables.subButtons.swap(subButtons);
  mainFields.clear(), subFields.clear(), fieldControls.clear(), mainElements.clear(), subElements.clear();
  mainButtons.clear(), subButtons.clear();
  for (DialogField* f : savedTables.mainFields) f->setShown(false);
  for (DialogField* f : savedTables.subFields) f->setShown(false);
  for (auto* t : {&savedTables.mainElements, &savedTables.subElements})
    for (StaticElementEntry& e : *t)
      if (e.window) e.window->Hide();
  for (auto* t : {&savedTables.mainButtons, &savedTables.subButtons})
    for (ButtonEntry& b : *t)
      if (b.control) b.control->Hide();
}

// Mouse events don't pass from a child to its parent, so each window that should drag the frame
// needs these bindings itself.
void MainFrame::bindDragHandlers(wxWindow* window) {
  window->Bind(wxEVT_LEFT_DOWN, &MainFrame::onDragStart, this);
  window->Bind(wxEVT_LEFT_UP, &MainFrame::onDragEnd, this);
  window->Bind(wxEVT_MOTION, &MainFrame::onDragMove, this);
}

void MainFrame::onDragStart(wxMouseEvent& event) {
  wxWindow* w = dynamic_cast<wxWindow*>(event.GetEventObject());
  // Capturing the mouse keeps motion events coming when the pointer leaves the window; the check
  // avoids capturing twice.
  if (w && !w->HasCapture()) w->CaptureMouse();
  // Both points are in screen coordinates. With the pointer at 500,300 and the frame at 420,260
  // the offset is 80,40; a move to 510,300 then puts the frame at 430,260.
  dragOffset_ = wxGetMousePosition() - GetPosition();
  dragging_ = true;
  event.Skip();
}

void MainFrame::onDragEnd(wxMouseEvent& event) {
  wxWindow* w = dynamic_cast<wxWindow*>(event.GetEventObject());
  if (w && w->HasCapture() && dragging_) w->ReleaseMouse();
  dragging_ = false;
  event.Skip();
}

void MainFrame::onDragMove(wxMouseEvent& event) {
  if (event.Dragging() && event.LeftIsDown() && dragging_) Move(wxGetMousePosition() - dragOffset_);
  event.Skip();
}

// Forced, because the window may not count as active yet right after Show.
void MainFrame::onShowRequest(wxCommandEvent&) {
  Show(true);
  SetFocus();
  restoreFocus(true);
}

// Idle events come only after other events, so the timer runs the same check and a quiet window
// still notices the end of the flow. Destroying a top-level window is deferred, which keeps the
// members usable after onIdle.
void MainFrame::onHeartbeat(wxTimerEvent&) {
  wxIdleEvent idle;
  onIdle(idle);
  if (!installer_ || installer_->getInstallerState() != 1) {
    if (gui_) gui_->processEvents();
  }
}

void MainFrame::onIdle(wxIdleEvent&) {
  if (!installer_ || destroying_) return;
  frontends::DialogManager* flow = gui_ ? gui_->flow() : nullptr;
  if (flow && (flow->exitRequested() || flow->sequenceEnded())) {
    // Set before Destroy, so that idle and timer events arriving before the deletion don't start
    // it again.
    destroying_ = true;
    if (flow->sequenceEnded() && gui_) gui_->reportFailedRun(false);
    Destroy();
    return;
  }
  // Idle events can come in quick bursts; this limits the refresh to one a second. The clock
  // starts with the first call that gets here, so the first refresh comes at least a second later.
  static auto last = std::chrono::steady_clock::now();
  auto now = std::chrono::steady_clock::now();
  if (now - last >= std::chrono::milliseconds(1000) && flow && gui_) {
    last = now;
    gui_->refreshDialog(flow->position().dialog, flow->position().sub, 1, false);
  }
}

void MainFrame::onActivate(wxActivateEvent& event) {
  if (event.GetActive()) {
    panel_->SetFocus();
    Refresh();
    Update();
  }
  event.Skip();
}

void MainFrame::onClose(wxCloseEvent& event) {
  // A close that can't be refused skips the question and goes straight to destruction.
  if (!event.CanVeto()) {
    destroying_ = true;
    Destroy();
    return;
  }
  frontends::DialogManager* flow = gui_ ? gui_->flow() : nullptr;
  // True from requestCancel means the close goes ahead: the flow is told to exit and the frame
  // goes. Otherwise the veto keeps the window open. Without a flow the position is given as -1,
  // -1.
  if (gui_ && gui_->requestCancel(flow ? flow->position().dialog : -1, flow ? flow->position().sub : -1)) {
    if (flow) flow->requestExit();
    destroying_ = true;
    Destroy();
  } else {
    event.Veto();
  }
}

void MainFrame::onNavigationKey(wxNavigationKeyEvent& event) {
  // Kept for onFocusNext, which passes the focus on in the same direction.
  navigateForward = event.GetDirection();
  event.Skip();
}

// Handles clicks, Enter and access keys alike. Enter stands for the default button, and access
// keys carry the button's own id.
void MainFrame::onButton(wxCommandEvent& event) {
  if (!installer_) return;
  int id = event.GetId();
  if (id == kEnterId) {
    // Inside a text entry, Enter moves to the next control instead of pressing the default button.
    if (textEntryFocused) {
      wxWindow* focused = wxWindow::FindFocus();
      if (focused && focused->GetParent()) focused->GetParent()->Navigate(wxNavigationKeyEvent::IsForward);
      return;
    }
    id = defaultButtonId;
  }
  ButtonEntry* entry = findButton(id);
  // Accelerators don't go through the control, so its enabled state has to be checked here.
  if (!entry || !entry->control || !entry->control->IsEnabled()) return;
  frontends::DialogManager* flow = gui_ ? gui_->flow() : nullptr;
  if (!flow) return;
  // Copied out because the entry may be gone once the action has run; nothing below the action
  // reads it again.
  const int shift = entry->dialogShift;
  const int flags = entry->flags;
  if (flags & ButtonDesc::kHasAction) {
    const std::string action = entry->action;
    flow->performButtonAction(action.c_str());
    if (!(flags & ButtonDesc::kNavigates)) {
      // The action may have held a modal box open while the run moved to another
      // page: the button is looked up again by its id, and is gone with its page.
      ButtonEntry* after = findButton(id);
      focusWindow = after ? after->control : nullptr;
      gui_->refreshDialog(flow->position().dialog, flow->position().sub, 31, true);
      restoreFocus(false);
    }
  }
  // Comes after the action, so a button with both flags acts first and then changes the page.
  if (flags & ButtonDesc::kNavigates) flow->shiftDialog(shift);
}

void MainFrame::onAltKey(wxCommandEvent&) {
  // Each press of Alt flips the state. Only the default button is told, by a key event that
  // carries the new state in its Alt flag.
  showAccessKeys = !showAccessKeys;
  if (ButtonEntry* b = findButton(defaultButtonId)) {
    if (!b->control) return;
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.SetAltDown(showAccessKeys);
    key.SetEventObject(b->control);
    // Queued for later handling; the toolkit keeps its own copy, so the local event may go out of
    // scope.
    b->control->GetEventHandler()->AddPendingEvent(key);
  }
}

void MainFrame::onFocusNext(wxFocusEvent& event) {
  wxWindow* focused = dynamic_cast<wxWindow*>(event.GetEventObject());
  if (focused && focused->GetParent())
    focused->GetParent()->Navigate(navigateForward ? wxNavigationKeyEvent::IsForward : wxNavigationKeyEvent::IsBackward);
}

void MainFrame::onProgressValue(wxCommandEvent&) {
  // Reads the value when the event is handled, so several queued notifications all show the latest
  // progress.
  if (gui_ && gui_->progressBar()) gui_->progressBar()->SetValue(gui_->latestProgress());
}

void MainFrame::onDetailsFlush(wxCommandEvent&) {
  if (!gui_) return;
  std::string text = gui_->takeDetails();
  if (gui_->detailsText() && !text.empty()) gui_->detailsText()->AppendText(fromUtf8(text.c_str()));
}

void MainFrame::onStatusText(wxCommandEvent& event) {
  // Unlike progress and details, the status text travels in the event itself.
  if (gui_ && gui_->statusLabel()) gui_->statusLabel()->SetLabel(event.GetString());
}

void MainFrame::onFieldControlCommand(wxCommandEvent& event) {
  for (FieldControl& c : fieldControls)
    if (c.id == event.GetId()) {
      // Returns straight after the call, so the loop doesn't touch fieldControls again if the
      // handler has changed it.
      c.field->onControlEvent(c.id);
      return;
    }
}

// ---- application ----

bool InstallerApp::OnInit() {
  // Bound before the host function is called below, so a start event posted from there finds its
  // handler.
  Bind(wxEVT_TEXT, [](wxCommandEvent&) {
    if (!theDialogManager) return;
    ZUtils::ErrorCode result;
    theDialogManager->runUI(result);
  }, frontends::kEventInitialised);
  // The second build's steps never run on workers, and its scale is measured here.
  const bool second = theGui && theGui->secondDialect();
  if (!second)
    Bind(wxEVT_TEXT, [](wxCommandEvent&) {
      if (theDialogManager) theDialogManager->onStepFinished();
    }, frontends::kEventStepFinished);
  if (!theGui || !theGui->hostFunction()) return false;
  if (second) theGui->measureUiScale();
  // The host function reports success as 0. A false result from OnInit ends the application before
  // its event loop starts.
  return theGui->hostFunction()(theGui->hostData()) == 0;
}

wxAppConsole* createInstallerApp() { return new InstallerApp; }

}  // namespace wxfe
