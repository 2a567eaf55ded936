// Fixtures of the Wini tests: a fresh simulated Windows, a Wini with an install
// description, a user interface and a log sink that record what they are given, and
// registry helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/installer_ui.h"
#include "system/wini.h"
#include "system/zutils/console.h"
#include "win/path_map.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"

namespace wini_test {

class RecordingUI : public InstallerUI {
 public:
  void refresh() override { ++refreshes; }
  void addDetailText(const char* text, int flush) override { details.push_back(text ? text : "<null>"); }
  int refreshes = 0;
  std::vector<std::string> details;
};

class RecordingConsole : public PConsole {
 public:
  RecordingConsole() { flags = 0; }
  // A line arrives in pieces (prefix, text, line end).
  void write(const char* bytes, int64_t count) override {
    pending.append(bytes, static_cast<size_t>(count));
    for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2))
      lines.push_back(pending.substr(0, end));
  }
  std::vector<std::string> lines;
  std::string pending;
};

inline std::string hostPath(const std::string& windowsPath) {
  return win::mapPath(windowsPath).host;
}

// A small program of the simulated Windows: a shell script at a mapped path.
inline void writeScript(const std::string& windowsPath, const std::string& body) {
  const std::string host = hostPath(windowsPath);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << "#!/bin/sh\n" << body;
}

inline std::string readHost(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string readWindows(const std::string& windowsPath) {
  return readHost(hostPath(windowsPath));
}

inline std::string productXml(const std::string& productDesc, const std::string& uninstall = "") {
  return "<RirevEzoraInstallation><ProductDesc>" + productDesc + "</ProductDesc><Installation><Uninstall>" +
         uninstall + "</Uninstall></Installation></RirevEzoraInstallation>";
}

inline const char* kProduct =
    "<Fullname>Prosket 2</Fullname><MajorVersion>2</MajorVersion><MinorVersion>1</MinorVersion>"
    "<MinestVersion>7</MinestVersion><Website>https://zubra.example</Website>";
inline const char* kUninstall =
    "<UninstallCmd>C:\\Program Files\\Prosket\\uninstall.exe</UninstallCmd>"
    "<InstallLogFile>C:\\Program Files\\Prosket\\install.log</InstallLogFile>";

// Each test: its own root, a Wini (machine-wide unless asked otherwise) that logs
// into a recording sink.
class WiniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    wini.setLogger(&console, 0);
  }
  void describe(const std::string& xml) {
    ZUtils::ErrorCode e = wini.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127);
    ASSERT_TRUE(e.ok()) << e.message();
  }
  std::string errors() const {
    std::string out;
    for (int i = 0; i < wini.errorList->count(); ++i) out += std::string(wini.errorList->get(i)) + "\n";
    return out;
  }

  win::ScopedRoot root;
  RecordingConsole console;
  RecordingUI ui;
  Wini wini{0, 0, 0, true};
};

inline void createKey(win::HKEY root, const char* path, win::REGSAM view = 0) {
  std::u16string wide = win::utf8ToUtf16(path);
  win::HKEY key = nullptr;
  ASSERT_EQ(
      win::RegCreateKeyExW(root, wide.c_str(), 0, nullptr, 0, win::KEY_WRITE | view, nullptr, &key, nullptr),
      0)
      << path;
  win::RegCloseKey(key);
}

inline void setValue(win::HKEY root, const char* path, const char* name, const std::string& text,
                     win::DWORD type = win::REG_SZ, win::REGSAM view = 0) {
  std::u16string wide = win::utf8ToUtf16(path);
  win::HKEY key = nullptr;
  ASSERT_EQ(
      win::RegCreateKeyExW(root, wide.c_str(), 0, nullptr, 0, win::KEY_WRITE | view, nullptr, &key, nullptr),
      0);
  std::u16string wideName = win::utf8ToUtf16(name), data = win::utf8ToUtf16(text);
  ASSERT_EQ(
      win::RegSetValueExW(key, wideName.c_str(), 0, type, reinterpret_cast<const win::BYTE*>(data.c_str()),
                          static_cast<win::DWORD>((data.size() + 1) * 2)),
      0);
  win::RegCloseKey(key);
}

struct RegValue {
  bool exists = false;
  std::string text;
  win::DWORD type = 0;
};

inline RegValue getValue(win::HKEY root, const char* path, const char* name) {
  RegValue out;
  std::u16string wide = win::utf8ToUtf16(path);
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, wide.c_str(), 0, win::KEY_READ, &key) != 0) return out;
  std::u16string wideName = win::utf8ToUtf16(name);
  char16_t data[4096] = {};
  win::DWORD size = sizeof data - 2;
  if (win::RegQueryValueExW(key, wideName.c_str(), nullptr, &out.type, reinterpret_cast<win::BYTE*>(data),
                            &size) == 0) {
    out.exists = true;
    out.text = win::utf16ToUtf8(std::u16string(data));
  }
  win::RegCloseKey(key);
  return out;
}

// What changed between two state dumps: "-line" for each line only in the first,
// "+line" for each line only in the second, sorted; lines that start with one of the
// skipped prefixes are left out (a file whose content a test checks by itself).
inline std::vector<std::string> dumpDifference(const std::string& before, const std::string& after,
                                               const std::vector<std::string>& skipped = {}) {
  auto lines = [&](const std::string& text) {
    std::multiset<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      bool skip = false;
      for (const std::string& prefix : skipped) skip = skip || line.rfind(prefix, 0) == 0;
      if (!skip) out.insert(line);
      pos = end + 1;
    }
    return out;
  };
  std::multiset<std::string> a = lines(before), b = lines(after);
  std::vector<std::string> out;
  for (const std::string& line : a)
    if (!b.count(line)) out.push_back("-" + line);
  for (const std::string& line : b)
    if (!a.count(line)) out.push_back("+" + line);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace wini_test
