// The replay of an action log and a backup from arbitrary bytes: the first two bytes
// give the log's length, the log follows, the rest is the backup file. Each input is
// replayed in a fresh simulated Windows holding a few files.
#include <cstdint>
#include <cstdio>
#include <string>

#include "system/wini.h"
#include "system/zutils/paths.h"
#include "win/root.h"

namespace {

void put(const char* path, const std::string& bytes) {
  FILE* f = ZUtils::fopenUtf8(path, "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t logSize = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
  if (logSize > size - 2) logSize = size - 2;
  std::string log(reinterpret_cast<const char*>(data + 2), logSize);
  std::string backup(reinterpret_cast<const char*>(data + 2 + logSize), size - 2 - logSize);

  win::ScopedRoot root;
  win::ensureRoot();
  ZUtils::createPath("C:\\App\\bin\\");
  put("C:\\App\\bin\\app.exe", "MZ");
  put("C:\\App\\readme.txt", "read me\r\n");
  put("C:\\App\\settings.ini", "[Main]\r\nMode=old\r\n");
  put("C:\\App\\install.log", log);
  put("C:\\App\\backup.bin", backup);

  Wini wini(0, 0, 0, true);
  if (!wini.variables.init("HostInstallation", &wini, nullptr).ok()) return 0;
  wini.description.parseText("<RirevEzoraInstallation/>", 25, -1, 127);
  ZUtils::ErrorCode result;
  wini.init(result, "C:\\App\\install.log", 0, Installer::kUninstallMode);
  if (result) return 0;
  wini.prepareUninstall(nullptr, "C:\\App\\backup.bin");
  wini.closeLogs();
  return 0;
}
