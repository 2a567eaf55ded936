/*
 * Wraps the Windows file calls behind UTF-8 paths and builds the installer's larger file
 * operations from them. Paths are cut and joined as char text and turned into UTF-16 just for the
 * system calls. The functions build on one another: shellDeleteFile removes what
 * findEmptyDirectoryChain finds, getDiskFreeSpace starts from nearestExistingPath, and readFileBuf
 * fills its buffer through readStream. The one state kept between calls is the installer path,
 * which has no lock, so it must be set before other threads read it.
 */
#include "system/files/file_utils.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/stream.h"
#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/crt.h"
#include "win/error.h"
#include "win/files.h"
#include "win/find.h"
#include "win/pipe.h"
#include "win/process.h"
#include "win/shell_file_op.h"

using ZUtils::ErrorCode;
using ZUtils::RefString;

namespace {

// Shared size of the path buffers: bytes in the char buffers, UTF-16 units in the wide ones.
constexpr int kPathBuffer = 1560;

bool isSep(char c) {
  return c == '\\' || c == '/';
}

// Empty until setInstallerExePath runs, since static storage starts zeroed.
char installerExePath[kPathBuffer];

}  // namespace

// Cuts a copy of the path at one separator after another and creates the prefixes that are
// missing. "C:\one\two\" has separators at 2, 6 and 10; the walk starts at 3, so it makes "C:\one"
// and "C:\one\two". A last part without a trailing separator is taken for a file name and not
// created.
int createDirectoryPath(const char* path, int* created) {
  int count = 0;
  if (created) *created = 0;
  if (!path) return -1;
  char work[kPathBuffer];
  RefString::copyBounded(work, path, sizeof work);
  int len = static_cast<int>(std::strlen(work));
  // The deepest level there already: nothing to make (the usual case of a file
  // going into the folder of the one before).
  int last = len - 1;
  while (last >= 3 && !isSep(work[last])) --last;
  if (last >= 3) {
    const char saved = work[last];
    work[last] = 0;
    const bool there = ZUtils::fileExists(work);
    // The whole path must be back before the walk below, which looks for this separator again.
    work[last] = saved;
    if (there) return 0;
  }
  for (int i = 3; i < len; ++i) {
    if (!isSep(work[i])) continue;
    char saved = work[i];
    // The zero turns the buffer into the prefix up to this level; the separator is put back before
    // the next level.
    work[i] = 0;
    if (!ZUtils::fileExists(work)) {
      ErrorCode e = ZUtils::createPath(work);
      if (e) {
        // Levels made before the failure stay on disk, and the count tells the caller how many.
        if (created) *created = count;
        return -1;
      }
      ++count;
    }
    work[i] = saved;
  }
  if (created) *created = count;
  return 0;
}

int createDirectoryPath(const char* path) {
  return createDirectoryPath(path, nullptr);
}

// Climbs from the directory towards the root as long as a level holds nothing but the child just
// left. With C:\g\p\d empty and a file in C:\g, "d" passes with two entries, "p" with three, and
// "g" stops the climb, giving 2 and "C:\g\p". When the result is 0 the buffer is not written, so
// callers must check the result first.
int findEmptyDirectoryChain(const char* directory, char* topmost, int size) {
  if (!directory || !*directory) return 0;
  std::string dir(directory);
  std::string accepted[3] = {".", ".."};
  int acceptedCount = 2;
  int levels = 0;
  std::string top;
  for (;;) {
    std::string patternText = dir + "\\*";
    ZUtils::Utf8ToWideText pattern(patternText.c_str());  // holds the pointer, not a copy
    win::WIN32_FIND_DATAW data;
    win::HANDLE h = win::FindFirstFileW(pattern.wide(), &data);
    if (h == win::INVALID_HANDLE_VALUE) break;
    bool qualifies = true;
    int entries = 0;
    do {
      ++entries;
      ZUtils::WideToUtf8Text name(data.cFileName);
      bool known = false;
      for (int k = 0; k < acceptedCount; ++k) known = known || accepted[k] == name.utf8();
      // One of these attributes on an entry ends the chain, even if its name is accepted.
      const win::DWORD forbidden = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN |
                                   win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_DEVICE;
      if (!known || !(data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) ||
          (data.dwFileAttributes & forbidden))
        qualifies = false;
    } while (qualifies && win::FindNextFileW(h, &data));
    // FindNextFileW also returns false on errors, so the end of the list has to be confirmed. The
    // error code is read before FindClose, which could change it.
    bool complete = qualifies && win::GetLastError() == win::ERROR_NO_MORE_FILES;
    win::FindClose(h);
    if (!complete || entries != acceptedCount) break;
    size_t slash = dir.find_last_of("\\/");
    if (slash == std::string::npos) break;
    std::string cut = dir.substr(slash + 1);
    std::string parent = dir.substr(0, slash);
    // A folder directly below the drive, such as "C:\g" with parent "C:", is never counted, so it
    // is never offered for deletion.
    if (parent.find_first_of("\\/") == std::string::npos) break;
    ++levels;
    top = dir;
    // In the parent, the folder just passed becomes the one permitted entry besides "." and "..".
    accepted[2] = cut;
    acceptedCount = 3;
    dir = parent;
  }
  if (levels > 0 && topmost && size > 0) RefString::copyBounded(topmost, top.c_str(), size);
  return levels;
}

