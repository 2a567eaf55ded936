// Hive files as the registry reads them: any text either parses, and then formats to
// a text that parses back to the same, or is damaged at a line; the dump of what
// parsed never reads past a value.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "hive_file.h"
#include "win/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  win::HiveData hive;
  size_t line = 0;
  if (win::parseHive(text, hive, line)) {
    std::string formatted = win::formatHive(hive);
    win::HiveData again;
    if (!win::parseHive(formatted, again, line) || win::formatHive(again) != formatted) __builtin_trap();
  } else if (line == 0) {
    __builtin_trap();
  }
  // A root of this process for the dump, removed when the process ends.
  static const struct Root {
    std::string dir = "/tmp/prosket-hive-fuzz-" + std::to_string(getpid());
    Root() { std::filesystem::create_directories(dir); }
    ~Root() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } scratch;
  const std::string& root = scratch.dir;
  if (FILE* file = std::fopen((root + "/" + win::kRegistryHkcuFile).c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  win::dumpRegistry(root);
  return 0;
}
