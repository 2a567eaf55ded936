/*
 * Drives the installer's windows: it measures the display scale, creates one main frame and fills
 * its tables of buttons, static elements and fields from the install description. runMain
 * publishes the globals and enters the toolkit's loop, run creates and shows the frame, and
 * showDialog or showSubDialog then rebuild the tables page by page. The installer state read and
 * written along the way decides whether buttons are enabled. Progress, status and detail text go
 * straight to the controls in the second dialect, while otherwise they are queued as events to the
 * frame.
 */
#include "frontends/wx/wx_gui.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>

#include <cstring>

#include "engine/installer.h"
#include "engine/variable_manager.h"
#include "frontends/dialog_manager.h"
#include "frontends/wx/custom_controls.h"
#include "frontends/wx/dialog_fields.h"
#include "frontends/wx/image_helpers.h"
#include "frontends/wx/image_loader.h"
#include "frontends/wx/page_elements.h"
#include "frontends/wx/wx_common.h"
#include "system/zutils/paths.h"
#include "system/zutils/wide_text.h"
#include "win/shell_execute.h"

namespace wxfe {

WxGUI* theGui = nullptr;
// Set by runMain and not deleted here; flow() hands it out in the main dialect.
frontends::DialogManager* theDialogManager = nullptr;

namespace {

const char* const kSample = "The quick brown fox jumps over the lazy dog";
// Keeps the measurement to a single run, since both run() and showSplashScreen ask for it.
bool uiScaleMeasured = false;

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Names compare without regard to case, and the first match wins in the order main, sub, retained.
// The result points into a vector, so it is good only until that table changes.
StaticElementEntry* findElement(MainFrame* frame, const char* name) {
  for (auto* table : {&frame->mainElements, &frame->subElements, &frame->retainedElements})
    for (StaticElementEntry& e : *table)
      if (sameName(e.name, name)) return &e;
  return nullptr;
}

// The event is queued on the application object, so the caller returns before it is handled.
// Without an application object the request is dropped.
void postToApp(void*, int id) {
  if (!wxTheApp) return;
  wxCommandEvent event(wxEVT_TEXT, id);
  wxTheApp->AddPendingEvent(event);
}

}  // namespace

// Both widths are those of the sample sentence. In the main dialect a default width of 474 gives
// uiScale 2.0, and a pixel font width of 145 gives 290 / 145 = 2.0, so fontScale ends at 4.0. The
// second dialect leaves fontScale alone and does not go below 1.0: widths under 238 count as
// unscaled.
void applyUiScale(const UiScaleMeasure& m, ZUtils::Dialect dialect) {
  if (ZUtils::isSecondDialect(dialect)) {
    uiScale = m.defaultFontWidth < 238 ? 1.0 : m.defaultFontWidth * 0.004219409282700422;
    return;
  }
  if (m.pixelFontWidth > 0) fontScale = 290.0 / m.pixelFontWidth;
  uiScale = m.defaultFontWidth * 0.004219409282700422;
  // Needs the new uiScale, so it has to follow the line that sets it.
  fontScale *= uiScale;
}

WxGUI::WxGUI(int uninstall, int ignoreErrors)
    : GenericUI(uninstall, ignoreErrors), pumpWatch_(std::chrono::steady_clock::now()) {
  // The watch started in the constructor also means processEvents does not pump during the first
  // 65 milliseconds.
  detailsBuffer_.reserve(1024);
}

WxGUI::~WxGUI() {
  // run() and closeUI() delete the splash screen too; each sets the pointer to null, so whichever
  // comes later deletes nothing.
  delete splashScreen_;
  splashScreen_ = nullptr;
}

GenericUI* createWxGUI(int uninstall, int ignoreErrors) { return new WxGUI(uninstall, ignoreErrors); }

// The result can be null, and callers test it. In the second dialect installer() must already be
// set, because it is dereferenced here.
frontends::DialogManager* WxGUI::flow() const {
  // The second build's flow is the engine's.
  if (secondDialect()) return static_cast<frontends::DialogManager*>(installer()->dialogStepper());
  return static_cast<frontends::DialogManager*>(theDialogManager);
}

// An empty condition holds, and so does any condition while there is no installer or variable
// manager, so elements are shown by default.
bool WxGUI::conditionHolds(const std::string& condition) {
  if (condition.empty() || !installer() || !installer()->getVariableManager()) return true;
  return installer()->getVariableManager()->evaluateCondition(condition.c_str()) != 0;
}

void WxGUI::measureUiScale() {
  if (uiScaleMeasured) return;
  uiScaleMeasured = true;
  // Text can only be measured through a device context; one drawing into a bitmap works before any
  // window exists.
  wxBitmap bitmap(512, 512);
  wxMemoryDC dc(bitmap);
  // Relies on both factors still being 1.0, so that the font really is 16 pixels high when its
  // width is compared with 290.
  wxFont pixel = makeFont(16, 1, nullptr);
  dc.SetFont(pixel);
  wxCoord w1 = 0, h = 0;
  dc.GetTextExtent(kSample, &w1, &h);
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  wxCoord w2 = 0;
  dc.GetTextExtent(kSample, &w2, &h);
  applyUiScale({int(w1), int(w2)}, secondDialect() ? ZUtils::Dialect::kSecond : ZUtils::Dialect::kMain);
}

// System metrics that GTK answers with -1 count as 0.
static int metric(wxSystemMetric which) {
  const int v = wxSystemSettings::GetMetric(which);
  return v < 0 ? 0 : v;
}

// Sizes the frame from dialog 0, creates the exit confirmation controls and then starts the dialog
// flow. A dialog width of 500 at uiScale 1.5 with a border of 4 gives a frame 754 wide.
MainFrame* WxGUI::createMainFrame() {
  char title[400] = {};
  installer()->getTitle(title, sizeof title);
  const DialogStyleSettings* ui = installer()->getUIConfiguration();
  const bool frameless = ui && ui->frameless;
  const int border = metric(wxSYS_FRAMESIZE_X);
  const int w = int(installer()->getDialogWidth(0) * uiScale) + border;
  const int h = int(installer()->getDialogHeight(0) * uiScale) + metric(wxSYS_CAPTION_Y) + metric(wxSYS_FRAMESIZE_Y);
  // GTK sizes a window that cannot be resized to its children's request (1 x 1 here):
  // the resize flag keeps the size the page asks for, and adds no decoration.
  const long style = (frameless ? long(wxBORDER_NONE) : long(wxCAPTION | wxCLIP_CHILDREN)) | wxRESIZE_BORDER;
  // Assigned before the next steps, because createExitConfirmationControls gives up when frame_ is
  // null.
  frame_ = new MainFrame(this, fromUtf8(title), wxSize(w, h), style);
  ZUtils::ErrorCode ignored;
  // A description without an exit confirmation dialog is acceptable here, so the error is not
  // looked at.
  createExitConfirmationControls(ignored);
  if (flow()) flow()->startDialogs();
  return frame_;
}

// Returns -1 without an installer and 0 otherwise, even if no frame remains after the dialogs were
// started. The scale must be measured first, as createMainFrame multiplies by it.
int WxGUI::run() {
  // The second build measured at the application's start-up.
  if (!secondDialect()) measureUiScale();
  if (!installer()) return -1;
  createMainFrame();
  if (!frame_) return 0;
  wxTheApp->SetTopWindow(frame_);
  // The splash screen goes just before the frame appears, so the two are not on screen together.
  delete splashScreen_;
  splashScreen_ = nullptr;
  frame_->Show(true);
  frame_->SetFocus();
  // Queued instead of handled on the spot, so that the request is processed by the event loop
  // after this method has returned.
  wxCommandEvent show(wxEVT_MENU, kShowRequestId);
  frame_->GetEventHandler()->AddPendingEvent(show);
  return 0;
}

// Turns the frame to another main page: style and size first, then the three control tables, then
// state and navigation. Fields are placed against the client size, so resizing has to come before
// buildFields.
int WxGUI::showDialog(int dialog) {
  if (!installer() || !frame_) return -1;
  const DialogStyleSettings* ui = installer()->getUIConfiguration();
  const bool allFrameless = ui && ui->frameless;
  // May be null; the page is then treated as having a caption unless the whole installation is
  // frameless.
  InstallDialog* d = installer()->getDialog(dialog, -1);
  const bool frameless = allFrameless || (d && (d->kindFlags & InstallDialog::kNoCaption));
  const long style =
      (frameless ? long(wxSYSTEM_MENU | wxCLIP_CHILDREN) : long(wxCAPTION | wxCLIP_CHILDREN)) | wxRESIZE_BORDER;
  if (frame_->GetWindowStyleFlag() != style) frame_->SetWindowStyleFlag(style);
  const int w = int(installer()->getDialogWidth(dialog) * uiScale);
  const int h = int(installer()->getDialogHeight(dialog) * uiScale);
  // A frameless installation sets the client area directly. Otherwise the description's size is
  // enlarged by the border and, if the page has one, the caption.
  if (allFrameless)
    frame_->SetClientSize(w, h);
  else
    frame_->SetSize(w + metric(wxSYS_FRAMESIZE_X), h + (frameless ? 0 : metric(wxSYS_CAPTION_Y)) + metric(wxSYS_FRAMESIZE_Y));
  frame_->panel()->SetSize(frame_->GetClientSize());
  // The rebuild below destroys the old page's controls, so a remembered focus window must not
  // outlive them.
  frame_->focusWindow = nullptr;
  buildButtons(dialog, -1, frame_->mainButtons);
  buildStaticElements(dialog, -1, frame_->mainElements);
  buildFields(dialog, -1, frame_->mainFields);
  // Taken after the fields exist; updateNavigation reads this state to enable or disable buttons.
  installer()->setInstallerState(frame_->pageInputState());
  updateNavigation(dialog, -1);
  // Must follow the rebuild, since the cached control pointers belong to windows just destroyed.
  bindProgressControls();
  if (d && (d->kindFlags & InstallDialog::kFinish)) reportFailedRun(true);
  return 0;
}

// Fills only the sub tables, leaving the main page's entries, the frame's style and its size
// untouched. The order of steps is that of showDialog.
int WxGUI::showSubDialog(int dialog, int sub) {
  if (!installer() || !frame_) return -1;
  frame_->focusWindow = nullptr;
  buildButtons(dialog, sub, frame_->subButtons);
  buildStaticElements(dialog, sub, frame_->subElements);
  buildFields(dialog, sub, frame_->subFields);
  installer()->setInstallerState(frame_->pageInputState());
  updateNavigation(dialog, sub);
  bindProgressControls();
  return 0;
}

// Empties the table with its windows and refills it from the description. A missing record is
// skipped, so positions in the table need not match indexes in the description.
void WxGUI::buildButtons(int dialog, int sub, std::vector<ButtonEntry>& table) {
  for (ButtonEntry& b : table)
    if (b.control) {
      b.control->Hide();
      b.control->Destroy();
    }
  table.clear();
  int id = sub < 0 ? kMainButtonIds : kSubButtonIds;
  const int n = installer()->getButtonCount(dialog, sub);
  for (int i = 0; i < n; ++i) {
    ButtonDesc* desc = installer()->getButton(dialog, i, sub);
    if (!desc) continue;
    ButtonEntry entry;
    frame_->createButton(entry, *desc, id);
    if (!entry.condition.empty() && entry.control) entry.control->Show(conditionHolds(entry.condition));
    table.push_back(entry);
  }
  if (installer()->hasColourTheme()) frame_->updateAccessKeys();
}

// A main page is replaced outright. A sub page first takes over the elements set aside by
// retainElement and reuses each one whose name appears again, so its window survives the page
// change.
void WxGUI::buildStaticElements(int dialog, int sub, std::vector<StaticElementEntry>& table) {
  // Retained entries were already removed from this table, so their windows are not destroyed
  // here.
  for (StaticElementEntry& e : table)
    if (e.window) e.window->Destroy();
  table.clear();
  int id = sub < 0 ? kMainElementIds : kSubElementIds;
  const int n = installer()->getStaticElementCount(dialog, sub);
  if (sub < 0) {
    for (int i = 0; i < n; ++i) {
      StaticElementDesc* record = installer()->getStaticElement(dialog, i, sub);
      if (!record) continue;
      StaticElementEntry entry;
      buildStaticElement(frame_, entry, *record, id, i);
      table.push_back(entry);
    }
    return;
  }
  // New ids start above the highest one in use: if a retained window has id + 4, the next id is id
  // + 5.
  for (StaticElementEntry& kept : frame_->retainedElements) {
    table.push_back(kept);
    if (kept.window && kept.window->GetId() >= id) id = kept.window->GetId() + 1;
  }
  // The first entries of the table are now the retained ones. Only these are searched for a name,
  // not the elements added by the loop below.
  const size_t retained = frame_->retainedElements.size();
  frame_->retainedElements.clear();
  for (int i = 0; i < n; ++i) {
    StaticElementDesc* record = installer()->getStaticElement(dialog, i, sub);
    if (!record) continue;
    // Points into the table, so it must not be used after a push_back; an entry is added only in
    // the branch where this is null. With several equal names the last one wins.
    StaticElementEntry* same = nullptr;
    for (size_t k = 0; k < retained; ++k)
      if (sameName(table[k].name, record->name)) same = &table[k];
    if (same) {
      if (same->window && record->text) {
        // Text beyond the 512 byte buffer is cut off.
        char text[512];
        ZUtils::RefString::copyBounded(text, record->text, sizeof text);
        // A text element is a panel whose first child carries the text, so the label goes to the
        // child; other windows take it themselves.
        if (auto* panel = dynamic_cast<wxPanel*>(same->window)) {
          wxWindowList& children = panel->GetChildren();
          if (!children.empty()) children.front()->SetLabel(fromUtf8(filterElementText(text).c_str()));
        } else {
          same->window->SetLabel(fromUtf8(text));
        }
      }
      // The kept window moves to the position the new page gives it.
      layoutStaticElement(frame_, *record, *same);
    } else {
      StaticElementEntry entry;
      buildStaticElement(frame_, entry, *record, id, i);
      table.push_back(entry);
    }
  }
}

// Destroys the old fields, controls first and then the objects, which the table owns. The new ones
// come from the page the flow stands on; the arguments count only when there is no flow.
void WxGUI::buildFields(int dialog, int sub, std::vector<DialogField*>& table) {
  for (DialogField* f : table) {
    f->destroyControls();
    delete f;
  }
  table.clear();
  // The list refers to controls that were just destroyed.
  frame_->fieldControls.clear();
  int y = int(65 * uiScale);
  int id = kFieldIds;
  frontends::DialogManager* f = flow();
  const int atDialog = f ? f->position().dialog : dialog;
  const int atSub = f ? f->position().sub : sub;
  const int n = installer()->getFieldCount(atDialog, atSub);
  int pw = 0, ph = 0;
  frame_->getClientSize(pw, ph);
  for (int i = 0; i < n; ++i) {
    FieldDesc* record = installer()->getField(atDialog, i, atSub);
    if (!record) continue;
    const bool visible = conditionHolds(record->condition);
    const ElementLayout& l = record->layout;
    // A y of -1 keeps the running position, which starts at 65 units. Alignment 24 measures from
    // the bottom: y 50 at scale 1.0 in a client area 400 high gives 350.
    if (l.y != -1) y = l.vAlign == 24 ? ph - int(l.y * uiScale) : int(l.y * uiScale);
    // An x of -1 means the default margin of 25 units; alignment 23 measures from the right edge.
    const int x = l.x == -1 ? int(25 * uiScale) : l.hAlign == 23 ? pw - int(l.x * uiScale) : int(l.x * uiScale);
    if (DialogField* field = createDialogField(frame_, *record, x, y, id, i, visible)) table.push_back(field);
  }
}

// Recomputes only the vertical place of existing fields. A field without a positive y of its own
// takes the running position, which starts at 60 units.
void WxGUI::layoutFields(std::vector<DialogField*>& table) {
  int y = int(60 * uiScale);
  int pw = 0, ph = 0;
  if (frame_) frame_->getClientSize(pw, ph);
  for (DialogField* f : table) {
    const ElementLayout& l = f->desc().layout;
    if (l.y > 0 && frame_) y = l.vAlign == 24 ? ph - int(l.y * uiScale) : int(l.y * uiScale);
    f->relayout(y);
  }
}

// Caches the controls that progress reports write to. The pointers are cleared first, so on a page
// without such elements they stay null and the reports that test them do nothing.
void WxGUI::bindProgressControls() {
  if (!frame_) return;
  detailsText_ = nullptr;
  statusLabel_ = nullptr;
  if (StaticElementEntry* e = findElement(frame_, "Destfilelist")) detailsText_ = dynamic_cast<wxTextCtrl*>(e->window);
  if (StaticElementEntry* e = findElement(frame_, "Destination")) {
    statusLabel_ = dynamic_cast<wxStaticText*>(e->window);
    if (!statusLabel_ && e->window) {
      // A text element is a panel holding its static text.
      wxWindowList& children = e->window->GetChildren();
      if (!children.empty()) statusLabel_ = dynamic_cast<wxStaticText*>(children.front());
    }
  }
  progressBar_ = frame_->progressBar;
}

// Brings the current page up to date after a change. The flag bits add up: 1 element visibility, 2
// field values and layout, 4 task states, 8 buttons, so 10 means fields and buttons. Triggers run
// first, because they can change what the later conditions evaluate.
void WxGUI::refreshDialog(int dialog, int sub, int flags, bool restoreFocus) {
  if (!installer() || !frame_) return;
  const int state = installer()->getInstallerState();
  // States 1 and 5 are those requestCancel treats as busy, and a refresh must not reset them.
  if (state != 1 && state != 5) installer()->setInstallerState(0);
  if (flow()) flow()->runDialogTriggers(frontends::kTriggerDynamic, {dialog, sub});
  // Triggers run outside code, so the frame is tested again before use.
  if (!frame_) return;
  // Values typed by the user are stored before refreshFields reloads them; in the reverse order
  // the reload would come first and the input could be lost.
  if (flags & 2) {
    if (sub < 0)
      hideDialogElements(dialog);
    else
      hideSubDialogElements(dialog, sub);
    layoutFields(sub < 0 ? frame_->mainFields : frame_->subFields);
    refreshFields(dialog, sub);
  }
  // Zero leaves the state as it is, so a busy state kept above is not overwritten by a page
  // without complaints.
  const int s = frame_->pageInputState();
  if (s != 0) installer()->setInstallerState(s);
  if ((flags & 4) && flow()) flow()->updateTaskStates();
  if (flags & 1) updateElementVisibility();
  if (flags & 8) updateButtons();
  // Comes after updateButtons because it applies the installer state to the buttons.
  updateNavigation(dialog, sub);
  if (restoreFocus) frame_->restoreFocus(false);
  if (flags != 0) frame_->Refresh();
}

void WxGUI::refreshFieldValues(std::vector<DialogField*>& table) {
  for (DialogField* f : table) {
    f->reloadValue();
    // Kind 32 gets its value reloaded but its enabled state is left alone, as is that of fields
    // without an enable condition.
    if (f->desc().enable[0] && f->desc().kind != 32)
      f->setEnabled(installer()->getVariableManager()->evaluateCondition(f->desc().enable) != 0);
  }
}

// The main fields are reloaded in either case; those of the sub page join in when sub is not
// negative.
void WxGUI::refreshFields(int dialog, int sub) {
  if (!frame_) return;
  refreshFieldValues(frame_->mainFields);
  if (sub >= 0) refreshFieldValues(frame_->subFields);
}

// Elements without a condition are skipped. Kinds 11 and 18 may have no window yet, so one is
// created the first time their condition holds; later changes only show or hide it.
void WxGUI::updateElementVisibility() {
  if (!frame_) return;
  for (auto* table : {&frame_->mainElements, &frame_->subElements})
    for (StaticElementEntry& e : *table) {
      if (e.condition.empty()) continue;
      if (conditionHolds(e.condition)) {
        if (!e.window && (e.kind == 11 || e.kind == 18)) frame_->createImageControl(e);
        if (e.window) e.window->Show();
      } else if (e.window) {
        e.window->Hide();
      }
    }
}

// Visibility and enabling have separate conditions; an empty one leaves that property as it was.
void WxGUI::updateButtons() {
  if (!frame_) return;
  for (auto* table : {&frame_->mainButtons, &frame_->subButtons})
    for (ButtonEntry& b : *table) {
      if (!b.control) continue;
      if (!b.condition.empty()) b.control->Show(conditionHolds(b.condition));
      if (!b.enableCondition.empty()) b.control->Enable(conditionHolds(b.enableCondition));
    }
}

// A flow condition that evaluates to 0 forces state 3, which disables the buttons. State 0 enables
// them, while a value not listed, such as 2, changes nothing.
void WxGUI::updateNavigation(int, int) {
  if (!installer()) return;
  int s = installer()->getInstallerState();
  if (flow() && flow()->evaluateDialogCondition() == 0) {
    installer()->setInstallerState(3);
    s = 3;
  }
  if (s == 0)
    setButtonsEnabled(true);
  else if (s == 1 || s == 3 || s == 4 || s == 5)
    setButtonsEnabled(false);
}

// Only buttons flagged as disableable follow the argument. The enable condition is applied second,
// so it decides for a button that has both.
void WxGUI::setButtonsEnabled(bool enabled) {
  if (!frame_) return;
  for (auto* table : {&frame_->mainButtons, &frame_->subButtons})
    for (ButtonEntry& b : *table) {
      if (!b.control) continue;
      if (b.flags & ButtonDesc::kDisableable) b.control->Enable(enabled);
      if (!b.enableCondition.empty()) b.control->Enable(conditionHolds(b.enableCondition));
    }
}

void WxGUI::reportFailedRun(bool showBox) {
  frontends::DialogManager* f = flow();
  if (!f || !f->runFailed() || runFailed_) return;
  // Set once and not cleared here, so the report appears at most once. exitCode also reads it,
  // which is why it is set even when no box is wanted.
  runFailed_ = true;
  if (!showBox || !frame_) return;
  // Beside the Finish page, not in front of it: Finish still closes the window.
  const bool uninstalling = installer() && installer()->isUninstallMode();
  // The box is shown without blocking, so it outlives this method; its OK button destroys it.
  auto* box = new wxDialog(frame_, wxID_ANY, uninstalling ? "Uninstallation" : "Installation");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(box, wxID_ANY,
                              uninstalling ? "There were errors during the uninstall."
                                           : "There were errors during the installation."),
             0, wxALL, 20);
  sizer->Add(box->CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_CENTRE, 10);
  box->SetSizerAndFit(sizer);
  box->Bind(wxEVT_BUTTON, [box](wxCommandEvent&) { box->Destroy(); }, wxID_OK);
  box->CentreOnParent();
  box->Show();
}

