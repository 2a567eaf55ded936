#include "system/zutils/paths.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "system/zutils/error_text.h"
#include "system/zutils/heap.h"
#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/crt.h"
#include "win/error.h"
#include "win/files.h"
#include "win/find.h"

namespace ZUtils {

namespace {

bool isSep(char c) {
  return c == '\\' || c == '/';
}
bool isBlank(char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

}  // namespace

bool fileExists(const char* path) {
  if (!path || !*path) return false;
  Utf8ToWideText wide(path);
  return win::GetFileAttributesW(wide.wide()) != win::INVALID_FILE_ATTRIBUTES;
}

int directoryExists(const char* path) {
  if (!path || !*path) return 0;
  Utf8ToWideText wide(path);
  win::DWORD a = win::GetFileAttributesW(wide.wide());
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

FILE* fopenUtf8(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  Utf8ToWideText widePath(path), wideMode(mode);
  return win::_wfopen(widePath.wide(), wideMode.wide());
}

void normalizePath(RefString& out, const char* path) {
  if (!path) {
    out.reset();
    return;
  }
  std::string s;
  size_t i = 0;
  if (isSep(path[0]) && isSep(path[1])) {
    s = "\\\\";  // a leading double separator stays
    while (isSep(path[i])) ++i;
  }
  for (; path[i]; ++i) {
    if (!isSep(path[i]))
      s += path[i];
    else if (s.empty() || s.back() != '\\')
      s += '\\';
  }
  out = RefString::fromCString(s.c_str());
}

int convertSlashes(char* text, char separator) {
  if (!text || !*text) return 0;
  if (separator == 0) separator = '\\';
  int changed = 0;
  char* w = text;
  for (char* r = text; *r; ++r) {
    char c = *r;
    if (isSep(c)) {
      if (c != separator) ++changed;
      c = separator;
    }
    // Runs collapse after the first character, so a leading "\\\\" stays.
    if (c == separator && w > text + 1 && w[-1] == separator) {
      if (*r == separator) ++changed;
      continue;
    }
    *w++ = c;
  }
  *w = 0;
  return changed;
}

void getDirectoryPart(RefString& out, const char* path) {
  RefString normal;
  normalizePath(normal, path);
  const char* text = normal.c_str();
  const char* slash = text ? std::strrchr(text, '\\') : nullptr;
  if (!slash) {
    out.reset();
    return;
  }
  RefString::assignN(out, text, static_cast<int>(slash - text));
  if (!out.c_str()) out = RefString::fromCString("");
}

void getFileNamePart(RefString& out, const char* path) {
  RefString normal;
  normalizePath(normal, path);
  const char* text = normal.c_str();
  const char* slash = text ? std::strrchr(text, '\\') : nullptr;
  out = RefString::fromCString(slash ? slash + 1 : text);
}

void appendPath(char* path, const char* component, int size) {
  if (!path || size <= 0) return;
  const void* end = std::memchr(path, 0, static_cast<size_t>(size));
  if (!end) return;
  int len = static_cast<int>(static_cast<const char*>(end) - path);
  if (!component) component = "";
  if (len > 0 && !isSep(path[len - 1]) && *component && len < size - 1) path[len++] = '\\';
  if (isSep(*component)) ++component;
  while (*component && len < size - 1) path[len++] = *component++;
  path[len] = 0;
}

ErrorCode createPath(const char* path) {
  static const char* const kWhere = "createPathImpl";
  if (!path || !*path) return ErrorCode::failure(kWhere, -1, "Empty string argument");
  char work[1024];
  RefString::copyBounded(work, path, sizeof work);
  int len = static_cast<int>(std::strlen(work));
  if (std::strlen(path) >= 260) return ErrorCode::failure(kWhere, -1, "Path length exceeds MAX_PATH");
  for (int i = 0; i < len; ++i)
    if (work[i] == '/') work[i] = '\\';
  int pos = 0;
  if (len >= 3 && std::isalpha(static_cast<unsigned char>(work[0])) && work[1] == ':' && work[2] == '\\') {
    pos = 2;
  } else if (len >= 2 && work[0] == '\\' && work[1] == '\\') {
    const char* end = std::strchr(work + 2, '\\');
    pos = end ? static_cast<int>(end - work) : len - 1;
  }
  while (pos < len - 1 && work[pos] == '\\') ++pos;
  win::DWORD failure = 0;
  int failureEnd = -1;
  for (int i = pos; i < len; ++i) {
    if (work[i] != '\\' && i != len - 1) continue;
    char saved = work[i + 1];
    work[i + 1] = 0;
    Utf8ToWideText wide(work);
    win::DWORD a = win::GetFileAttributesW(wide.wide());
    if (a != win::INVALID_FILE_ATTRIBUTES) {
      if (!(a & win::FILE_ATTRIBUTE_DIRECTORY)) {
        ErrorCode e =
            ErrorCode::failure(kWhere, 183, "%s already exists, but is not a valid directory", work);
        return e;
      }
      failure = 0;
    } else if (win::CreateDirectoryW(wide.wide(), nullptr)) {
      failure = 0;
    } else {
      win::DWORD code = win::GetLastError();
      if (code == win::ERROR_ALREADY_EXISTS || code == 0) {
        failure = 0;
      } else if (failure == 0) {
        failure = code;
        failureEnd = i;
      }
    }
    work[i + 1] = saved;
  }
  if (failure) {
    work[failureEnd + 1] = 0;
    RefString text = getSystemErrorText(failure);
    return ErrorCode::failure(kWhere, static_cast<int32_t>(failure), "%s %s", work, text.text());
  }
  return ErrorCode();
}

void collapseDoubleSeparators(char* path) {
  if (!path) return;
  char* w = path;
  char* r = path;
  // A network path's leading pair ("\\\\server\\share") is no doubled separator.
  if (isSep(r[0]) && isSep(r[1]) && !isSep(r[2])) {
    w += 2;
    r += 2;
  }
  for (; *r; ++r) {
    if (isSep(*r) && isSep(r[1])) continue;
    *w++ = *r;
  }
  *w = 0;
}

void stripTrailingSeparators(char* path, int size) {
  if (!path || size <= 0) return;
  const void* end = std::memchr(path, 0, static_cast<size_t>(size));
  if (!end) return;
  int len = static_cast<int>(static_cast<const char*>(end) - path);
  while (len > 1 && isSep(path[len - 1])) path[--len] = 0;
}

void normalizePathInPlace(char* path) {
  if (!path || !*path) return;
  trimInPlace(path);
  auto slashesAndRuns = [path] {
    for (char* p = path; *p; ++p)
      if (*p == '/') *p = '\\';
    if (!*path) return;
    char* w = path + 1;
    for (char* r = path + 1; *r; ++r) {
      if (*r == '\\' && w[-1] == '\\' && w - 1 > path) continue;
      *w++ = *r;
    }
    *w = 0;
  };
  slashesAndRuns();
  char* w = path;
  for (char* r = path; *r; ++r) {
    if (isBlank(*r)) {
      char* q = r;
      while (isBlank(*q)) ++q;
      if (*q == '\\') {
        r = q - 1;
        continue;
      }
    }
    *w++ = *r;
  }
  *w = 0;
  slashesAndRuns();
}

void FileList::fill(const char* pattern) {
  clear();
  if (!pattern || !*pattern) return;
  std::string dir(pattern);
  size_t slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  Utf8ToWideText wide(pattern);
  win::WIN32_FIND_DATAW data;
  win::HANDLE h = win::FindFirstFileW(wide.wide(), &data);
  if (h == win::INVALID_HANDLE_VALUE) return;
  do {
    WideToUtf8Text name(data.cFileName);
    const char* n = name.utf8();
    if (!n || !std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
    std::string full = dir + n;
    char* copy = static_cast<char*>(heapAlloc(full.size() + 1));
    if (!copy) break;
    std::memcpy(copy, full.c_str(), full.size() + 1);
    names_.append(copy);
  } while (win::FindNextFileW(h, &data));
  win::FindClose(h);
  std::sort(names_.begin(), names_.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

void FileList::clear() {
  for (char* name : names_) heapFree(name);
  names_.freeItems();
}

const char* FileList::get(int index) const {
  return index >= 0 && index < names_.count() ? names_[index] : nullptr;
}

void listFiles(FileList& out, const char* pattern) {
  out.fill(pattern);
}

}  // namespace ZUtils
