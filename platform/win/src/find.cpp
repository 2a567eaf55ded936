/*
 * Implements wildcard directory searches over a host directory tree. The opening call maps the
 * directory part of the pattern to a host path, reads that directory in one go, sorts and filters
 * the names, and keeps the matches in an object behind the returned handle. Later calls step an
 * index through that list, so files created after the opening call do not show up. Sizes, times
 * and attributes are read when an entry is handed out, not when the list is built. The caller ends
 * the search by closing the handle.
 */
#include "win/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "win/attributes.h"
#include "win/error.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/path_map.h"
#include "win/text.h"

namespace win {

namespace {

struct Entry {
  std::string name;
  std::string host;
};

class FindObject : public HandleObject {
 public:
  std::vector<Entry> entries;
  size_t next = 0;
};

// One second and 500 ns past 1970 gives 10000000 + 5 + 116444736000000000, split into two 32-bit
// halves.
FILETIME fileTimeOf(const struct timespec& ts) {
  // 100-ns intervals between 1601-01-01 and 1970-01-01.
  uint64_t t = static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 +
               116444736000000000ull;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

void fill(const Entry& entry, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW();
  struct stat st;
  uint64_t size = 0;
  // A symbolic link is not followed here. If the file vanished after the listing, size and times
  // stay zero and the entry is still reported.
  if (::lstat(entry.host.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
    data->ftCreationTime = fileTimeOf(st.st_ctim);
    data->ftLastAccessTime = fileTimeOf(st.st_atim);
    data->ftLastWriteTime = fileTimeOf(st.st_mtim);
  }
  data->dwFileAttributes = hostAttributes(entry.host);
  if (data->dwFileAttributes == INVALID_FILE_ATTRIBUTES) data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::u16string wide = utf8ToUtf16(entry.name);
  // One unit is kept for the terminator, so a name of 300 units is cut to 259.
  size_t n = std::min<size_t>(wide.size(), MAX_PATH - 1);
  wide.copy(data->cFileName, n);
  data->cFileName[n] = 0;
}

bool matchFrom(const char* p, const char* n) {
  for (;;) {
    if (*p == 0) return *n == 0;
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == 0) return true;
      // Tries the rest of the pattern at each position of the name. For "*a*b" and "xxaxxb" each
      // star ends up taking "xx".
      for (const char* s = n; *s; ++s)
        if (matchFrom(p, s)) return true;
      // "a*." style patterns: a trailing ".*" or "." after '*' may match nothing.
      return matchFrom(p, n + std::char_traits<char>::length(n));
    }
    if (*n == 0) {
      // A name without extension matches a pattern ending in "." or ".*".
      return (p[0] == '.' && (p[1] == 0 || (p[1] == '*' && p[2] == 0)));
    }
    if (*p != '?' && asciiLower(*p) != asciiLower(*n)) return false;
    ++p;
    ++n;
  }
}

}  // namespace

bool wildcardMatch(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0) return true;  // everything, names without a dot too
  return matchFrom(pattern, name);
}

HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string full;
  if (DWORD e = fullWindowsPath(utf16ToUtf8(std::u16string_view(pattern, wideLength(pattern))), full, true)) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  // "C:\d\*.txt" splits into the directory "C:\d\" and the name pattern "*.txt". Wildcards are
  // accepted in the last part only.
  size_t slash = full.rfind('\\');
  std::string dir = full.substr(0, slash + 1);
  std::string namePattern = full.substr(slash + 1);
  if (namePattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // "C:\" and "dir\" list nothing
    return INVALID_HANDLE_VALUE;
  }
  if (dir.find_first_of("*?") != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  MappedPath m = mapPath(dir);
  struct stat st;
  if (m.error || !m.exists || ::stat(m.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(m.error ? m.error : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<Entry> all;
  if (!m.isRoot) {
    all.push_back({".", m.host});
    all.push_back({"..", m.host.substr(0, m.host.rfind('/'))});
  }
  std::vector<Entry> named;
  if (DIR* d = ::opendir(m.host.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name(e->d_name);
      if (name == "." || name == "..") continue;
      named.push_back({name, m.host + "/" + name});
    }
    ::closedir(d);
  }
  // Makes the order independent of readdir: case is ignored first, and names equal but for case
  // fall back to byte order. The dot entries stay outside the sort to remain in front.
  std::sort(named.begin(), named.end(), [](const Entry& a, const Entry& b) {
    std::string la = asciiLower(a.name), lb = asciiLower(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  all.insert(all.end(), named.begin(), named.end());
  auto* find = new FindObject();
  for (Entry& e : all)
    if (wildcardMatch(namePattern.c_str(), e.name.c_str())) find->entries.push_back(std::move(e));
  // No handle has been given out yet, so the object has to be released here.
  if (find->entries.empty()) {
    find->release();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  fill(find->entries[0], data);
  // Entry 0 went out with this call; FindNextFileW continues at 1.
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return find->handle();
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  // The cast yields null for a handle that belongs to another kind of object.
  auto* find = dynamic_cast<FindObject*>(HandleObject::fromHandle(handle));
  if (!find || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  fill(find->entries[find->next++], data);
  return 1;
}

BOOL FindClose(HANDLE handle) {
  auto* find = dynamic_cast<FindObject*>(HandleObject::fromHandle(handle));
  if (!find || !find->closeHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

}  // namespace win