// Ending the main loop lets wxEntry return in runMain, which then works out the exit code.
void WxGUI::closeUI() {
  delete splashScreen_;
  splashScreen_ = nullptr;
  if (wxTheApp) wxTheApp->ExitMainLoop();
}

// Builds the exit confirmation page in advance, with everything hidden, into tables of its own.
// The error is written only on failure, so a caller must pass one that starts out clean.
void WxGUI::createExitConfirmationControls(ZUtils::ErrorCode& error) {
  InstallDialog* d = installer() ? installer()->getExitConfirmationDialog() : nullptr;
  if (!d || !frame_) {
    error = ZUtils::ErrorCode::failure("WxGUI::createExitConfirmationControls", -1,
                                       "Exit confirmation dialog does not exist");
    return;
  }
  int id = kExitButtonIds;
  for (ButtonDesc& b : d->buttons) {
    ButtonEntry entry;
    frame_->createButton(entry, b, id);
    if (entry.control) entry.control->Hide();
    frame_->exitButtons.push_back(entry);
  }
  id = kExitElementIds;
  for (int i = 0; i < d->staticElements.count(); ++i) {
    StaticElementEntry entry;
    buildStaticElement(frame_, entry, d->staticElements[i], id, i);
    // Images are created now, though setExitConfirmationDialog still covers an entry that has no
    // window.
    if (entry.kind == 11 || entry.kind == 18) frame_->createImageControl(entry);
    if (entry.window) entry.window->Hide();
    frame_->exitElements.push_back(entry);
  }
}

