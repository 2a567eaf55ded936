// An installation and its uninstallation over a fresh simulated Windows, as the
// front ends drive the engine: a payload made from a description and files, the
// run with a recording user interface, then a second engine that replays the log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "system/zutils/paths.h"
#include "engine/payload_test_support.h"
#include "mkpayload/payload_writer.h"
#include "system/wini.h"
#include "system/zutils/console.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"
#include "winsim_state.h"

namespace run_test {

// A product installed into C:\Program Files\RoundTrip whose log, backup and description
// go to its "uninstall" folder and are deleted by its uninstall wildcards; the file set
// "Main" is left open for the FN elements of a test.
inline const char* const kHead =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Round Trip</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>0</MinorVersion></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\RoundTrip</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\uninstall\\install.log</InstallLogFile>"
    "<UninstallCmd>[ROOT]\\uninstall\\setup.exe</UninstallCmd><InstallBackupFile>[ROOT]\\uninstall\\backup.bin</InstallBackupFile>"
    "<UninstallXmlFile>[ROOT]\\uninstall\\uninstall.xml</UninstallXmlFile></Uninstall></Installation>"
    "<UninstallWildcards><Del Dest='[ROOT]\\uninstall'>install.log</Del>"
    "<Del Dest='[ROOT]\\uninstall'>backup.bin</Del></UninstallWildcards>"
    "<Dialogs><CopyProgress/></Dialogs><FileSet Name='Main'><FN Dest='[ROOT]\\uninstall' Alias='uninstall.xml'>uninstall.xml</FN>";

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Lines of b that a lacks.
inline std::vector<std::string> added(const std::string& a, const std::string& b) {
  std::vector<std::string> out, before = linesOf(a);
  for (const std::string& line : linesOf(b))
    if (std::find(before.begin(), before.end(), line) == before.end()) out.push_back(line);
  return out;
}

inline void putFile(const std::string& windowsPath, const std::string& text) {
  ZUtils::createPath((windowsPath.substr(0, windowsPath.find_last_of('\\') + 1)).c_str());
  FILE* f = ZUtils::fopenUtf8(windowsPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}


class RecordingUI : public InstallerUI {
 public:
  void addDetailText(const char* text, int flush) override {
    if (text) details.push_back(text);
  }
  void setProgress(int percent) override { progress.push_back(percent); }
  bool ignoresErrors() override { return ignore; }
  const char* getName() override { return "recording"; }
  std::vector<std::string> details;
  std::vector<int> progress;
  bool ignore = false;
};

class KeptLog : public PConsole {
 public:
  KeptLog() { flags = 0; }
  void write(const char* bytes, int64_t count) override {
    pending.append(bytes, static_cast<size_t>(count));
    for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2))
      lines.push_back(pending.substr(0, end));
  }
  bool has(const std::string& part) const {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
  std::string pending;
};

// Writes "C:\setup.exe" holding the description and the archive entries.
inline void writeSetup(const win::ScopedRoot& root, const std::string& xml,
                       const std::vector<mkpayload::Entry>& archive, mkpayload::Layout& layout,
                       const std::vector<mkpayload::Embedded>& embedded = {}) {
  mkpayload::PayloadContents contents;
  contents.description.push_back(payload_test::bytes("install.xml", xml));
  // The description travels as a payload file too, for the uninstallation.
  contents.archive.push_back(payload_test::bytes("uninstall.xml", xml, "uninstall.xml"));
  for (const mkpayload::Entry& e : archive) contents.archive.push_back(e);
  contents.solidStripes = 2;
  contents.embedded = embedded;
  std::string error;
  ASSERT_TRUE(mkpayload::writePayload(contents, root.path() + "/drive_c/setup.exe", layout, error)) << error;
}

// A string value as the installer's environment or a program of the machine set it.
inline void putValue(win::HKEY hive, const std::string& path, const std::string& name, win::DWORD type,
                     const std::string& text) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(hive, win::utf8ToUtf16(path).c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr),
            0);
  std::u16string data = win::utf8ToUtf16(text);
  ASSERT_EQ(win::RegSetValueExW(key, win::utf8ToUtf16(name).c_str(), 0, type,
                                reinterpret_cast<const win::BYTE*>(data.c_str()),
                                static_cast<win::DWORD>((data.size() + 1) * 2)),
            0);
  win::RegCloseKey(key);
}

// init and initialize of a host engine over the setup file; 0 on success.
inline int startInstaller(Wini& wini, KeptLog& log, const mkpayload::Layout& layout, InstallerUI* ui) {
  wini.setLogger(&log, 3);
  if (!wini.variables.init("HostInstallation", &wini, &log).ok()) return -1;
  ZUtils::ErrorCode result;
  wini.init(result, "C:\\setup.exe", layout.payloadOffset, Installer::kMakeBackups | Installer::kLoadArchive);
  if (result) {
    ADD_FAILURE() << result.message();
    return -1;
  }
  if (ZUtils::ErrorCode e = wini.initDecompression()) {
    ADD_FAILURE() << e.message();
    return -1;
  }
  if (ZUtils::ErrorCode e = wini.initEmbeddedInstallations()) {
    ADD_FAILURE() << e.message();
    return -1;
  }
  return wini.initialize(ui);
}

// The uninstallation of the product whose action log is at the path: 0 on success.
// With `unregister`, the product's uninstall registration goes too, as the front
// ends' unregistration step does after the replay.
inline int uninstall(const char* logPath, KeptLog& log, InstallerUI* ui, bool unregister = false) {
  Wini wini(0, 0, 0, true);
  wini.setLogger(&log, 3);
  if (!wini.variables.init("HostInstallation", &wini, &log).ok()) return -2;
  ZUtils::ErrorCode result;
  wini.init(result, logPath, 0, Installer::kUninstallMode);
  if (result) return -3;
  try {
    wini.initUninstallFromLog(ui, &log);
  } catch (const GenericError& e) {
    ADD_FAILURE() << e.getMessage();
    return -4;
  }
  int replayed = wini.runUninstallation(ui);
  wini.runCleanupLog(ui);
  if (unregister) {
    char name[1024];
    if (wini.getFullname(name, sizeof name) != 0 || !wini.unregisterApplication(name)) replayed = -5;
  }
  wini.closeLogs();
  return replayed;
}

}  // namespace run_test
