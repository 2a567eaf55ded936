/*
 * Checks and normalises Windows path text, and looks for links on the way to a file. The text
 * checks work on characters alone and answer null or a constant reason; only linkAt asks the file
 * system. joinName relies on plainNameProblem for its name, and linkBelow calls linkAt for each
 * longer prefix of the path. Both ways of building a path write their output only after every
 * check has passed.
 */
#include "engine/path_confinement.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "system/zutils/ref_string.h"
#include "system/zutils/wide_text.h"
#include "win/error.h"
#include "win/files.h"

namespace PathConfinement {

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Windows drops trailing dots and blanks from a component, so ". ." or "..." could
// stand for "." or "..": such components are never taken as names.
bool dotsAndBlanksOnly(std::string_view component) {
  // An empty component also gives true, so callers deal with empty text before they ask.
  for (char c : component)
    if (c != '.' && c != ' ') return false;
  return true;
}

const char* componentProblem(std::string_view component) {
  if (component.find(':') != std::string_view::npos) return "a colon after the drive";
  if (dotsAndBlanksOnly(component)) return "a component of dots and blanks";
  return nullptr;
}

}  // namespace

const char* plainNameProblem(const char* name) {
  // The order of the tests decides which reason is given, as a name can fail several: "a/../b" is
  // reported for its ".." and not for its separators.
  if (!name || !*name) return "an empty name";
  if (isSeparator(name[0])) return "a root";
  // "c:" and "C:\x" are drives, while "c:x" falls through to the colon test. name[2] is read only
  // after a colon at name[1], so the reads stay within the text.
  if (isDriveLetter(name[0]) && name[1] == ':' && (!name[2] || isSeparator(name[2]))) return "a drive";
  if (std::strchr(name, ':')) return "a colon";
  std::string_view text(name);
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of("\\/", start);
    std::string_view component = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (component == "." || component == "..") return "a \".\" or \"..\" component";
    // The last component has been checked by now, also when the name has no separator at all.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (text.find_first_of("\\/") != std::string_view::npos) return "a separator in a file name";
  if (dotsAndBlanksOnly(text)) return "a name of dots and blanks";
  return nullptr;
}

const char* normalizeAbsolute(char* path, int size) {
  if (!path || size <= 0 || !*path) return "not a drive or network path";
  // The views below point into the caller's buffer, so it must not change until the result has
  // been built in a string of its own.
  std::string_view text(path);
  std::string prefix;
  size_t rest = 0;
  if (isDriveLetter(text[0]) && text.size() >= 2 && text[1] == ':') {
    if (text.size() > 2 && !isSeparator(text[2])) return "a drive-relative path";
    prefix = std::string(text.substr(0, 2));
    rest = 2;
  } else if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
    // \\server\share: both named, neither a device prefix ("\\?\", "\\.\").
    size_t at = 2;
    std::string parts[2];
    // Runs once for the server and once for the share. For "\\server" alone the second part is
    // empty and the path is refused.
    for (std::string& part : parts) {
      while (at < text.size() && isSeparator(text[at])) ++at;
      size_t end = text.find_first_of("\\/", at);
      part = std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      at = end == std::string_view::npos ? text.size() : end;
      if (part.empty() || part == "?" || part == ".") return "not a drive or network path";
      // Also refuses ".." as a server or share, since it consists of dots only.
      if (const char* problem = componentProblem(part)) return problem;
    }
    prefix = "\\\\" + parts[0] + "\\" + parts[1];
    rest = at;
  } else {
    return "not a drive or network path";
  }

  std::vector<std::string_view> kept;
  // Walks what follows the prefix: "C:/a//b/./c/" skips the empty and "." components, keeps a, b
  // and c, and becomes "C:\a\b\c".
  size_t start = rest;
  while (start < text.size()) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view component = text.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // The prefix is not in kept, so ".." cannot remove the drive, the server or the share.
      if (kept.empty()) return "a \"..\" above the drive or share";
      kept.pop_back();
      continue;
    }
    // Only an exact "." or ".." is resolved above; a variant such as ".. " arrives here and is
    // refused.
    if (const char* problem = componentProblem(component)) return problem;
    kept.push_back(component);
  }
  std::string out = prefix;
  for (std::string_view component : kept) {
    out += '\\';
    out += component;
  }
  // Only a drive prefix has two characters. "C:" alone would mean the current folder of the drive,
  // so its root gets the separator.
  if (kept.empty() && prefix.size() == 2) out += '\\';
  // Equal is too long as well, because the terminator needs a byte: "C:\" takes a size of 4.
  if (out.size() >= static_cast<size_t>(size)) return "a path too long";
  std::memcpy(path, out.c_str(), out.size() + 1);
  return nullptr;
}

const char* joinName(const char* directory, const char* name, char* out, int size) {
  // Comes first because it also refuses a null name, which strlen below could not take.
  if (const char* problem = plainNameProblem(name)) return problem;
  if (!directory || !out || size <= 0) return "not a drive or network path";
  size_t length = std::strlen(directory);
  bool separated = length > 0 && isSeparator(directory[length - 1]);
  // "C:\d" and "f.txt" give 4 + 1 + 5 = 10 characters, so out needs 11 bytes. The directory itself
  // is not checked or normalised.
  size_t total = length + (separated ? 0 : 1) + std::strlen(name);
  if (total >= static_cast<size_t>(size)) return "a path too long";
  std::memcpy(out, directory, length);
  if (!separated) out[length++] = '\\';
  std::memcpy(out + length, name, std::strlen(name) + 1);
  return nullptr;
}

namespace {

const char* linkAt(const char* path, win::DWORD* lastError) {
  ZUtils::Utf8ToWideText wide(path);
  win::DWORD attributes = win::GetFileAttributesW(wide.wide());
  // The error is fetched right after the failed call, before another call can replace it. A path
  // that cannot be looked at is not reported as a link.
  if (lastError) *lastError = attributes == win::INVALID_FILE_ATTRIBUTES ? win::GetLastError() : 0;
  if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
    return "a symbolic link";
  return nullptr;
}

}  // namespace

const char* isLink(const char* path) {
  return linkAt(path, nullptr);
}

const char* linkBelow(const char* target, const char* path, win::DWORD* lastError) {
  if (lastError) *lastError = 0;
  if (!target || !path) return nullptr;
  size_t from = std::strlen(target);
  std::string text(path);
  // A plain text comparison, so case and separators must match; both paths should come in the same
  // normalised form.
  if (text.compare(0, from, target) != 0) return "a path outside its folder";
  while (from < text.size()) {
    while (from < text.size() && isSeparator(text[from])) ++from;
    if (from >= text.size()) break;
    size_t end = text.find_first_of("\\/", from);
    if (end == std::string::npos) end = text.size();
    // For target "C:\target" and path "C:\target\real\new.txt" this looks at "C:\target\real",
    // then at the whole path. Each look overwrites lastError, so the last one made is what the
    // caller sees. A missing component does not end the walk.
    if (const char* problem = linkAt(text.substr(0, end).c_str(), lastError)) return problem;
    from = end;
  }
  return nullptr;
}

}  // namespace PathConfinement
