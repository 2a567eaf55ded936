/*
 * Lets chosen operations fail with chosen Win32 codes, taken from a text file in the root.
 * addFault appends lines of operation, pattern and code, and injectedFault returns the code of the
 * first line that matches, or 0.
 */
#include "win/fault.h"
#include "state_file.h"
#include "state_watch.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "win/root.h"
#include "win/text.h"

namespace win {

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || asciiLower(pattern[p]) == asciiLower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes in one more character and matching resumes after it;
      // earlier stars need no retry.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

DWORD injectedFault(std::string_view operation, std::string_view subject) {
  std::string text;
  readStateFileCached(rootFile(kFaultsFile), text);
  for (const std::string& line : splitLines(text)) {
    size_t a = line.find('\t');
    // Lines with fewer than two tabs are ignored.
    if (a == std::string::npos) continue;
    size_t b = line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    if (!equalsNoCase(std::string_view(line).substr(0, a), operation)) continue;
    if (!wildcardMatch(std::string_view(line).substr(a + 1, b - a - 1), subject)) continue;
    // Base 0 accepts "32" as well as "0x20". A code of 0 does not end the search.
    DWORD code = static_cast<DWORD>(std::strtoul(line.c_str() + b + 1, nullptr, 0));
    if (code != 0) return code;
  }
  return 0;
}

// Neither text may contain a tab or newline, which separate fields and lines.
void addFault(std::string_view operation, std::string_view pattern, DWORD error) {
  appendStateFile(rootFile(kFaultsFile),
                  std::string(operation) + '\t' + std::string(pattern) + '\t' + std::to_string(error) + '\n');
}

}  // namespace win
