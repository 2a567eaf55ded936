// Helpers of the process tests: the test program placed into the simulated world,
// files read back, handles closed on scope exit.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win/error.h"
#include "win/path_map.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/wait.h"

namespace win::testing {

// Owns one handle. Copying is disabled because two owners would close the same handle twice; a
// test that closes it early must set h to null.
struct ScopedHandle {
  explicit ScopedHandle(HANDLE h = nullptr) : h(h) {}
  ~ScopedHandle() {
    // Both failure values are skipped, since OpenProcess returns null and CreateFileW returns
    // INVALID_HANDLE_VALUE.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE h;
};

// Copies the test program to a Windows path of the current root.
inline void installChild(const std::string& windowsPath) {
  MappedPath m = mapPath(windowsPath);
  std::filesystem::create_directories(std::filesystem::path(m.host).parent_path());
  std::filesystem::copy_file(WINLAYER_TEST_CHILD, m.host, std::filesystem::copy_options::overwrite_existing);
}

// Writes straight to the host file and creates missing folders, without passing through
// CreateFileW and its sharing checks.
inline void writeFile(const std::string& windowsPath, const std::string& text) {
  MappedPath m = mapPath(windowsPath);
  std::filesystem::create_directories(std::filesystem::path(m.host).parent_path());
  std::ofstream(m.host, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readFile(const std::string& windowsPath) {
  std::ifstream in(mapPath(windowsPath).host, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no entry, but an empty line in between is kept as an empty string.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// After a successful start the caller owns both handles in info and passes them to finish once.
struct Started {
  BOOL ok = 0;
  DWORD error = 0;
  PROCESS_INFORMATION info{};
};

inline Started start(const std::string& commandLine, const WCHAR* directory = nullptr,
                     void* environment = nullptr, DWORD flags = 0, STARTUPINFOW* startup = nullptr,
                     BOOL inherit = 0) {
  STARTUPINFOW plain{};
  plain.cb = sizeof plain;
  // CreateProcessW takes a writable command line, so it gets this local copy.
  std::u16string line = utf8ToUtf16(commandLine);
  Started s;
  s.ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags, environment, directory,
                        startup ? startup : &plain, &s.info);
  // Read at once, before another call can replace the error.
  s.error = s.ok ? 0 : GetLastError();
  return s;
}

// Waits for the end and closes both handles; the exit code.
inline DWORD finish(const Started& s) {
  // The exit code is read only after this wait; earlier it could still be STILL_ACTIVE.
  WaitForSingleObject(s.info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(s.info.hProcess, &code);
  CloseHandle(s.info.hThread);
  CloseHandle(s.info.hProcess);
  return code;
}

}  // namespace win::testing
