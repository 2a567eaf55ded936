// What the engine's tests share: a log sink that keeps its lines, a user interface
// that keeps its detail lines, and an install description parsed from a text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "system/zutils/console.h"

namespace engine_test {

class RecordingConsole : public PConsole {
 public:
  RecordingConsole() { flags = 0; }
  // A line arrives in pieces (prefix, text, line end).
  void write(const char* bytes, int64_t count) override {
    pending.append(bytes, static_cast<size_t>(count));
    for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2))
      lines.push_back(pending.substr(0, end));
  }
  int count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  std::vector<std::string> lines;
  std::string pending;
};

class RecordingUI : public InstallerUI {
 public:
  void addDetailText(const char* text, int flush) override {
    details.push_back((text ? std::string(text) : "<null>") + (flush ? " [flush]" : ""));
  }
  bool isGraphical() override { return graphical; }
  void showSplashScreen(const AliasData& image, int32_t width, int32_t height) override {
    splash = std::string(image.data ? image.data : "", static_cast<size_t>(image.size)) + " " +
             std::to_string(width) + "x" + std::to_string(height);
  }
  DialogManager* getDialogManager() override { return manager; }
  std::vector<std::string> details;
  bool graphical = false;
  std::string splash;
  DialogManager* manager = nullptr;
};

// Parses the text as the installer's description; the parser's message, or "".
inline std::string describe(Installer& installer, const std::string& xml) {
  ZUtils::ErrorCode e =
      installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127);
  return e.ok() ? "" : e.message();
}

}  // namespace engine_test
