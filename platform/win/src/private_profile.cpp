/*
 * Looks up values in INI-style text files, and lists section names or the keys of one section when
 * the caller leaves out the section or the key. Each call reads the whole file again into lines
 * and scans them from the top, so nothing is cached between calls. Text is compared and trimmed as
 * UTF-8 and turned into UTF-16 only when it is copied to the caller's buffer.
 */
#include "win/private_profile.h"

#include <cstdio>
#include <string>
#include <vector>

#include "win/crt.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/text.h"

namespace win {

namespace {

// Carriage returns count as blanks, so files with CRLF line ends parse like those with LF.
std::string trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

bool readLines(const WCHAR* file, std::vector<std::string>& lines) {
  std::string name = file ? utf16ToUtf8(file) : std::string();
  if (DWORD e = injectedFault("GetPrivateProfileString", name)) {
    SetLastError(e);
    return false;
  }
  FILE* in = file ? _wfopen(file, u"r") : nullptr;
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::string line;
  // An int, so that a 0xFF byte in the file stays distinct from EOF.
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  // Keeps a last line that has no newline: "a\nb" gives two lines, and "a\n" gives one.
  if (!line.empty()) lines.push_back(line);
  std::fclose(in);
  return true;
}

// Copies a text, cut to size - 1; the characters copied.
DWORD copyText(const std::u16string& text, WCHAR* buffer, DWORD size) {
  // A size of 0 must leave here, as size - 1 would wrap to a huge limit. With size 4, "abcdef" is
  // cut to "abc" and 3 is returned.
  if (!buffer || size == 0) return 0;
  DWORD n = static_cast<DWORD>(text.size());
  if (n > size - 1) n = size - 1;
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

// Names each ended by a NUL and one more NUL; a list that does not fit is cut.
DWORD copyList(const std::vector<std::string>& names, WCHAR* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  DWORD n = 0;
  for (const std::string& name : names) {
    std::u16string w = utf8ToUtf16(name);
    for (char16_t c : w) {
      // Two places stay free for the NUL after the name and the one that ends the list. With size
      // 6, the names "ab" and "cd" become "ab", NUL, "c", NUL, NUL.
      if (n + 2 >= size) break;
      buffer[n++] = c;
    }
    if (n + 2 > size) break;
    buffer[n++] = 0;
  }
  if (n + 1 > size) n = size - 1;
  buffer[n] = 0;
  if (n > 0 && n + 1 == size) buffer[n - 1] = 0;
  return n;
}

}  // namespace

DWORD GetPrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* defaultText,
                               WCHAR* buffer, DWORD size, const WCHAR* file) {
  std::u16string fallback = defaultText ? std::u16string(defaultText) : std::u16string();
  while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
  std::vector<std::string> lines;
  if (!readLines(file, lines)) {
    // An unreadable file lists as empty, while a value lookup gets the default; the last error set
    // by readLines stands in both cases.
    if (!section || !key) return copyList({}, buffer, size);
    return copyText(fallback, buffer, size);
  }
  std::string wantedSection = section ? trim(utf16ToUtf8(section)) : std::string();
  std::string wantedKey = key ? trim(utf16ToUtf8(key)) : std::string();
  std::vector<std::string> names;
  bool inSection = false;
  bool sectionSeen = false;
  for (const std::string& raw : lines) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // A header without its closing bracket takes the rest of the line as its name, so "[Foo" and
      // "[Foo]" both name Foo.
      std::string name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      if (!section) {
        names.push_back(name);
        continue;
      }
      // Only the first section of a name is read.
      inSection = !sectionSeen && equalsNoCase(name, wantedSection);
      // Stays set once the section has been met, so a later header of the same name cannot open it
      // again.
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!section || !inSection) continue;
    // Only the first equals sign splits the line, so "a=b=c" has the value "b=c". A line without
    // one is listed as a key by its whole text but never matches a lookup.
    size_t equals = line.find('=');
    std::string name = trim(line.substr(0, equals));
    if (!key) {
      names.push_back(name);
      continue;
    }
    if (equals == std::string::npos || !equalsNoCase(name, wantedKey)) continue;
    std::string value = trim(line.substr(equals + 1));
    // Strips one matching pair of quotes after trimming, which lets a value keep blanks at its
    // ends. The length check leaves a lone quote as it is.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    SetLastError(ERROR_SUCCESS);
    // The first matching key wins. An entry such as "k=" returns empty text with success, not the
    // default.
    return copyText(utf8ToUtf16(value), buffer, size);
  }
  // A named section that was not found also ends here, as an empty list with success.
  if (!section || !key) {
    SetLastError(ERROR_SUCCESS);
    return copyList(names, buffer, size);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return copyText(fallback, buffer, size);
}

}  // namespace win