// Deletes the topmost folder of the chain in one shell operation, which takes the levels below
// with it.
int shellDeleteFile(const char* directory) {
  if (!directory || !*directory) return 0;
  char work[kPathBuffer];
  RefString::copyBounded(work, directory, sizeof work);
  for (char* p = work; *p; ++p)
    if (*p == '/') *p = '\\';
  // A trailing separator would make the chain search cut off an empty name instead of the folder's
  // own.
  size_t len = std::strlen(work);
  while (len > 0 && work[len - 1] == '\\') work[--len] = 0;
  char top[kPathBuffer];
  int levels = findEmptyDirectoryChain(work, top, sizeof top);
  if (levels == 0) return 0;
  // Two extra units leave room for the zeros that end the list.
  ZUtils::WChar from[kPathBuffer + 2];
  int n = ZUtils::utf8ToWide(top, from, kPathBuffer);
  from[n] = 0;
  from[n + 1] = 0;  // a double-zero-terminated list of one
  win::SHFILEOPSTRUCTW op;
  op.wFunc = win::FO_DELETE;
  op.pFrom = from;
  // No progress window or question appears, and without FOF_ALLOWUNDO nothing goes to the recycle
  // bin.
  op.fFlags = win::FOF_SILENT | win::FOF_NOCONFIRMATION | win::FOF_NOCONFIRMMKDIR | win::FOF_MULTIDESTFILES;
  return win::SHFileOperationW(&op) == 0 ? levels : 0;
}

// Works bottom-up: subfolders first, then the matches here, then the folder itself if nothing is
// left. This order lets a parent become empty through the removal of its children. With
// removeEmptyDirectories set, the starting directory can go too.
int collectFilesRecursive(const char* directory, const char* pattern, bool removeEmptyDirectories) {
  if (!directory || !pattern || !ZUtils::fileExists(directory)) return -1;
  std::string all = std::string(directory) + "/*";
  ZUtils::convertSlashes(all.data(), 0);
  // The conversion works in place, so the string's length is matched again to its terminated text.
  all.resize(std::strlen(all.c_str()));
  int sum = 0;
  {
    ZUtils::FileList entries;
    entries.fill(all.c_str());
    for (int i = 0; i < entries.count(); ++i) {
      ZUtils::Utf8ToWideText wide(entries.get(i));
      win::DWORD a = win::GetFileAttributesW(wide.wide());
      // A link is never followed: only real folders are entered.
      if (a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) &&
          !(a & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
        int sub = collectFilesRecursive(entries.get(i), pattern, removeEmptyDirectories);
        // A subfolder that has vanished meanwhile gives -1, which must not lower the sum.
        if (sub > 0) sum += sub;
      }
    }
  }
  {
    ZUtils::FileList matches;
    matches.fill((std::string(directory) + "/" + pattern).c_str());
    for (int i = 0; i < matches.count(); ++i) {
      removeFile(matches.get(i));
      ++sum;  // counted whether or not the deletion worked
    }
  }
  if (removeEmptyDirectories) {
    // Listed afresh, because the recursion and the deletions have changed the content; whatever is
    // left, a link included, keeps the folder.
    ZUtils::FileList left;
    left.fill(all.c_str());
    if (left.isEmpty()) removeDirectory(directory);
  }
  return sum;
}

