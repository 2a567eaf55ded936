// The one top-level window of the window front end and the application object: the
// frame owns the tables of the current page, creates the dialog buttons, keeps the
// focus on a sensible control, lets a frameless window be dragged, applies the
// colour theme and turns the workers' notifications into progress, status and
// details.
#pragma once

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dialog_records.h"
#include "frontends/wx/progress_bars.h"

class Installer;

namespace wxfe {

class WxGUI;
class DialogField;

// Window and command identifiers of the frame.
enum FrameIds : int {
  kMainButtonIds = 100,
  kSubButtonIds = 150,
  kFieldIds = 200,
  kMainElementIds = 300,
  kSubElementIds = 350,
  kEnterId = 400,
  kAltId = 401,
  kHeartbeatId = 403,
  kShowRequestId = 405,
  kExitButtonIds = 500,
  kExitElementIds = 600,
  kProgressValueId = 4313,
  kDetailsFlushId = 4314,
  kStatusTextId = 4315,
};

struct ButtonEntry {
  int id = 0;
  wxWindow* control = nullptr;
  int32_t flags = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int hAlign = 0, vAlign = 0;
  std::string label, condition, enableCondition, action;
  int dialogShift = 0;
};

struct StaticElementEntry {
  wxBitmap bitmap;
  int id = 0;
  int kind = 0;
  int x = 0, y = 0, w = 0, h = 0;
  wxWindow* window = nullptr;
  std::string name, condition;
  int hAlign = 0, vAlign = 0;
};

struct TaskEntry {
  std::string name, label;
  int state = 0;
};

struct FieldControl {
  int id = 0;
  DialogField* field = nullptr;
};

// Position and size of a button from its description, in pixels (panel W x H).
wxRect buttonRect(const ElementLayout& layout, int panelWidth, int panelHeight, int labelWidth, int labelHeight,
                  bool link);

class MainFrame : public wxFrame {
 public:
  MainFrame(WxGUI* gui, const wxString& title, wxSize size, long style);
  ~MainFrame() override;

  void loadTaskIcons();
  ButtonEntry& createButton(ButtonEntry& entry, const ButtonDesc& desc, int& nextId);
  void updateAccessKeys();
  ButtonEntry* findButton(int id);
  void restoreFocus(bool force);
  bool checkFields(std::vector<DialogField*>& fields);
  int pageInputState();
  void createImageControl(StaticElementEntry& entry);
  void stashPage();
  void getClientSize(int& width, int& height);
  void bindDragHandlers(wxWindow* window);
  void onFieldControlCommand(wxCommandEvent& event);
  void onFocusNext(wxFocusEvent& event);

  WxGUI* gui() const { return gui_; }
  Installer* installer() const { return installer_; }
  wxPanel* panel() const { return panel_; }
  const std::vector<wxImage>* taskIcons() const { return taskIcons_.empty() ? nullptr : &taskIcons_; }

  int defaultButtonId = kMainButtonIds;
  int lineHeight = 0;
  bool navigateForward = true;
  bool showAccessKeys = false;
  bool textEntryFocused = false;
  wxWindow* focusWindow = nullptr;

  std::vector<TaskEntry> taskEntries;
  std::vector<DialogField*> mainFields, subFields;
  std::vector<FieldControl> fieldControls;
  std::vector<StaticElementEntry> mainElements, subElements, retainedElements;
  std::vector<ButtonEntry> mainButtons, subButtons;
  ProgressBarInterface* progressBar = nullptr;
  std::vector<StaticElementEntry> exitElements;
  std::vector<ButtonEntry> exitButtons;
  struct Saved {
    std::vector<DialogField*> mainFields, subFields;
    std::vector<FieldControl> fieldControls;
    std::vector<StaticElementEntry> mainElements, subElements;
    std::vector<ButtonEntry> mainButtons, subButtons;
  } savedTables;

 private:
  void onShowRequest(wxCommandEvent& event);
  void onHeartbeat(wxTimerEvent& event);
  void onActivate(wxActivateEvent& event);
  void onIdle(wxIdleEvent& event);
  void onButton(wxCommandEvent& event);
  void onAltKey(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  void onNavigationKey(wxNavigationKeyEvent& event);
  void onDragStart(wxMouseEvent& event);
  void onDragEnd(wxMouseEvent& event);
  void onDragMove(wxMouseEvent& event);
  void onProgressValue(wxCommandEvent& event);
  void onDetailsFlush(wxCommandEvent& event);
  void onStatusText(wxCommandEvent& event);
  // Bytes of a payload picture (the installed file in uninstall mode); false without.
  bool aliasBytes(const char* alias, std::string& bytes);

  WxGUI* gui_;
  Installer* installer_;
  wxIcon appIcon_;
  wxPanel* panel_ = nullptr;
  std::vector<wxImage> taskIcons_;
  wxTimer heartbeat_;
  bool dragging_ = false;
  wxPoint dragOffset_;
  bool destroying_ = false;
};

class InstallerApp : public wxApp {
 public:
  bool OnInit() override;
};

wxAppConsole* createInstallerApp();

}  // namespace wxfe
