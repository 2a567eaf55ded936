// What the console and window front ends share: the source of answers (an input
// provider), the dialog flow and engine they serve, the ignore-errors setting and a
// forced process result. User asks at the console; Automated answers every question
// with the default it is offered.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "engine/installer_ui.h"
#include "system/zutils/table.h"

class Installer;

class InputProvider {
 public:
  virtual ~InputProvider() = default;
  virtual bool open() = 0;
  // False when the input was aborted.
  virtual bool askText(const char* prompt, char* buffer, int capacity, const char* defaultValue,
                       const char* fallbackDefault, bool echo) = 0;
  // 0 first, 1 second, -1 aborted. defaultChoice 0 or 1, anything else: none.
  virtual int askChoice(const char* prompt, int defaultChoice, const char* first, const char* second, int matchMode,
                        int caseMode) = 0;
  // The chosen index, -1 aborted.
  virtual int askListChoice(const char* prompt, int defaultIndex, const ZE::Table<const char*>& items,
                            const uint8_t* enabled) = 0;
  virtual void showInformation(const char* text) = 0;
  virtual void waitForEnter(const char* prompt) {}
  virtual bool reportResult(bool failed) = 0;
  virtual void abort() {}
};

// The console a User talks to: a descriptor to read and a stream to write. A read
// waits on the descriptor and on a cancel pipe together, so an abort from another
// thread ends it at once.
class ConsoleChannel {
 public:
  explicit ConsoleChannel(int inputFd = 0, FILE* output = stdout);
  ~ConsoleChannel();
  ConsoleChannel(const ConsoleChannel&) = delete;
  ConsoleChannel& operator=(const ConsoleChannel&) = delete;

  FILE* out() const { return out_; }
  // One line up to its line feed; at most capacity - 1 characters are kept and the
  // rest of the line is dropped. False at the end of input or after cancel.
  bool readLine(char* buffer, int capacity);
  // One key press without echo (the terminal's echo and line mode are off for the
  // call); -1 at the end of input or after cancel.
  int readKey();
  // Keeps echo and line mode off from now until leaveKeyMode, so that keys typed
  // between two readKey calls (a password typed ahead) are never echoed either.
  void enterKeyMode();
  void leaveKeyMode();
  // Ends every read, now and later.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  // 1 byte read, 0 end of input, -1 cancelled.
  int readByte(char& c);
  int in_;
  FILE* out_;
  int cancelPipe_[2] = {-1, -1};
  std::atomic<bool> cancelled_{false};
  bool keyMode_ = false;
  bool terminalSaved_ = false;
  termios saved_{};
};

class User : public InputProvider {
 public:
  explicit User(int uninstall, ConsoleChannel* channel = nullptr);
  ~User() override;
  bool open() override { return true; }
  bool askText(const char* prompt, char* buffer, int capacity, const char* defaultValue, const char* fallbackDefault,
               bool echo) override;
  int askChoice(const char* prompt, int defaultChoice, const char* first, const char* second, int matchMode,
                int caseMode) override;
  int askListChoice(const char* prompt, int defaultIndex, const ZE::Table<const char*>& items,
                    const uint8_t* enabled) override;
  void showInformation(const char* text) override;
  void waitForEnter(const char* prompt) override;
  bool reportResult(bool failed) override;
  void abort() override;
  bool aborted() const { return aborted_.load() != 0; }

 private:
  bool readLine(char* buffer, int capacity);
  int uninstall_;
  bool reported_ = false;
  std::atomic<int32_t> aborted_{0};
  ConsoleChannel* channel_;
  bool ownsChannel_;
};

class Automated : public InputProvider {
 public:
  Automated(const char* configFile, int uninstall, FILE* output = stdout);
  bool open() override;
  bool askText(const char* prompt, char* buffer, int capacity, const char* defaultValue, const char* fallbackDefault,
               bool echo) override;
  int askChoice(const char* prompt, int defaultChoice, const char* first, const char* second, int matchMode,
                int caseMode) override {
    return defaultChoice;
  }
  int askListChoice(const char* prompt, int defaultIndex, const ZE::Table<const char*>& items,
                    const uint8_t* enabled) override {
    return defaultIndex;
  }
  void showInformation(const char* text) override;
  bool reportResult(bool failed) override;

 private:
  char configFile_[1560] = {};
  int uninstall_;
  FILE* out_;
};

class GenericUI : public InstallerUI {
 public:
  using HostFunction = int (*)(void* data);

  GenericUI(int uninstall, int ignoreErrors) : uninstall_(uninstall), ignoreErrors_(ignoreErrors) {}
  ~GenericUI() override;

  const char* getName() override { return "GenericUI"; }
  bool ignoresErrors() override { return ignoreErrors_ != 0; }
  void setForcedResult(int result) override {
    forcedResult_ = result;
    hasForcedResult_ = true;
  }
  void setDialogManager(DialogManager* manager) override { dialogManager_ = manager; }
  DialogManager* getDialogManager() override { return dialogManager_; }

  // 0 when the chosen provider opened.
  virtual int initInputProvider(const char* mode);
  virtual int runMain(HostFunction function, void* data, DialogManager* manager) = 0;

  void setInstaller(Installer* installer) { installer_ = installer; }
  // The flow this front end serves: its own, or in the second build the engine's.
  DialogManager* stepper();
  bool secondDialect() const;
  Installer* installer() const { return installer_; }
  InputProvider* inputProvider() const { return inputProvider_; }
  // Takes ownership; the previous provider is deleted.
  void setInputProvider(InputProvider* provider);
  bool hasForcedResult() const { return hasForcedResult_; }
  int forcedResult() const { return forcedResult_; }
  int uninstallFlag() const { return uninstall_; }

 protected:
  // The console the User providers of this front end talk to (null: the process's).
  ConsoleChannel* channel_ = nullptr;

 private:
  int forcedResult_ = 0;
  bool hasForcedResult_ = false;
  InputProvider* inputProvider_ = nullptr;
  int uninstall_;
  int ignoreErrors_;
  DialogManager* dialogManager_ = nullptr;
  Installer* installer_ = nullptr;
};