// Drops the last part until something exists: "C:\Apps\New\Deeper" becomes "C:\Apps\New", then
// "C:\Apps". Cuts happen at '\' alone, and the text shrinks on each pass, so the loop ends at the
// latest with an empty string.
RefString nearestExistingPath(const char* path) {
  if (!path) return RefString::fromCString("");
  char work[kPathBuffer];
  RefString::copyBounded(work, path, sizeof work);
  int end = static_cast<int>(std::strlen(work));
  while (end > 0 && !ZUtils::fileExists(work)) {
    int cut = end - 1;
    while (cut > 0 && work[cut] != '\\') --cut;
    end = cut;
    work[end] = 0;
  }
  return RefString::fromCString(work);
}

// Compares the normalized paths character by character, then moves back to a folder boundary if
// the match ended inside a name.
RefString commonPathPrefix(const char* a, const char* b) {
  RefString na, nb;
  ZUtils::normalizePath(na, a);
  ZUtils::normalizePath(nb, b);
  if (na.empty() || nb.empty()) return {};
  const char* x = na.c_str();
  const char* y = nb.c_str();
  size_t n = 0;
  while (x[n] && x[n] == y[n]) ++n;
  // The prefix must end at a separator of both, or at the end of one where the
  // other continues with a separator: "C:\App" is no folder of "C:\Apps".
  bool xGoesOn = x[n] != 0, yGoesOn = y[n] != 0;
  bool clean = (!xGoesOn && !yGoesOn) || (!xGoesOn && y[n] == '\\') || (!yGoesOn && x[n] == '\\');
  if (!clean) {
    // For "C:\App" and "C:\Apps" the match is 6 long and ends inside a name; k goes back to 3,
    // just after the shared '\', and the result is "C:".
    size_t k = n;
    while (k > 0 && !(x[k - 1] == '\\' && y[k - 1] == '\\')) --k;
    if (k == 0) return {};
    n = k - 1;
  }
  RefString out;
  RefString::assignN(out, x, static_cast<int>(n));
  return out;
}

// Tries the largest unit first, so the first threshold reached decides: 1572864 misses GB, reaches
// MB and gives 1572864 / 1048576 = "1.5 MB". Sizes below 1024, negative ones included, are printed
// as whole bytes.
RefString formatByteSize(int64_t size) {
  static const struct {
    int64_t threshold;
    const char* unit;
  } kUnits[] = {{1ll << 30, "GB"}, {1ll << 20, "MB"}, {1ll << 10, "KB"}};
  char text[64];
  for (const auto& u : kUnits)
    if (size >= u.threshold) {
      std::snprintf(text, sizeof text, "%.1lf %s",
                    static_cast<double>(size) / static_cast<double>(u.threshold), u.unit);
      return RefString::fromCString(text);
    }
  std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(size), "B");
  return RefString::fromCString(text);
}

namespace InstallerFileUtils {

// The folder need not exist yet, as its nearest existing ancestor is asked instead. On failure
// freeBytes keeps its value.
ErrorCode getDiskFreeSpace(const char* path, uint64_t& freeBytes) {
  static const char* const kWhere = "InstallerFileUtils::getDiskFreeSpace";
  RefString existing = nearestExistingPath(path);
  if (existing.empty())
    return ErrorCode::failure(kWhere, -1,
                              "There is no parent directory of the chosen \"%s\" directory that exists",
                              path ? path : "");
  ZUtils::Utf8ToWideText wide(existing.c_str());
  uint64_t caller = 0, total = 0, free = 0;
  if (!win::GetDiskFreeSpaceExW(wide.wide(), &caller, &total, &free))
    return ErrorCode::failure(kWhere, -1, "Could not get the free disk space in directory: \"%s\"",
                              existing.text());
  // This is the free space of the whole volume; the amount open to the calling user, which a quota
  // may lower, is in "caller".
  freeBytes = free;
  return {};
}

// Splits the read into pieces of at most 2147483647 bytes. For 5000000000 bytes the loop reads two
// whole pieces and the last call asks for the remaining 705032706; smaller sizes skip the loop.
ErrorCode readStream(PStream& stream, int64_t size, void* buffer) {
  static const char* const kWhere = "InstallerFileUtils::readStream";
  if (!buffer || size < 1) return ErrorCode::failure(kWhere, -1, "Empty output buffer");
  if (!stream.IsOpen())
    return ErrorCode::failure(kWhere, -1, "Data stream is not opened (%d)!", stream.IsOpen());
  const int64_t kPiece = 2147483647;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  for (int64_t pieces = size / kPiece; pieces > 0; --pieces) {
    int64_t read = 0;
    ErrorCode e = stream.Read(out + done, kPiece, read);
    if (e) return e;
    done += read;
    // Fewer bytes than asked for mean the end of the data, not an error.
    if (read < kPiece) return {};
  }
  int64_t read = 0;
  return stream.Read(out + done, size % kPiece, read);
}

// The buffer passed in must come from ZUtils::heapAlloc, because it is released with heapFree.
// Both outputs change only after the whole read has succeeded.
ErrorCode readFileBuf(const char* path, int64_t& size, char*& buffer) {
  static const char* const kWhere = "InstallerFileUtils::readFileBuf";
  if (!path || !*path) return ErrorCode::failure(kWhere, -1, "Invalid input arguments - empty file name!");
  PFileStream file;
  ErrorCode e = file.Open(path, PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting);
  if (e) return e;
  int64_t fileSize = file.GetSize();
  if (fileSize < 0) fileSize = 0;
  // The extra byte holds the closing zero, so an empty file also gets a valid string.
  auto* fresh = static_cast<char*>(ZUtils::heapAlloc(static_cast<uint64_t>(fileSize) + 1));
  if (!fresh)
    return ErrorCode::failure(kWhere, -2, "Failed to allocate memory for file reading (%s, size: %lld)!",
                              "out of memory", static_cast<long long>(fileSize + 1));
  // readStream rejects sizes below 1, so an empty file must bypass it.
  if (fileSize > 0) {
    e = readStream(file, fileSize, fresh);
    if (e) {
      ZUtils::heapFree(fresh);
      return e;
    }
  }
  fresh[fileSize] = 0;
  size = fileSize;
  ZUtils::heapFree(buffer);
  buffer = fresh;
  return {};
}

}  // namespace InstallerFileUtils

