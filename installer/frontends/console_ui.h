// The text-mode front end: walks the dialog flow on the calling thread, prints each
// page's texts (rich texts through a pager), asks the page's fields one by one
// through the input provider and keeps progress to one status line. Quiet mode
// shows only what the install description marks to be shown anyway.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/generic_ui.h"
#include "system/zutils/string_builder.h"

struct FieldDesc;

namespace frontends {
class DialogManager;
}

// Page texts to plain console text: ZubraMarkdown and the RTF subset. False when
// the text cannot be converted (it is then not shown).
struct PageTextConverters {
  bool (*markupToPlain)(const char* text, size_t size, int width, std::string& out) = nullptr;
  bool (*rtfToPlain)(const char* text, size_t size, int width, std::string& out) = nullptr;
};

class ConsoleUI : public GenericUI {
 public:
  ConsoleUI(int uninstall, int ignoreErrors, int quiet);
  ~ConsoleUI() override;

  int run() override;
  int finish() override;
  int showDialog(int dialog) override;
  int showSubDialog(int dialog, int sub) override;
  bool requestCancel(int dialog, int sub) override;
  bool initializesInBackground() override { return false; }
  bool isGraphical() override { return false; }
  const char* getName() override { return "ConsoleUI"; }
  void setProgress(int percent) override { progress_ = percent; }
  void setStatusText(const char* text) override;
  void addDetailText(const char* text, int flush) override;
  int showMessage(const char* text, int kind) override;
  int beginProgress() override {
    progressMode_ = true;
    return 0;
  }
  int endProgress() override {
    clearStatusLine();
    return 0;
  }
  void showNotice(const char* message, const char* title, int kind, int flags) override;
  int runMain(HostFunction function, void* data, DialogManager* manager) override;

  int showFields(int dialog, int sub);
  int showDialogFields(int dialog) { return showFields(dialog, -1); }
  // Prints a text page by page (console rows - 2 lines each).
  void page(const char* text, bool ignoreQuiet);

  void setConverters(const PageTextConverters& converters) { converters_ = converters; }
  const char* statusText() const { return statusText_; }
  bool progressMode() const { return progressMode_; }
  // Forgets the page shown last (the memory is the process's).
  static void resetPageMemory();

 private:
  frontends::DialogManager* flow();
  bool exitRequested();
  void clearStatusLine();
  void showRichText(const char* alias, bool markup, bool ignoreQuiet);

  bool progressMode_ = false;
  int quiet_;
  int progress_ = 0;
  char statusText_[304] = {};
  ZUtils::StringBuilder pageText_;
  PageTextConverters converters_;
};

namespace ConsoleInterface {

class ConsoleField {
 public:
  virtual ~ConsoleField() = default;
  // False when the field's condition does not hold (it is not asked).
  virtual bool ask(FieldDesc& field, InputProvider& input, Installer& installer) = 0;
};

class DirectoryField : public ConsoleField {
 public:
  bool ask(FieldDesc& field, InputProvider& input, Installer& installer) override;
};
class PlainTextField : public ConsoleField {
 public:
  bool ask(FieldDesc& field, InputProvider& input, Installer& installer) override;
};
class PasswordField : public ConsoleField {
 public:
  bool ask(FieldDesc& field, InputProvider& input, Installer& installer) override;
};
class CheckboxField : public ConsoleField {
 public:
  bool ask(FieldDesc& field, InputProvider& input, Installer& installer) override;
};
class RadioField : public ConsoleField {
 public:
  bool ask(FieldDesc& field, InputProvider& input, Installer& installer) override;
};
class DiskSpaceField : public ConsoleField {
 public:
  bool ask(FieldDesc& field, InputProvider& input, Installer& installer) override;
};

// The console class of a field kind; null for kinds not asked at the console.
ConsoleField* createField(int kind);

}  // namespace ConsoleInterface
