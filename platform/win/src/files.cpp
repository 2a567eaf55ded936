/*
 * Carries out Win32 file calls on host files. A path call maps the Windows path with mapPath,
 * checks what was found against the Win32 rules, asks the file guards where content or a name
 * would be lost, and only then changes the host. Handle calls go through fileOf to a FileObject,
 * which owns the descriptor and remembers the granted access. Failures are left in the last error.
 * Attributes are stored apart from the file, so calls that remove, replace or rename something
 * update them after the host change has worked.
 */
#include "win/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "beneath_root.h"
#include "file_object.h"
#include "folder_index.h"
#include "state_file.h"
#include "win/attributes.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/file_guard.h"
#include "win/handle.h"
#include "win/path_map.h"
#include "win/root.h"
#include "win/text.h"

namespace win {

namespace fs = std::filesystem;

namespace {

// The cast gives null for a handle of another kind as well as for an unknown one. The last error
// is then already set, so callers just return 0.
FileObject* fileOf(HANDLE handle) {
  auto* file = dynamic_cast<FileObject*>(HandleObject::fromHandle(handle));
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// The error for a path whose last component is missing.
DWORD missingError(const MappedPath& m) {
  // A mapping error goes first. Otherwise a missing C:\nodir\f gives path not found when nodir is
  // missing, and C:\nofile gives file not found.
  if (m.error) return m.error;
  return m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// stat follows links, so a link to a folder counts as a folder here. Callers that must see the
// link itself use lstat.
bool isDirectory(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses what the mapping already learned and asks the host only when that flag is not set.
bool parentIsDirectory(const MappedPath& m) {
  if (m.parentIsFolder) return true;
  size_t slash = m.host.rfind('/');
  return slash != std::string::npos && isDirectory(m.host.substr(0, slash));
}

bool readOnly(const std::string& host) {
  DWORD a = hostAttributes(host);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

std::u16string toWide(const std::string& s) {
  return utf8ToUtf16(s);
}

// Copies a file's bytes onto another without following a link at either end; a
// Win32 error, or 0.
DWORD copyContent(const MappedPath& from, const MappedPath& to) {
  int in = openMapped(from, O_RDONLY);
  if (in < 0) return win32FromErrno(errno);
  int out = openMapped(to, O_WRONLY | O_CREAT | O_TRUNC);
  if (out < 0) {
    // Taken before the close, which may overwrite errno.
    DWORD e = win32FromErrno(errno);
    ::close(in);
    return e;
  }
  DWORD error = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = win32FromErrno(errno);
    if (n <= 0) break;
    // A write may take only part of the block: if 40000 of 65536 bytes go out, the next turn
    // starts at offset 40000 with 25536 left.
    for (ssize_t done = 0; done < n && !error;) {
      ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes is made an error, since done would not advance and the loop would
      // never end.
      if (w <= 0) error = w < 0 ? win32FromErrno(errno) : ERROR_WRITE_FAULT;
      if (w > 0) done += w;
    }
    if (error) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close, so its result counts too, unless an
  // earlier error is already held.
  if (::close(out) != 0 && !error) error = win32FromErrno(errno);
  return error;
}

// Follows the Win32 size convention: the length without the terminator when the text fits,
// otherwise the size needed with it. "ab" returns 2 for a buffer of 3, and 3 for a buffer of 2,
// which is left untouched.
DWORD copyOut(const std::string& text, DWORD size, WCHAR* buffer) {
  std::u16string wide = toWide(text);
  if (!buffer || wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

}  // namespace

// Everything that can refuse the call is checked before openMapped, because the open itself may
// create or empty the file. The existence checks use the state seen by mapPath, so errno from the
// open still decides when the file has changed since.
HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  IndexLook look;  // up to the open, which is the first change
  MappedPath m = mapPath(path);
  if (m.error) {
    SetLastError(m.error);
    return INVALID_HANDLE_VALUE;
  }
  const std::string name = utf16ToUtf8(path);
  if (DWORD e = injectedFault("CreateFileW", name)) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // A differing resolved path means a link was followed. Opening the link itself is not supported,
  // so the call is refused rather than reaching the target.
  if (m.exists && (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) && m.resolved != m.host) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The stat kept by the mapping saves a second one, except for a link, where isDirectory must
  // look at the target.
  if (m.exists &&
      (m.hostStatKnown && !S_ISLNK(m.hostStat.st_mode) ? S_ISDIR(m.hostStat.st_mode) : isDirectory(m.host))) {
    SetLastError(ERROR_ACCESS_DENIED);  // folders open only with backup semantics
    return INVALID_HANDLE_VALUE;
  }
  if (!m.exists && !(m.parentExists && parentIsDirectory(m))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool write = (access & GENERIC_WRITE) != 0;
  bool read = (access & GENERIC_READ) != 0;
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Only an existing file is tested, so a new file can be created with the read-only attribute and
  // still be written through this handle.
  if (m.exists && (write || truncates) && readOnly(m.host)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Asked before the open, since O_TRUNC would already have emptied a guarded file. Opening for
  // reading alone does not ask.
  if (m.exists && (write || truncates)) {
    if (DWORD e = checkFileGuards(m.host, FileChange::Write)) {
      SetLastError(e);
      return INVALID_HANDLE_VALUE;
    }
  }
  // With neither access bit the descriptor is still opened for reading, but ReadFile refuses it
  // because it tests the access stored in the object.
  int flags = write && read ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (truncates && !write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  switch (disposition) {
    case CREATE_NEW:
      // O_EXCL makes the test and the creation one step, so a file that appeared after the lookup
      // gives EEXIST instead of being opened.
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
  }
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  // Looked up once per handle: a write fault names the file, not each block.
  const DWORD writeFault = write ? injectedFault("WriteFile", name) : 0;
  look.end();
  int fd = openMapped(m, flags);
  if (fd < 0) {
    // Saved at once, as the calls below could change errno. ENOENT goes through missingError to
    // tell a missing file from a missing folder.
    int e = errno;
    SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : e == ENOENT ? missingError(m) : win32FromErrno(e));
    return INVALID_HANDLE_VALUE;
  }
  // The low 16 bits hold the attributes and the FILE_FLAG_ values lie above them.
  // FILE_ATTRIBUTE_NORMAL means no others are set, so alone it leaves 0 and nothing is stored.
  DWORD newAttributes = flagsAndAttributes & 0xFFFF & ~FILE_ATTRIBUTE_NORMAL;
  if (!m.exists && newAttributes) storeAttributes(m.host, newAttributes);
  // The replaced file's stored attributes must not stay on the new content.
  if (m.exists && disposition == CREATE_ALWAYS) dropAttributes(m.host);
  auto* file = new FileObject(fd, access);
  file->writeFault = writeFault;
  file->inheritable = inheritFlagOf(security);
  // Windows reports an existing file that was opened or replaced through the last error.
  SetLastError(m.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
  (void)shareMode;
  return file->handle();
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read, void*) {
  // Cleared before the checks, so a refused read reports 0 bytes rather than an old count.
  if (read) *read = 0;
  FileObject* file = fileOf(handle);
  if (!file) return 0;
  if (!(file->access & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
  return file->readBytes(buffer, count, read) ? 1 : 0;
}

// Loops until the buffer is full or the file ends, because one host read may return less. Reaching
// the end is a success with a smaller count: asking for 8 bytes at position 7 of a 10-byte file
// gives 3. After an error, read holds what arrived before it.
bool FileObject::readBytes(void* buffer, DWORD count, DWORD* read) {
  DWORD total = 0;
  while (total < count) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read) *read = total;
      SetLastError(win32FromErrno(errno));
      return false;
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read) *read = total;
  return true;
}

FileObject::~FileObject() {
  if (fd >= 0) ::close(fd);
}

// Repeats partial writes until all bytes are out. On failure, written tells how many got through
// before the error, and those bytes stay in the file.
bool FileObject::writeBytes(const void* data, DWORD count, DWORD* written) {
  DWORD total = 0;
  while (total < count) {
    ssize_t n = ::write(fd, static_cast<const char*>(data) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = total;
      SetLastError(win32FromErrno(errno));
      return false;
    }
    total += static_cast<DWORD>(n);
  }
  if (written) *written = total;
  return true;
}

BOOL WriteFile(HANDLE handle, const void* data, DWORD count, DWORD* written, void*) {
  if (written) *written = 0;
  FileObject* file = fileOf(handle);
  if (!file) return 0;
  if (!(file->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  // Tested before the host write, so an injected fault leaves the file as it was and the count at
  // 0.
  if (file->writeFault) return fail(file->writeFault);
  return file->writeBytes(data, count, written) ? 1 : 0;
}

BOOL SetFilePointerEx(HANDLE handle, int64_t distance, int64_t* newPosition, DWORD method) {
  FileObject* file = fileOf(handle);
  if (!file) return 0;
  // method is unsigned, so this one test rejects whatever lies outside FILE_BEGIN, FILE_CURRENT
  // and FILE_END.
  if (method > FILE_END) return fail(ERROR_INVALID_PARAMETER);
  // The target is worked out as an absolute position so that a negative one is caught before the
  // pointer moves. With 10 bytes, -3 from FILE_END gives 7, while -1 from FILE_BEGIN is refused.
  off_t base = method == FILE_BEGIN ? 0 : ::lseek(file->fd, 0, method == FILE_CURRENT ? SEEK_CUR : SEEK_END);
  if (base < 0 || static_cast<int64_t>(base) + distance < 0) return fail(ERROR_NEGATIVE_SEEK);
  off_t pos = ::lseek(file->fd, static_cast<off_t>(base + distance), SEEK_SET);
  if (pos < 0) return fail(win32FromErrno(errno));
  if (newPosition) *newPosition = pos;
  return 1;
}

BOOL GetFileSizeEx(HANDLE handle, int64_t* size) {
  FileObject* file = fileOf(handle);
  if (!file) return 0;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return fail(win32FromErrno(errno));
  if (size) *size = st.st_size;
  return 1;
}

// The current position becomes the length, so the caller seeks first. A position past the end
// makes the file longer. There is no access test here: ftruncate itself refuses a descriptor not
// open for writing.
BOOL SetEndOfFile(HANDLE handle) {
  FileObject* file = fileOf(handle);
  if (!file) return 0;
  off_t pos = ::lseek(file->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(file->fd, pos) != 0) return fail(win32FromErrno(errno));
  return 1;
}

BOOL FlushFileBuffers(HANDLE handle) {
  FileObject* file = fileOf(handle);
  if (!file) return 0;
  if (!(file->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  // fsync gives EINVAL for a descriptor that cannot be synchronised, such as a pipe, and that
  // counts as flushed.
  if (::fsync(file->fd) != 0 && errno != EINVAL) return fail(win32FromErrno(errno));
  return 1;
}

DWORD GetFileAttributesW(const WCHAR* path) {
  IndexLook look;
  MappedPath m = mapPath(path);
  if (m.error || !m.exists) {
    SetLastError(missingError(m));
    return INVALID_FILE_ATTRIBUTES;
  }
  // Reuses the stat taken during the lookup when there is one, which saves asking the host again.
  return m.hostStatKnown ? hostAttributes(m.host, m.hostStat) : hostAttributes(m.host);
}

BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  MappedPath m = mapPath(path);
  if (m.error || !m.exists) return fail(missingError(m));
  // Setting attributes on the root reports success but stores nothing.
  if (m.isRoot) return 1;
  storeAttributes(m.host, attributes);
  return 1;
}

BOOL CreateDirectoryW(const WCHAR* path, void*) {
  MappedPath m = mapPath(path);
  if (m.error) return fail(m.error);
  if (m.exists) return fail(ERROR_ALREADY_EXISTS);
  if (!m.parentExists || !parentIsDirectory(m)) return fail(ERROR_PATH_NOT_FOUND);
  if (makeFolderBeneathRoot(m.host) != 0) return fail(win32FromErrno(errno));
  return 1;
}

BOOL RemoveDirectoryW(const WCHAR* path) {
  MappedPath m = mapPath(path);
  if (m.error || !m.exists) return fail(missingError(m));
  struct stat st;
  // lstat describes the last component itself, so a link can be told from the folder it points to.
  if (::lstat(m.host.c_str(), &st) != 0) return fail(win32FromErrno(errno));
  if (m.isRoot) return fail(ERROR_ACCESS_DENIED);
  if (S_ISLNK(st.st_mode)) {
    // A folder link is removed as the link itself.
    if (!isDirectory(m.host)) return fail(ERROR_DIRECTORY);
    if (removeBeneathRoot(m.host, false) != 0) return fail(win32FromErrno(errno));
  } else {
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
    if (readOnly(m.host)) return fail(ERROR_ACCESS_DENIED);
    // Hosts report a folder with contents as either EEXIST or ENOTEMPTY. win32FromErrno turns the
    // second into the same error, so only the first is handled here.
    if (removeBeneathRoot(m.host, true) != 0)
      return fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : win32FromErrno(errno));
  }
  // Done last, so a failed removal keeps its attributes, and a later item of the same name does
  // not inherit them.
  dropAttributes(m.host);
  return 1;
}

BOOL DeleteFileW(const WCHAR* path) {
  MappedPath m = mapPath(path);
  if (m.error || !m.exists) return fail(missingError(m));
  struct stat st;
  if (::lstat(m.host.c_str(), &st) != 0) return fail(win32FromErrno(errno));
  // Because of lstat, only a real folder is refused here; a link to a folder goes on and is
  // removed as a link.
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (readOnly(m.host)) return fail(ERROR_ACCESS_DENIED);
  if (DWORD e = checkFileGuards(m.host, FileChange::Delete)) return fail(e);
  if (removeBeneathRoot(m.host, false) != 0) return fail(win32FromErrno(errno));
  dropAttributes(m.host);
  return 1;
}

namespace {

// A null pointer becomes empty text, which is how a delayed delete gets its empty target field.
std::string utf8Of(const WCHAR* text) {
  return text ? utf16ToUtf8(std::u16string_view(text, wideLength(text))) : std::string();
}

// Checks the source and the form of the target now, but records the Windows paths as given. They
// are mapped again when the list is carried out, when files may have changed.
BOOL delayMove(const WCHAR* from, const WCHAR* to, DWORD flags) {
  if (flags & MOVEFILE_COPY_ALLOWED) return fail(ERROR_INVALID_PARAMETER);
  MappedPath a = mapPath(from);
  if (a.error || !a.exists) return fail(missingError(a));
  if (to && *to) {
    MappedPath b = mapPath(to);
    if (b.error) return fail(b.error);
  }
  // One line holds source, target and flags split by tabs. Replacing is flag 1 and delaying is
  // flag 4, so a delayed replace ends in 5 and a delayed delete of C:\gone.txt has two tabs in a
  // row before its 4.
  std::string line = utf8Of(from) + "\t" + utf8Of(to) + "\t" + std::to_string(flags) + "\n";
  if (!appendStateFile(rootFile(kPendingMovesFile), line)) return fail(ERROR_ACCESS_DENIED);
  return 1;
}

}  // namespace

// Works through the list in the order it was written and returns how many entries failed. A
// failure does not stop the rest, and the list is deleted afterwards either way, so a failed entry
// is not tried again. With no list to read the result is 0.
int carryOutPendingMoves() {
  std::string text;
  const std::string list = rootFile(kPendingMovesFile);
  if (!readStateFile(list, text)) return 0;
  int failed = 0;
  for (const std::string& line : splitLines(text)) {
    size_t t1 = line.find('\t');
    // Both tabs must be there. A line with fewer is counted as failed and skipped.
    size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) {
      ++failed;
      continue;
    }
    std::u16string from = utf8ToUtf16(line.substr(0, t1));
    std::u16string to = utf8ToUtf16(line.substr(t1 + 1, t2 - t1 - 1));
    DWORD flags = static_cast<DWORD>(std::strtoul(line.c_str() + t2 + 1, nullptr, 10));
    if (!to.empty()) {
      // Only the replace bit is passed on. Keeping the delay bit would send the move back to
      // delayMove, which would append it to the list again.
      if (!MoveFileExW(from.c_str(), to.c_str(), flags & MOVEFILE_REPLACE_EXISTING)) ++failed;
      continue;
    }
    // Nothing runs after a reboot: a module's file is no longer guarded.
    MappedPath m = mapPath(from.c_str());
    if (m.error || !m.exists) {
      ++failed;
      continue;
    }
    if (removeBeneathRoot(m.host, isDirectory(m.host)) != 0) {
      ++failed;
      continue;
    }
    dropAttributes(m.host);
  }
  ::unlink(list.c_str());
  return failed;
}

// Moves a file or folder in order: map both ends, ask the guards, decide the exact target name,
// rename, then bring the stored attributes along. Copying is only a fallback for a move between
// file systems.
BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return delayMove(from, to, flags);
  MappedPath a = mapPath(from);
  if (a.error || !a.exists) return fail(missingError(a));
  MappedPath b = mapPath(to);
  if (b.error) return fail(b.error);
  if (!b.parentExists || !parentIsDirectory(b)) return fail(ERROR_PATH_NOT_FOUND);
  // The source loses its name and an existing target loses its content, so both are put to the
  // guards.
  if (DWORD e = checkFileGuards(a.host, FileChange::Rename)) return fail(e);
  if (b.exists)
    if (DWORD e = checkFileGuards(b.host, FileChange::Delete)) return fail(e);
  std::string target = b.host;
  bool replace = false;
  if (b.exists) {
    // Equal inode and device numbers mean both names lead to one file, as when C:\b.txt is renamed
    // to C:\B.txt. The target then keeps the host folder and takes its last part from the Windows
    // path: b.txt becomes B.txt.
    struct stat sa, sb;
    bool same = ::lstat(a.host.c_str(), &sa) == 0 && ::lstat(b.host.c_str(), &sb) == 0 &&
                sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
    if (same) {
      // A change of case only: the new name is the one given.
      target = b.host.substr(0, b.host.rfind('/') + 1) + b.windowsPath.substr(b.windowsPath.rfind('\\') + 1);
      // The name is already spelled that way, so there is nothing to rename.
      if (target == a.host) return 1;
    } else {
      // An existing folder is not replaced, even with the replace flag.
      if (!(flags & MOVEFILE_REPLACE_EXISTING) || isDirectory(b.host)) return fail(ERROR_ALREADY_EXISTS);
      if (readOnly(b.host)) return fail(ERROR_ACCESS_DENIED);
      replace = true;
    }
  }
  // Unless replacing was asked for, the kernel refuses an existing target, which also covers one
  // created after the lookup above.
  int rc = renameBeneathRoot(a.host, target, replace ? 0 : RENAME_NOREPLACE);
  if (rc != 0) {
    int e = errno;
    if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    // A rename cannot cross file systems. With the copy flag a file is copied and its source
    // removed; a folder, or a call without the flag, gets the error.
    if (e == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !isDirectory(a.host)) {
      MappedPath destination = b;
      destination.resolved = target;
      if (copyContent(a, destination) || removeBeneathRoot(a.host, false) != 0)
        return fail(ERROR_ACCESS_DENIED);
    } else {
      return fail(e == EXDEV ? ERROR_NOT_SAME_DEVICE : win32FromErrno(e));
    }
  }
  // The replaced file's attributes go before the source's arrive. In the other order this would
  // delete the ones just moved.
  if (replace) dropAttributes(target);
  moveAttributes(a.host, target);
  return 1;
}

BOOL MoveFileW(const WCHAR* from, const WCHAR* to) {
  return MoveFileExW(from, to, 0);
}

BOOL CopyFileW(const WCHAR* from, const WCHAR* to, BOOL failIfExists) {
  MappedPath a = mapPath(from);
  if (a.error || !a.exists) return fail(missingError(a));
  if (isDirectory(a.host)) return fail(ERROR_ACCESS_DENIED);
  MappedPath b = mapPath(to);
  if (b.error) return fail(b.error);
  if (!b.parentExists || !parentIsDirectory(b)) return fail(ERROR_PATH_NOT_FOUND);
  if (b.exists) {
    if (failIfExists) return fail(ERROR_FILE_EXISTS);
    if (isDirectory(b.host) || readOnly(b.host)) return fail(ERROR_ACCESS_DENIED);
  }
  if (DWORD e = copyContent(a, b)) return fail(e);
  // Attributes are copied only when the source has stored ones.
  DWORD attributes = 0;
  if (storedAttributes(a.host, attributes)) storeAttributes(b.host, attributes);
  return 1;
}

BOOL GetDiskFreeSpaceExW(const WCHAR* directory, uint64_t* freeToCaller, uint64_t* totalBytes,
                         uint64_t* totalFree) {
  MappedPath m = mapPath(directory);
  // Even when only the last component is missing, this call reports path not found rather than
  // file not found.
  if (m.error || !m.exists) return fail(m.error ? m.error : ERROR_PATH_NOT_FOUND);
  if (!isDirectory(m.host)) return fail(ERROR_DIRECTORY);
  struct statvfs vfs;
  if (::statvfs(m.host.c_str(), &vfs) != 0) return fail(win32FromErrno(errno));
  // The counts are in units of f_frsize and are widened before multiplying to avoid a 32-bit
  // overflow. f_bavail leaves out blocks reserved for privileged users, so it can be lower than
  // f_bfree.
  uint64_t avail = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  uint64_t free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  // The override file works per drive letter, whatever folder was asked about.
  if (m.windowsPath.size() >= 2 && m.windowsPath[1] == ':') {
    std::string text;
    readStateFile(rootFile(kFreeSpaceFile), text);
    for (const std::string& line : splitLines(text)) {
      // A line such as "c=12345" sets both free figures to 12345 for drive C in either case. If
      // several lines match, the last one wins.
      if (line.size() >= 3 && asciiLower(line[0]) == asciiLower(m.windowsPath[0]) && line[1] == '=') {
        avail = free = std::strtoull(line.c_str() + 2, nullptr, 10);
        // Keeps the total from being smaller than the free space.
        if (total < free) total = free;
      }
    }
  }
  if (freeToCaller) *freeToCaller = avail;
  if (totalBytes) *totalBytes = total;
  if (totalFree) *totalFree = free;
  return 1;
}

DWORD GetTempPathW(DWORD size, WCHAR* buffer) {
  MappedPath m = mapPath(kTempFolder);
  // The folder is made on demand, so a caller can create files in the returned path straight away.
  if (!m.error && !m.exists) makeFoldersBeneathRoot(m.host);
  return copyOut(std::string(kTempFolder) + "\\", size, buffer);
}

unsigned GetTempFileNameW(const WCHAR* path, const WCHAR* prefix, unsigned unique, WCHAR* out) {
  std::string dir = path ? utf16ToUtf8(std::u16string_view(path, wideLength(path))) : std::string();
  // At most three characters of the prefix are used, so "zeinstall" becomes "zei".
  std::string pre =
      prefix ? utf16ToUtf8(std::u16string_view(prefix, std::min<size_t>(3, wideLength(prefix)))) : "";
  MappedPath m = mapPath(dir);
  if (m.error || !m.exists || !isDirectory(m.host)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  // The 8 stands for up to four hex digits and ".TMP".
  if (dir.size() + pre.size() + 8 >= MAX_PATH - 1) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  auto nameFor = [&](unsigned number) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", number & 0xFFFF);
    return dir + pre + hex + ".TMP";
  };
  auto writeOut = [&](const std::string& name) {
    std::u16string wide = utf8ToUtf16(name);
    if (out) {
      wide.copy(out, wide.size());
      out[wide.size()] = 0;
    }
  };
  // A number from the caller only builds the name: 0x1F with prefix "ab" gives ab1F.TMP. No file
  // is created or looked for.
  if (unique != 0) {
    writeOut(nameFor(unique));
    return unique & 0xFFFF;
  }
  // The process id sets the start, so processes tend to begin at different numbers, and the atomic
  // step gives threads different ones.
  static std::atomic<unsigned> counter{static_cast<unsigned>(::getpid()) * 7919u};
  for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
    unsigned number = (counter.fetch_add(1) & 0xFFFF);
    // Zero is the failure result, so it cannot serve as a number.
    if (number == 0) continue;
    std::string name = nameFor(number);
    std::u16string wide = utf8ToUtf16(name);
    // CREATE_NEW claims the name by creating an empty file, so two callers cannot both be given
    // it.
    HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      writeOut(name);
      SetLastError(ERROR_SUCCESS);
      return number;
    }
    // Only a taken name is worth another try. Other errors would repeat, so they are left in the
    // last error for the caller.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetFullPathNameW(const WCHAR* path, DWORD size, WCHAR* buffer, WCHAR** filePart) {
  if (!path) return fail(ERROR_INVALID_PARAMETER);
  std::string full;
  if (DWORD e = fullWindowsPath(utf16ToUtf8(std::u16string_view(path, wideLength(path))), full, true)) {
    SetLastError(e);
    return 0;
  }
  DWORD n = copyOut(full, size, buffer);
  // copyOut returns less than size only when the text was written, so filePart is set only then.
  // It points past the last backslash, or is null when nothing follows, as in "C:\".
  if (buffer && n < size && filePart) {
    std::u16string wide = utf8ToUtf16(full);
    size_t slash = wide.rfind(u'\\');
    *filePart = slash == std::u16string::npos || slash + 1 >= wide.size() ? nullptr : buffer + slash + 1;
  }
  return n;
}

}  // namespace win