void WxGUI::setExitConfirmationDialog(ZUtils::ErrorCode& result) {
  result = {};
  if (!installer() || !installer()->getExitConfirmationDialog() || !frame_) {
    result = ZUtils::ErrorCode::failure("WxGUI::setExitConfirmationDialog", -1,
                                        "Exit confirmation dialog does not exist");
    return;
  }
  // Has to come first: the main tables are overwritten next, and returnFromExitConfirmationDialog
  // takes the page back from savedTables.
  frame_->stashPage();
  // The entries are copied but share their windows with the exit tables, so these windows must be
  // hidden, not destroyed, when the page is left.
  frame_->mainButtons = frame_->exitButtons;
  for (ButtonEntry& b : frame_->mainButtons)
    if (b.control) b.control->Show(b.condition.empty() || conditionHolds(b.condition));
  frame_->mainElements = frame_->exitElements;
  for (StaticElementEntry& e : frame_->mainElements)
    if (e.condition.empty() || conditionHolds(e.condition)) {
      if (!e.window && (e.kind == 11 || e.kind == 18)) frame_->createImageControl(e);
      if (e.window) e.window->Show();
    }
  frame_->focusWindow = nullptr;
  frame_->restoreFocus(false);
  frame_->Refresh();
  frame_->Update();
}

