// Fuzzes the INI reader and editor: the input's first three lines give a section,
// a key and a value, the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/zutils/ini_file.h"

namespace {

// Takes one line and moves data and size past its newline. Without a newline it takes all that is
// left, and later calls return empty strings.
std::string takeLine(const uint8_t*& data, size_t& size) {
  if (size == 0) return {};
  const void* nl = std::memchr(data, '\n', size);
  size_t n = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - data) : size;
  std::string line(reinterpret_cast<const char*>(data), n);
  size_t used = nl ? n + 1 : n;
  data += used;
  size -= used;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string section = takeLine(data, size);
  std::string key = takeLine(data, size);
  std::string value = takeLine(data, size);
  std::string body = size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  // An empty body may give no stream at all; the calls below then work on an empty list.
  FILE* in = fmemopen(body.empty() ? nullptr : body.data(), body.size(), "r");
  IniLines ini;
  if (in) {
    ini.load(in);
    std::fclose(in);
  }
  char buf[64];
  readIniLines(ini, section.c_str(), key.c_str(), "d", buf, sizeof buf);
  readIniLines(ini, section.c_str(), nullptr, nullptr, buf, sizeof buf);
  // With size 3 a section name is cut to one character, which exercises the list's limits.
  readIniLines(ini, nullptr, nullptr, nullptr, buf, 3);
  // The value serves as the before-key too, and an empty one passes null, so both ways of placing
  // an entry are reached.
  editIniLines(ini, section.c_str(), key.c_str(), value.c_str(), value.empty() ? nullptr : value.c_str());
  // The edits share one list: the entry is written, then removed, then its whole section goes.
  editIniLines(ini, section.c_str(), key.c_str(), nullptr, nullptr);
  editIniLines(ini, section.c_str(), nullptr, nullptr, nullptr);
  return 0;
}
