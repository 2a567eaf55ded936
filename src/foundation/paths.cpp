/*
 * Offers the pathtext rules on C strings with RefString results, plus small wrappers round system
 * calls for files, the executable's location and memory size. Functions that cut a path apart or
 * compare two paths normalise first and work on that text, so mixed separators and dot components
 * are settled beforehand. Calls that reach the file system pass the path on as given. Deleting and
 * moving report through an ErrorCode that is reset on entry.
 */
#include "foundation/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/path_text.h"

namespace ZUtils {

namespace {

RefString toRefString(const std::string& text) {
  return RefString::fromCString(text.c_str());
}

RefString nonEmpty(const std::string& text) {
  return text.empty() ? RefString() : toRefString(text);
}

// Building a string_view from a null pointer is undefined, so null becomes an empty view and
// callers need no check.
std::string_view view(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

// The unsigned parameter keeps UTF-8 bytes above 127 positive, and they pass through unchanged.
int asciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// The text after the last separator of a normalised path.
std::string_view fileNameOf(std::string_view normalized) {
  std::size_t slash = pathtext::lastSeparator(normalized);
  return slash == std::string_view::npos ? normalized : normalized.substr(slash + 1);
}

}  // namespace

RefString normalizePath(const char* path) {
  return toRefString(pathtext::normalize(view(path)));
}

void collapseDotComponents(RefString& path) {
  if (!path.c_str()) return;
  path = toRefString(pathtext::collapseDots(path.c_str()));
}

int pathsEqual(const char* a, const char* b) {
  // Two nulls match; a null never matches a text, not even an empty one.
  if (!a || !b) return a == b;
  if (!*a || !*b) return *a == *b;
  std::string x = pathtext::normalize(a);
  std::string y = pathtext::normalize(b);
  if (x.size() != y.size()) return 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (asciiLower(x[i]) != asciiLower(y[i])) return 0;
  return 1;
}

RefString getDirectoryPart(const char* path) {
  std::string normalized = pathtext::normalize(view(path));
  std::size_t slash = pathtext::lastSeparator(normalized);
  if (slash == std::string::npos) return RefString();
  // A file at the root still has a folder: the root itself.
  if (slash == 0) return toRefString("/");
  // For `//x` a plain cut at 1 would leave `/`, which is a different root.
  if (slash == 1 && normalized.starts_with("//")) return toRefString("//");
  return toRefString(normalized.substr(0, slash));
}

RefString getFileNamePart(const char* path) {
  std::string normalized = pathtext::normalize(view(path));
  return nonEmpty(std::string(fileNameOf(normalized)));
}

RefString getFileExtension(const char* path) {
  std::string normalized = pathtext::normalize(view(path));
  std::string_view name = fileNameOf(normalized);
  // Only the name is searched, so the dot in `dir.d/file` starts no extension. `x.` has nothing
  // after its dot and gives null.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return RefString();
  return nonEmpty(std::string(name.substr(dot + 1)));
}

RefString joinPaths(const char* folder, const char* path) {
  return toRefString(pathtext::join(view(folder), view(path)));
}

bool isAbsolutePath(const char* path) {
  return pathtext::isAbsolute(view(path));
}

// Folders count too, and a stat failure of another kind, such as a forbidden parent folder, also
// reads as absent.
bool fileExists(const char* path) {
  struct stat info;
  return path && *path && ::stat(path, &info) == 0;
}

// Works in place: the first pass unifies separators, the second closes up runs. `a//b\\c` with `/`
// changes two characters and removes two, so the result is 4.
int convertSlashes(char* text, char separator) {
  if (!text) return 0;
  if (separator == 0) separator = '/';
  int changed = 0;
  for (char* p = text; *p; ++p) {
    if ((*p == '/' || *p == '\\') && *p != separator) {
      *p = separator;
      ++changed;
    } else if (*p == '/' || *p == '\\') {
      *p = separator;
    }
  }
  if (!*text) return changed;
  // Runs collapse from the second character on, so a leading pair survives.
  char* out = text + 1;
  int removed = 0;
  for (char* in = text + 1; *in; ++in) {
    // Output never overtakes input, so in[-1] still holds what the first pass left there. In
    // `///x` the second slash is kept and the third removed.
    if (*in == separator && in[-1] == separator && in - 1 != text) {
      ++removed;
      continue;
    }
    *out++ = *in;
  }
  *out = 0;
  return changed + removed;
}

void deleteFileImpl(ErrorCode& error, const char* path, bool tolerateMissing) {
  error.reset();
  if (path && ::unlink(path) == 0) return;
  // A null path counts as a missing file. errno is saved before later calls can change it.
  int number = path ? errno : ENOENT;
  if (tolerateMissing && number == ENOENT) return;
  RefString text = systemErrorText(static_cast<unsigned long>(number));
  ErrorCode::make(error, "deleteFileImpl", number, "%s", text.text());
}

void deleteFile(ErrorCode& error, const char* path) {
  deleteFileImpl(error, path, true);
}

// rename replaces an existing target. The error text is the source path, not the system's message.
void moveFile(ErrorCode& error, const char* from, const char* to) {
  error.reset();
  if (from && to && ::rename(from, to) == 0) return;
  int number = from && to ? errno : ENOENT;
  ErrorCode::make(error, "ZUtils::moveFile", number, "%s", from ? from : "");
}

bool getModulePath(char* buffer, std::size_t size, int32_t processId) {
  if (!buffer || size == 0) return false;
  std::string link = processId == 0 ? "/proc/self/exe" : "/proc/" + std::to_string(processId) + "/exe";
  // readlink writes no terminator, hence the byte held back from size.
  ssize_t n = ::readlink(link.c_str(), buffer, size - 1);
  if (n < 0) {
    buffer[0] = 0;
    return false;
  }
  buffer[n] = 0;
  return true;
}

bool getExecutableDir(char* buffer, std::size_t size) {
  if (!getModulePath(buffer, size, 0)) return false;
  char* slash = std::strrchr(buffer, '/');
  if (slash)
    slash[1] = 0;
  else if (buffer[0])
    buffer[1] = 0;
  return true;
}

RefString getExecutableFolder() {
  char buffer[4096];
  if (!getExecutableDir(buffer, sizeof buffer) || !buffer[0]) return RefString(".");
  const std::size_t n = std::strlen(buffer);
  if (n > 1 && buffer[n - 1] == '/') buffer[n - 1] = 0;
  return RefString(buffer);
}

std::FILE* fopenUtf8(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return std::fopen(path, mode);
}

// The shift drops a partial MiB before rounding: 8191 MiB gives 8206 / 16 = 512, and 512 * 16 =
// 8192.
int physicalMemoryMB(uint64_t bytes) {
  uint64_t mb = bytes >> 20;
  return static_cast<int>((mb + 15) / 16 * 16);
}

int getTotalPhysicalMemoryMB() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 on failure, which the unsigned casts would turn into a huge number.
  if (pages <= 0 || pageSize <= 0) return 0;
  return physicalMemoryMB(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
}

}  // namespace ZUtils