// Undoes setExitConfirmationDialog: the exit page's windows are hidden, its tables emptied and the
// stashed page swapped back in.
void WxGUI::returnFromExitConfirmationDialog(ZUtils::ErrorCode& result) {
  result = {};
  if (!frame_) return;
  for (ButtonEntry& b : frame_->mainButtons)
    if (b.control) b.control->Hide();
  for (StaticElementEntry& e : frame_->mainElements)
    if (e.window) e.window->Hide();
  // The exit page's controls keep their images: copy the windows created meanwhile back.
  for (StaticElementEntry& e : frame_->mainElements)
    for (StaticElementEntry& x : frame_->exitElements)
      if (x.id == e.id) x.window = e.window;
  // Emptied before the swaps, so that no exit entries end up in the saved tables.
  frame_->mainButtons.clear();
  frame_->mainElements.clear();
  frame_->focusWindow = nullptr;
  MainFrame::Saved& s = frame_->savedTables;
  frame_->mainFields.swap(s.mainFields);
  // Fields are laid out again against the present client size.
  layoutFields(frame_->mainFields);
  frame_->subFields.swap(s.subFields);
  layoutFields(frame_->subFields);
  frame_->fieldControls.swap(s.fieldControls);
  frame_->mainElements.swap(s.mainElements);
  frame_->subElements.swap(s.subElements);
  for (auto* table : {&frame_->mainElements, &frame_->subElements})
    for (StaticElementEntry& e : *table)
      if (e.condition.empty() || conditionHolds(e.condition)) {
        if (!e.window && (e.kind == 11 || e.kind == 18)) frame_->createImageControl(e);
        if (e.window) e.window->Show();
      }
  frame_->mainButtons.swap(s.mainButtons);
  frame_->subButtons.swap(s.subButtons);
  for (auto* table : {&frame_->mainButtons, &frame_->subButtons})
    for (ButtonEntry& b : *table)
      if (b.control) b.control->Show();
  // Drops what the swaps left behind, so the saved tables hold no second reference to live
  // controls.
  s = MainFrame::Saved();
  frame_->restoreFocus(false);
  frame_->Refresh();
  frame_->Update();
}

