/*
 * Checks the hive text at two levels: parseHive and formatHive on plain strings, then the registry
 * calls and the state dump on a damaged file under a ScopedRoot. The string cases fix which line
 * is blamed for each kind of damage. The file case then shows that the same verdict stops reads
 * and writes alike, and leaves the file's bytes as they were.
 */
#include "hive_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "win/dump.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

// Reads in binary, so that a comparison sees each byte as it is on disk; a file that cannot be
// opened gives "".
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HiveFile, TextRoundTripsAndEveryDamageIsFoundAtItsLine) {
  HiveData data;
  size_t line = 0;
  // The root's value stands last on purpose, so that the formatted text has to differ in order.
  // %09 is an escaped tab, which would otherwise split the name into two fields.
  const std::string sound = "K\tSoftware\nV\tSoftware\tName%09x\t1\t410000\nV\t\t\t4\t01000000\n";
  ASSERT_TRUE(parseHive(sound, data, line));
  EXPECT_EQ(data.at("software").values.at(0).name, "Name\tx");
  // Root values first, then keys in order.
  EXPECT_EQ(formatHive(data), "V\t\t\t4\t01000000\nK\tSoftware\nV\tSoftware\tName%09x\t1\t410000\n");
  EXPECT_TRUE(parseHive("", data, line));
  // Each text breaks one rule, and line is where that must be noticed. "410" leaves half a byte
  // over, and 4294967296 is 2^32, one more than a DWORD holds.
  struct Case {
    const char* label;
    std::string text;
    size_t line;
  } cases[] = {
      {"cut mid-line", "K\tA\nV\tA\tv\t1\t41", 2},
      {"unterminated last line", "K\tA\nK\tB", 2},
      {"unknown record", "K\tA\nX\tB\n", 2},
      {"too few fields", "V\tA\tv\t1\n", 1},
      {"too many fields", "K\tA\tB\n", 1},
      {"odd hex", "V\tA\tv\t1\t410\n", 1},
      {"not hex", "V\tA\tv\t1\t4g\n", 1},
      {"type not a number", "V\tA\tv\tx\t41\n", 1},
      {"type too large", "V\tA\tv\t4294967296\t41\n", 1},
      {"stray escape", "K\tA%2\n", 1},
      {"blank line", "K\tA\n\nK\tB\n", 2},
      {"carriage return", "K\tA\r\n", 1},
      {"empty key path", "K\t\n", 1},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parseHive(c.text, data, line)) << c.label;
    EXPECT_EQ(line, c.line) << c.label;
  }
}

// A hive cut or scribbled on disk is not taken for a smaller one: every call on it
// fails, nothing rewrites it, and the dump says where it broke.
TEST(HiveFile, DamagedHiveRefusesEveryCallAndIsNeverRewritten) {
  ScopedRoot root;
  std::string file = root.path() + "/" + kRegistryHkcuFile;
  // Only the last line is bad, for want of its line feed. Software itself stands on a sound line,
  // so opening it would succeed if the lines before the damage were kept.
  const std::string damaged = "K\tSoftware\nK\tSoftware\\Keep\nV\tSoftware\\Keep\tv\t1\t4100";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the first registry call reads it.
  std::ofstream(file, std::ios::binary) << damaged;
  HKEY key = nullptr;
  // Capturing has to start before the first call, because the damage is reported once per process.
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key),
            LSTATUS(ERROR_REGISTRY_CORRUPT));
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            LSTATUS(ERROR_REGISTRY_CORRUPT));
  const char16_t data[] = u"x";
  EXPECT_EQ(
      RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data),
      LSTATUS(ERROR_REGISTRY_CORRUPT));
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, u"v", nullptr, nullptr, nullptr, &size),
            LSTATUS(ERROR_REGISTRY_CORRUPT));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Keep"), LSTATUS(ERROR_REGISTRY_CORRUPT));
  char16_t name[64];
  DWORD nameSize = 64;
  EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            LSTATUS(ERROR_REGISTRY_CORRUPT));
  std::string log = testing::internal::GetCapturedStderr();
  // Six calls have failed by now, yet the log holds a single line.
  EXPECT_EQ(log, "registry hive damaged: " + file + ":3\n");  // once
  EXPECT_EQ(fileText(file), damaged);
  std::string dump = dumpState(root.path());
  EXPECT_NE(dump.find("[registry]\ndamaged registry_hkcu.txt:3\n"), std::string::npos) << dump;
  // The other hives are untouched by the damage; a missing hive is an empty one.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      LSTATUS(ERROR_SUCCESS));
  RegCloseKey(key);
}

}  // namespace
}  // namespace win
