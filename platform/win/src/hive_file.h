// The text form of one registry hive: a "K<TAB>path" line per key and a
// "V<TAB>path<TAB>name<TAB>type<TAB>hex data" line per value, each ended by a line
// feed, keys sorted by their lower-case path. A hive that does not parse is damaged
// and is never rewritten, so a cut or scribbled file loses nothing more.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "win/types.h"

namespace win {

struct HiveValue {
  std::string name;
  DWORD type = 0;
  std::string data;
};

struct HiveKey {
  std::string path;  // as created, "" for the hive's root
  std::vector<HiveValue> values;
};

// Keys by their lower-case path; the root ("") is always there.
using HiveData = std::map<std::string, HiveKey>;

// Parses a hive's text. A line that does not parse, or a last line without its line
// feed, makes the hive damaged: false, with that line's number (from 1).
bool parseHive(const std::string& text, HiveData& data, size_t& damagedLine);
std::string formatHive(const HiveData& data);

// Loads a hive file: a missing file is an empty hive; false with the line for a
// damaged one (reported on standard error once per process, as "<file>:<line>").
bool loadHiveFile(const std::string& file, HiveData& data, size_t& damagedLine);

// Escaping of names and paths in the hive and dump texts: '%' and control characters as %XX.
std::string escapeHiveText(const std::string& text);
std::string hexOf(const std::string& data);

}  // namespace win