// An element becomes visible only if it is both asked for and allowed by its condition. Passing
// false therefore hides the whole table, and no image window is created for it.
void WxGUI::showDialogElements(int, int sub, bool show) {
  if (!frame_) return;
  std::vector<StaticElementEntry>& table = sub < 0 ? frame_->mainElements : frame_->subElements;
  for (StaticElementEntry& e : table) {
    const bool hasCondition = !e.condition.empty();
    const bool holds = !hasCondition || conditionHolds(e.condition);
    const bool visible = holds && show;
    if (visible && !e.window && (e.kind == 11 || e.kind == 18)) frame_->createImageControl(e);
    if (e.window) e.window->Show(visible);
  }
  frame_->restoreFocus(false);
  frame_->Refresh();
  frame_->Update();
}

// Leaves a page: stores the field values, then resets focus and keyboard state. The windows stay
// until the next build destroys them.
int WxGUI::clearDialogPage(int) {
  if (!installer()) return -1;
  if (!frame_) return 0;
  for (DialogField* f : frame_->mainFields) f->storeValue();
  frame_->fieldControls.clear();
  // Handlers run here may close the window, hence the second test of frame_.
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
  if (!frame_) return 0;
  frame_->focusWindow = nullptr;
  frame_->showAccessKeys = false;
  frame_->textEntryFocused = false;
  frame_->defaultButtonId = kMainButtonIds;
  return 0;
}