// Returns the static buffer itself, so a later setInstallerExePath changes the text behind
// pointers already handed out.
const char* getInstallerExePath() {
  return installerExePath;
}

void setInstallerExePath(const char* path) {
  RefString::copyBounded(installerExePath, path, kPathBuffer);
}

const char* getBuildId() {
  return "5A0E1B2C";
}

// _SH_DENYNO lets others open the file for reading and writing meanwhile.
FILE* openFile(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  ZUtils::Utf8ToWideText widePath(path), wideMode(mode);
  return win::_wfsopen(widePath.wide(), wideMode.wide(), win::_SH_DENYNO);
}

int removeFile(const char* path) {
  ZUtils::Utf8ToWideText wide(path);
  return win::_wremove(wide.wide());
}

int unlinkFile(const char* path) {
  return removeFile(path);
}

// _wrename fails when the new name exists, so nothing is overwritten.
int renameFile(const char* from, const char* to) {
  ZUtils::Utf8ToWideText a(from), b(to);
  return win::_wrename(a.wide(), b.wide());
}

int removeDirectory(const char* path) {
  ZUtils::Utf8ToWideText wide(path);
  return win::_wrmdir(wide.wide());
}

FILE* openPipe(const char* command, const char* mode) {
  if (!command || !mode) {
    // Set by hand so that null arguments are reported like a failure of the run-time call.
    errno = EINVAL;
    return nullptr;
  }
  ZUtils::Utf8ToWideText wideCommand(command), wideMode(mode);
  return win::_wpopen(wideCommand.wide(), wideMode.wide());
}

int closePipe(FILE* pipe) {
  return win::_pclose(pipe);
}

namespace ZUtils {

bool getExecutablePath(char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  win::WCHAR wide[kPathBuffer];
  const win::DWORD n = win::GetModuleFileNameW(nullptr, wide, kPathBuffer);
  // GetModuleFileNameW returns the buffer size when it had to cut the path, so that value is a
  // failure as well as 0.
  if (n == 0 || n >= static_cast<win::DWORD>(kPathBuffer)) return false;
  ZUtils::WideToUtf8Text text(wide);
  text.copyTo(buffer, size);
  return true;
}

// Cuts the full path in place, so the buffer must have room for the file name too, not just for
// the folder.
bool getExecutableDir(char* buffer, int size) {
  if (!getExecutablePath(buffer, size)) return false;
  char* cut = nullptr;
  for (char* p = buffer; *p; ++p)
    if (*p == '\\' || *p == '/') cut = p;
  if (cut) {
    cut[1] = 0;
  } else if (*buffer) {
    buffer[1] = 0;
  }
  return true;
}

}  // namespace ZUtils
