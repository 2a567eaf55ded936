// The input fields of a page: each one owns its controls, reads its starting value
// from a variable, writes what is entered back, says whether its input is
// acceptable and follows its Condition and Enable expressions.
#pragma once

#include <wx/dc.h>
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "engine/dialog_records.h"
#include "frontends/wx/custom_controls.h"
#include "system/files/disk_space.h"

class Installer;
class VariableManager;

namespace wxfe {

class MainFrame;

class DialogField : public wxEvtHandler {
 public:
  DialogField(MainFrame* page, const FieldDesc& desc, int index);
  ~DialogField() override = default;

  virtual void onControlEvent(int id) = 0;
  virtual void create(int x, int& y, int& nextId, bool shown) = 0;
  virtual void destroyControls();
  virtual void setEnabled(bool enabled);
  virtual void raise();
  virtual void reloadValue() = 0;
  virtual void storeValue() = 0;
  virtual void relayout(int& y) = 0;
  virtual bool isValid() = 0;
  virtual void setShown(bool shown) = 0;

  const FieldDesc& desc() const { return desc_; }
  bool shown() const { return flags_ & 1; }
  bool enabled() const { return flags_ & 2; }
  int height() const { return height_; }

 protected:
  Installer* installer() const;
  VariableManager* variables() const;
  bool themed() const;
  uint32_t theme(int index) const;
  // 2 = undefined; 0 and 3 = read.
  int readVariable(char* buffer, int size) const;
  void writeVariable(const char* value) const;
  // Steps 5 and 6 of a value change: refresh what depends on the variable.
  void refreshDependents(int extraFlags, wxWindow* changed, bool restoreFocus);
  // Check boxes and radio buttons: store unless unreadable or unchanged.
  void changeValue(const char* value, int readSize, wxWindow* changed);
  void captionToolTip(wxWindow* caption);
  void addFieldControl(wxWindow* control, wxEventTypeTag<wxCommandEvent> type);
  int rowTop(int y) const;
  void applyLabelColour(wxWindow* window) const;
  // Deferred destruction of a control that delivers command events.
  static void retire(wxWindow* window);

  MainFrame* page_;
  FieldDesc desc_;
  int index_;
  int spacing_;
  int flags_ = 2;
  wxWindow* captionWindow_ = nullptr;
  int height_ = 0;
  int x_ = 0;
};

// Scales the description's geometry in place on a W x H page at x.
void scaleFieldLayout(FieldDesc& desc, int pageWidth, int pageHeight, int x);

DialogField* createDialogField(MainFrame* page, const FieldDesc& desc, int x, int& y, int& nextId, int index,
                               bool visible);

// Text fitting of the display fields, measured with a context.
wxString shortenPath(const wxString& text, int limit, wxDC& dc);
wxString cutAtWord(const wxString& text, int limit, wxDC& dc);
// The displayed value of a parameter field by content kind.
std::string formatParameter(int kind, const char* value, const char* description);
int parameterContentKind(const char* content);
// Content split at ';' keeping empty labels between separators; at most 20 options.
std::vector<std::string> radioOptionLabels(const char* content, bool* dropped);

}  // namespace wxfe