// As clearDialogPage, but for the sub page's fields; the default button also goes back to the
// first main button id.
int WxGUI::clearSubDialogPage(int, int) {
  if (!installer()) return -1;
  if (!frame_) return 0;
  for (DialogField* f : frame_->subFields) f->storeValue();
  frame_->fieldControls.clear();
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
  if (!frame_) return 0;
  frame_->focusWindow = nullptr;
  frame_->showAccessKeys = false;
  frame_->textEntryFocused = false;
  frame_->defaultButtonId = kMainButtonIds;
  return 0;
}

// Stores the field values; no window is hidden here.
int WxGUI::hideDialogElements(int) {
  if (!installer()) return -1;
  if (frame_)
    for (DialogField* f : frame_->mainFields) f->storeValue();
  return 0;
}

// A negative sub means the main page.
int WxGUI::hideSubDialogElements(int dialog, int sub) {
  if (sub < 0) return hideDialogElements(dialog);
  if (!installer()) return -1;
  if (frame_)
    for (DialogField* f : frame_->subFields) f->storeValue();
  return 0;
}

void WxGUI::clearTaskList() {
  if (frame_) frame_->taskEntries.clear();
}

// Removes the sub page's elements, buttons and fields and leaves the main page alone. Elements set
// aside by retainElement are no longer in subElements and so keep their windows.
void WxGUI::destroyDialogFields() {
  if (!frame_) return;
  for (StaticElementEntry& e : frame_->subElements)
    if (e.window) e.window->Destroy();
  for (ButtonEntry& b : frame_->subButtons)
    if (b.control) {
      b.control->Hide();
      b.control->Destroy();
    }
  for (DialogField* f : frame_->subFields) {
    f->destroyControls();
    delete f;
  }
  frame_->subElements.clear();
  frame_->subButtons.clear();
  frame_->subFields.clear();
}

// Moves the named sub page elements to the retained list, from which the next sub page takes them
// over. It must be called before the sub page is destroyed or rebuilt.
void WxGUI::retainElement(const char* name) {
  if (!frame_ || !name) return;
  auto& sub = frame_->subElements;
  for (size_t i = 0; i < sub.size();) {
    if (sameName(sub[i].name, name)) {
      frame_->retainedElements.push_back(sub[i]);
      // Erasing shifts the next entry into position i, so the index advances only when nothing was
      // removed.
      sub.erase(sub.begin() + long(i));
    } else {
      ++i;
    }
  }
}

