// What the engine's tests share: a log sink that keeps its lines, a user interface
// that keeps its detail lines, and an install description parsed from a text.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "system/zutils/console.h"
#include "win/path_map.h"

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

// An engine whose programs are recorded, not run, and whose answers file is set.
class ProgramRecorder : public Installer {
 public:
  struct Call {
    std::string file, arguments, directory;
    int flags = 0;
    int pollMs = 0;
    std::vector<std::string> extra;
  };
  ZUtils::ErrorCode runProgram(const char* file, const char* arguments, int flags, const char* directory,
                               InstallerUI* ui, int pollMs, ZUtils::RefString* output,
                               const RunProgramExParams* params) override {
    Call call{file ? file : "<null>",
              arguments ? arguments : "<null>",
              directory ? directory : "<null>",
              flags,
              pollMs,
              {}};
    if (params)
      for (const ZUtils::RefString& a : params->arguments) call.extra.push_back(a.text());
    calls.push_back(call);
    return failWith ? ZUtils::ErrorCode::failure("Wini::runProgram", failWith, "Could not start")
                    : ZUtils::ErrorCode();
  }
  bool getConfigFile(char* buffer, int size) override {
    ZUtils::RefString::copyBounded(buffer, configFile.c_str(), size);
    return true;
  }
  std::vector<Call> calls;
  int failWith = 0;
  std::string configFile;
};

// The bytes of a file of the simulated Windows, read or written on the host.
inline std::string hostText(const std::string& windowsPath) {
  std::ifstream in(win::mapPath(windowsPath).host, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void putText(const std::string& windowsPath, const std::string& text) {
  std::string host = win::mapPath(windowsPath).host;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << text;
}

// Parses the text as the installer's description; the parser's message, or "".
inline std::string describe(Installer& installer, const std::string& xml) {
  ZUtils::ErrorCode e =
      installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127);
  return e.ok() ? "" : e.message();
}

}  // namespace engine_test
