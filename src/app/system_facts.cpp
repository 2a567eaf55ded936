/*
 * Fills the record of machine facts from the running system and, on request, from a text file laid
 * over it. The environment variable is looked at only in the last function, which reads the system
 * first and then the file into a copy. The parsers are strict: a value must be digits within its
 * limit, and the first bad line ends the reading.
 */
#include "app/system_facts.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <swd/swd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/log.h"

namespace {

bool parseUnsigned(const std::string& text, uint64_t limit, uint64_t& out) {
  // 20 digits are the length of the largest 64-bit number; longer texts are refused, leading zeros
  // included.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so nothing overflows. With limit 255, "256" reaches v = 25 and
    // digit 6: (255 - 6) / 10 is 24, so it is refused. The limit must be at least 9.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

// "A.B.C.D" into four 16-bit parts.
bool parseFileVersion(const std::string& text, FileVersion& out) {
  std::stringstream in(text);
  std::string piece;
  int n = 0;
  while (std::getline(in, piece, '.')) {
    uint64_t v = 0;
    // A fifth piece is refused before it could be written past the array.
    if (n == 4 || !parseUnsigned(piece, 0xFFFF, v)) return false;
    out.part[n++] = uint16_t(v);
  }
  return n == 4;
}

bool parseWindows(const std::string& text, WindowsVersion& out) {
  const size_t a = text.find('.');
  const size_t b = a == std::string::npos ? a : text.find('.', a + 1);
  if (b == std::string::npos) return false;
  uint64_t major = 0, minor = 0, build = 0;
  if (!parseUnsigned(text.substr(0, a), 0xFFFFFFFFu, major) ||
      !parseUnsigned(text.substr(a + 1, b - a - 1), 0xFFFFFFFFu, minor) ||
      !parseUnsigned(text.substr(b + 1), 0xFFFFFFFFu, build))
    return false;
  out.major = uint32_t(major);
  out.minor = uint32_t(minor);
  // The build stays text, as the record holds it, but only after it has parsed as a number; a
  // further ".5" behind it is refused.
  out.build = text.substr(b + 1);
  return true;
}

}  // namespace

SystemFacts readSystemFacts() {
  SystemFacts facts;
  // The word struct is needed: the function sysinfo hides the type of the same name.
  struct sysinfo info {};
  if (sysinfo(&info) == 0) facts.physicalMemory = uint64_t(info.totalram) * info.mem_unit;
  struct utsname name {};
  if (uname(&name) == 0) facts.kernelRelease = name.release;
  // The first value is asked of the library at run time, the second was fixed when this was
  // compiled.
  facts.deviceVersion = swdVersion();
  facts.requiredDeviceVersion = SWD_VERSION;
  return facts;
}

bool readSystemFactsFile(const std::string& path, SystemFacts& facts, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key, value, extra;
    words >> key >> value;
    // Exactly one value per line; a missing or second one makes the line an error.
    const bool single = !value.empty() && !(words >> extra);
    bool ok = single;
    uint64_t n = 0;
    if (!ok) {
    } else if (key == "windows") {
      WindowsVersion w;
      ok = parseWindows(value, w);
      if (ok) facts.windows = w;
    } else if (key == "tool1" || key == "tool2") {
      FileVersion v;
      ok = parseFileVersion(value, v);
      if (ok) facts.driverTools[key == "tool1" ? 0 : 1] = v;
    } else if (key == "battery") {
      ok = parseUnsigned(value, 255, n);
      if (ok) facts.batteryFlag = uint8_t(n);
    } else if (key == "memory") {
      ok = parseUnsigned(value, ~uint64_t(0), n);
      if (ok) facts.physicalMemory = n;
    } else {
      ok = false;
    }
    if (!ok) {
      // Lines before the bad one have already changed the facts, so after a failure the caller
      // should drop the record.
      error = path + ":" + std::to_string(number) + ": not understood: " + line;
      return false;
    }
  }
  return true;
}

SystemFacts currentSystemFacts() {
  SystemFacts facts = readSystemFacts();
  const char* file = std::getenv("PROSKET_TEST_SYSTEM");
  if (file && *file) {
    // Reading into a copy keeps a half-read file out of the result.
    SystemFacts overlaid = facts;
    std::string error;
    if (readSystemFactsFile(file, overlaid, error))
      facts = overlaid;
    else
      logMessage("Warning: system description ignored: %s", error.c_str());
  }
  return facts;
}