// True means that cancelling may go ahead. While the installer is busy, in state 1 or 5, the
// answer is false whatever the message; otherwise the user decides, unless the installation asks
// to skip the question.
bool WxGUI::requestCancel(int, int) {
  if (!installer()) return true;
  const int s = installer()->getInstallerState();
  const bool busy = s == 1 || s == 5;
  ZUtils::RefString message;
  int skip = 0;
  installer()->getAbortMessage(message, s, skip);
  if (skip) return !busy;
  // A text supplied by the installation replaces the built-in ones: a plain notice when busy, a
  // question when not.
  if (!message.empty()) {
    if (busy) {
      wxMessageBox(fromUtf8(message.text()), "Cancel information", wxOK);
      return false;
    }
    return wxMessageBox(fromUtf8(message.text()), "Cancel information", wxYES_NO | wxICON_INFORMATION) == wxYES;
  }
  if (s == 1) {
    wxMessageBox("The installation is running and can not be aborted!", "Cancel information", wxOK);
    return false;
  }
  if (s == 5) {
    wxMessageBox("The installer is busy and cannot be interrupted", "Cancel information", wxOK);
    return false;
  }
  char name[200] = {};
  installer()->getFullname(name, sizeof name);
  wxString text = wxString("This will cancel the installation of\n") + fromUtf8(name) + "\nAre you sure?";
  return wxMessageBox(text, "Cancel confirmation", wxYES_NO | wxICON_INFORMATION) == wxYES;
}

// Lets the toolkit handle waiting events during long work, at most once every 65 milliseconds: a
// call 40 milliseconds after the last pump returns at once. In the main dialect it does nothing in
// state 1.
void WxGUI::processEvents() {
  // The second build's steps run on this thread: it pumps whatever the state.
  if (!secondDialect() && installer() && installer()->getInstallerState() == 1) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - pumpWatch_ < std::chrono::milliseconds(65)) return;
  pumpWatch_ = now;
  // Yield dispatches handlers that may call back into this method; the flag stops such nested
  // pumping.
  if (pumping_) return;
  pumping_ = true;
  ++pumps_;
  if (wxTheApp) wxTheApp->Yield(true);
  pumping_ = false;
}

// In the main dialect the value is kept in an atomic and the event carries only an id. Repeated
// values are dropped to save events, except 0, which is always passed on.
void WxGUI::setProgress(int percent) {
  if (secondDialect()) {
    if (progressBar_) progressBar_->SetValue(percent);
    return;
  }
  if (percent != 0 && percent == progressValue_.load()) return;
  progressValue_.exchange(percent);
  if (frame_) {
    wxCommandEvent event(wxEVT_TEXT, kProgressValueId);
    frame_->GetEventHandler()->AddPendingEvent(event);
  }
}

void WxGUI::setStatusText(const char* text) {
  if (secondDialect()) {
    if (statusLabel_) statusLabel_->SetLabel(fromUtf8(text ? text : ""));
    return;
  }
  if (!frame_) return;
  // The text travels inside the event, so the caller's buffer is not needed afterwards; null
  // counts as empty text.
  wxCommandEvent event(wxEVT_TEXT, kStatusTextId);
  event.SetString(fromUtf8(text ? text : ""));
  frame_->GetEventHandler()->AddPendingEvent(event);
}

void WxGUI::refresh() {
  if (!secondDialect() && installer() && installer()->getInstallerState() == 1) return;
  processEvents();
}

// Collects lines until a call with flush set; text may be null to flush what is waiting. Without a
// details control on the page the text is dropped.
void WxGUI::addDetailText(const char* text, int flush) {
  if (!detailsText_) return;
  if (secondDialect()) {
    // Called on the window's thread only: the buffer goes to the control at once.
    if (text) {
      detailsBuffer_ += text;
      detailsBuffer_ += '\n';
    }
    if (flush && !detailsBuffer_.empty()) {
      detailsText_->AppendText(fromUtf8(detailsBuffer_.c_str()));
      detailsBuffer_.clear();
    }
    return;
  }
  // Guards the buffer against takeDetails. The flush event carries no text, so lines added before
  // it is handled can go out with it.
  std::lock_guard<std::mutex> hold(detailsLock_);
  if (text) {
    detailsBuffer_ += text;
    detailsBuffer_ += '\n';
  }
  if (flush && !detailsBuffer_.empty() && frame_) {
    wxCommandEvent event(wxEVT_TEXT, kDetailsFlushId);
    frame_->GetEventHandler()->AddPendingEvent(event);
  }
}

// Swapping under the lock hands over the text and empties the buffer in one step, so no line is
// lost or delivered twice.
std::string WxGUI::takeDetails() {
  std::lock_guard<std::mutex> hold(detailsLock_);
  std::string text;
  text.swap(detailsBuffer_);
  return text;
}

// Clears the control only; lines still waiting in the buffer remain.
void WxGUI::clearDetails() {
  if (detailsText_) detailsText_->Clear();
}

// Kinds 0 and 2 ask and return 1 for OK or Yes, 0 otherwise. Kind 1 only informs and returns 1;
// any other kind returns 0.
int WxGUI::showMessage(const char* text, int kind) {
  const wxString t = fromUtf8(text);
  switch (kind) {
    case 0: return wxMessageBox(t, "Installation", wxOK | wxCANCEL) == wxOK;
    case 1: wxMessageBox(t, "Installation", wxOK); return 1;
    case 2: return wxMessageBox(t, "Installation", wxYES_NO) == wxYES;
    default: wxMessageBox(t, "Installation", 0); return 0;
  }
}

void WxGUI::showNotice(const char* message, const char* title, int kind, int flags) {
  if (!message || !*message) return;
  wxString caption = fromUtf8(title);
  // A missing title gets a default by kind, unless bit 1 of flags asks for the caption to stay
  // empty.
  if ((!title || !*title) && !(flags & 1)) {
    if (kind == 0) caption = "Zubra Group Installer Information";
    if (kind == 1) caption = "Zubra Group Installer Warning";
    if (kind == 2) caption = "Zubra Group Installer Error";
  }
  long icon = kind == 0 ? wxICON_INFORMATION : kind == 1 ? wxICON_WARNING : kind == 2 ? wxICON_ERROR : 0;
  wxMessageBox(fromUtf8(message), caption, wxOK | icon);
}

void WxGUI::showHelp(const char*) {
  char url[4096] = {};
  if (!installer() || installer()->getInstallHelpURL(url, sizeof url) != 0) {
    wxMessageBox("Sorry, no help is available for this product", "Error", wxOK | wxICON_INFORMATION);
    return;
  }
  ZUtils::Utf8ToWideText wide(url);
  // ShellExecute reports success with a value above 32, so 32 and below count as failure.
  if (win::shellExecuteResult(win::ShellExecuteW(nullptr, u"open", wide.wide(), nullptr, nullptr,
                                                 win::SW_SHOWNORMAL)) <= 32)
    wxMessageBox("The help WebPage could not be opened.", "Error", wxOK | wxICON_ERROR);
}

// Updates each row whose name matches, ignoring case. Entry n of taskEntries must describe row n
// of the list, as one index serves both.
void WxGUI::setTaskState(const char* taskName, const char* label, int state) {
  if (!frame_ || !taskName) return;
  StaticElementEntry* e = findElement(frame_, "TaskList");
  auto* list = e ? dynamic_cast<wxListCtrl*>(e->window) : nullptr;
  if (!list) return;
  const bool themed = installer()->hasColourTheme();
  for (size_t row = 0; row < frame_->taskEntries.size(); ++row) {
    TaskEntry& t = frame_->taskEntries[row];
    if (strcasecmp(t.name.c_str(), taskName) != 0) continue;
    t.state = state;
    // A null label keeps the earlier one.
    if (label) t.label = label;
    list->SetItemImage(long(row), state);
    list->SetItemText(long(row), fromUtf8(t.label.c_str()));
    // State 4 is drawn greyed, with theme colour 11 in place of 10 when a theme is present. The
    // state also serves as the image index.
    wxColour c = wxSystemSettings::GetColour(state == 4 ? wxSYS_COLOUR_GRAYTEXT : wxSYS_COLOUR_WINDOWTEXT);
    if (themed) c = opaqueColour(installer()->getThemeColour(state == 4 ? 11 : 10));
    list->SetItemTextColour(long(row), c);
  }
}

void WxGUI::setWindowState(int state) {
  if (!frame_) return;
  switch (state) {
    case 1:
      frame_->Show(true);
      frame_->Update();
      frame_->Refresh();
      break;
    case 2: frame_->Hide(); break;
    case 3: frame_->Iconize(true); break;
    case 4: frame_->Maximize(true); break;
    default: break;
  }
}

void WxGUI::showSplashScreen(const AliasData& image, int32_t width, int32_t height) {
  const bool second = secondDialect();
  // The splash screen can come before run(), so the scale is measured here if that has not
  // happened yet.
  if (!second) measureUiScale();
  if (!image.data || image.size <= 0 || width <= 0 || height <= 0) return;
  wxImage decoded = decodeImageBytes(image.data, image.size);
  if (!decoded.IsOk() || decoded.GetWidth() <= 0 || decoded.GetHeight() <= 0) return;
  const double scale = second ? 1.0 : uiScale;
  const int w = int(width * scale), h = int(height * scale);
  if (w <= 0 || h <= 0) return;
  wxImage scaled = decoded.Scale(w, h, wxIMAGE_QUALITY_HIGH);
  if (!scaled.IsOk()) return;
  auto* splash = new SplashScreen(wxBitmap(scaled), wxSize(w, h), second ? long(wxCLIP_CHILDREN | wxSYSTEM_MENU) : 0L);
  // The old splash screen is replaced only after the new image was decoded and scaled, so a bad
  // image leaves the old one standing.
  delete splashScreen_;
  splashScreen_ = splash;
  splash->Show();
  splash->SetFocus();
  splash->Refresh();
  splash->Update();
}

// Blocks until the toolkit's loop ends. The globals, the event poster and the application factory
// are set before wxEntry, because the application starts inside that call.
int WxGUI::runMain(HostFunction function, void* data, DialogManager* manager) {
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  if (function) {
    hostFunction_ = function;
    hostData_ = data;
  }
  theGui = this;
  theDialogManager = static_cast<frontends::DialogManager*>(manager);
  if (theDialogManager) theDialogManager->setEventPoster(postToApp, nullptr);
  char self[520] = "installer";
  static char* argv[2];
  argv[0] = self;
  argv[1] = nullptr;
  int argc = 1;
  wxApp::SetInitializerFunction(createInstallerApp);
  const int result = wxEntry(argc, argv);
  theGui = nullptr;
  return exitCode(result);
}

// A forced result outranks everything. Otherwise a failed run turns 0 into -1, while a nonzero
// toolkit result such as 3 is returned unchanged.
int WxGUI::exitCode(int toolkitResult) const {
  if (hasForcedResult()) return forcedResult();
  return runFailed_ && toolkitResult == 0 ? -1 : toolkitResult;
}

}  // namespace wxfe
