/*
 * Opens, removes and renames files and handles directories the way the Windows C run-time does,
 * with its errno values. Opening maps the Windows path to a host path, runs the Windows checks and
 * only then opens the descriptor. Binary streams sit directly on it; text streams go through
 * fopencookie callbacks that translate line ends and share a small state object. The remaining
 * calls use the Win32 file functions and translate the last error into errno.
 */
#include "win/crt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "win/attributes.h"
#include "win/error.h"
#include "win/file_guard.h"
#include "win/files.h"
#include "win/path_map.h"
#include "win/text.h"

namespace win {

namespace {

// Text mode as the Windows run-time does it: "\n" goes out as "\r\n"; "\r\n" comes
// in as "\n" (a lone "\r" stays).
struct TextFile {
  int fd;
  // A CR was read whose successor is still unknown. It is kept here between calls, as "\r" and
  // "\n" may arrive in different reads.
  bool pendingCR = false;
};

ssize_t textRead(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<TextFile*>(cookie);
  if (size == 0) return 0;
  char raw[4096];
  for (;;) {
    // A held CR may come out in front of the new bytes, so one place is kept for it: with size 10
    // at most 9 bytes are read.
    size_t room = size - (f->pendingCR ? 1 : 0);
    size_t want = std::min(room, sizeof raw);
    ssize_t n = want ? ::read(f->fd, raw, want) : 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    size_t out = 0;
    if (n == 0) {
      if (f->pendingCR) {
        f->pendingCR = false;
        buf[out++] = '\r';
      }
      return static_cast<ssize_t>(out);
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = raw[i];
      if (f->pendingCR) {
        f->pendingCR = false;
        // The held CR was a lone one unless "\n" follows. In "\r\r\n" the first is put out here
        // and the second is held and then dropped.
        if (c != '\n') buf[out++] = '\r';
      }
      if (c == '\r') {
        f->pendingCR = true;
        continue;
      }
      buf[out++] = c;
    }
    // A read that brought only a CR has nothing to hand over yet. Returning 0 would mean end of
    // file to the stream, so the loop reads on.
    if (out > 0) return static_cast<ssize_t>(out);
  }
}

// Goes on after short and interrupted writes, so true means that all bytes were written.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t textWrite(void* cookie, const char* buf, size_t size) {
  auto* f = static_cast<TextFile*>(cookie);
  std::string out;
  out.reserve(size + size / 16 + 1);
  for (size_t i = 0; i < size; ++i) {
    if (buf[i] == '\n') out += '\r';
    out += buf[i];
  }
  // Success reports the caller's count, not the longer one written: "a\n" sends three bytes but
  // returns 2, since the stream counts its own bytes.
  return writeAll(f->fd, out.data(), out.size()) ? static_cast<ssize_t>(size) : -1;
}

int textSeek(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<TextFile*>(cookie);
  off_t pos = ::lseek(f->fd, *offset, whence);
  if (pos < 0) return -1;
  // The held CR belongs to the old position and must not show up at the new one. Offsets count
  // host bytes, CRs included.
  f->pendingCR = false;
  *offset = pos;
  return 0;
}

int textClose(void* cookie) {
  auto* f = static_cast<TextFile*>(cookie);
  int rc = ::close(f->fd);
  // The stream owns the state object, so it is freed even when close fails.
  delete f;
  return rc;
}

std::string narrow(const WCHAR* text) {
  return utf16ToUtf8(std::u16string_view(text, wideLength(text)));
}

int failErrno(int e) {
  errno = e;
  return -1;
}

bool isDir(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readOnly(const std::string& host) {
  DWORD a = hostAttributes(host);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

// The share mode is ignored. A mode without "b" means text, whether or not it has a "t".
FILE* _wfsopen(const WCHAR* path, const WCHAR* mode, int) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string m = narrow(mode);
  size_t comma = m.find(',');
  if (comma != std::string::npos) m.resize(comma);  // ",ccs=..." is not simulated
  if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  bool plus = m.find('+') != std::string::npos;
  bool binary = m.find('b') != std::string::npos;
  // For example, "w+" gives O_RDWR | O_CREAT | O_TRUNC and "a" gives O_WRONLY | O_CREAT |
  // O_APPEND.
  int flags = m[0] == 'r' ? (plus ? O_RDWR : O_RDONLY)
                          : (plus ? O_RDWR : O_WRONLY) | O_CREAT | (m[0] == 'w' ? O_TRUNC : O_APPEND);
  MappedPath p = mapPath(path);
  if (p.error) {
    errno = p.error == ERROR_ACCESS_DENIED          ? EACCES
            : p.error == ERROR_FILENAME_EXCED_RANGE ? ENAMETOOLONG
            : p.error == ERROR_INVALID_NAME         ? EINVAL
                                                    : ENOENT;
    return nullptr;
  }
  // This and the next checks come before the open, because O_TRUNC would already have emptied a
  // file that must be refused. The host would also open a directory for reading, where Windows
  // reports EACCES.
  if (p.exists && isDir(p.host)) {
    errno = EACCES;
    return nullptr;
  }
  // O_RDONLY is 0 on the host, so the mask test is true only for modes that write; reading a
  // read-only file stays possible.
  if (p.exists && (flags & (O_WRONLY | O_RDWR)) && readOnly(p.host)) {
    errno = EACCES;
    return nullptr;
  }
  if (p.exists && (flags & (O_WRONLY | O_RDWR)) && checkFileGuards(p.host, FileChange::Write)) {
    errno = EACCES;
    return nullptr;
  }
  if (!p.exists && !p.parentExists) {
    errno = ENOENT;
    return nullptr;
  }
  int fd = openMapped(p, flags);
  if (fd < 0) {
    if (errno == ENOTDIR) errno = ENOENT;
    return nullptr;
  }
  std::string cmode = std::string(1, m[0]) + (plus ? "+" : "");
  if (binary) {
    FILE* f = ::fdopen(fd, cmode.c_str());
    if (!f) ::close(fd);
    return f;
  }
  // Once fopencookie succeeds, textClose frees the state and closes the descriptor; until then
  // both must be released here.
  auto* cookie = new TextFile{fd};
  cookie_io_functions_t io{textRead, textWrite, textSeek, textClose};
  FILE* f = ::fopencookie(cookie, cmode.c_str(), io);
  if (!f) {
    ::close(fd);
    delete cookie;
  }
  return f;
}

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  return _wfsopen(path, mode, _SH_DENYNO);
}

int _wremove(const WCHAR* path) {
  if (DeleteFileW(path)) return 0;
  DWORD e = GetLastError();
  // Whatever is not a missing file or path becomes EACCES, read-only files included.
  return failErrno(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES);
}

int _wrename(const WCHAR* from, const WCHAR* to) {
  if (MoveFileW(from, to)) return 0;
  DWORD e = GetLastError();
  // The run-time reports an existing target as EACCES.
  return failErrno(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
                   : e == ERROR_NOT_SAME_DEVICE                           ? EXDEV
                                                                          : EACCES);
}

int _wrmdir(const WCHAR* path) {
  if (RemoveDirectoryW(path)) return 0;
  DWORD e = GetLastError();
  // ERROR_DIRECTORY is reported as ENOTEMPTY too, like a directory that still has entries.
  return failErrno(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
                   : e == ERROR_DIR_NOT_EMPTY || e == ERROR_DIRECTORY     ? ENOTEMPTY
                                                                          : EACCES);
}

int _wmkdir(const WCHAR* path) {
  if (CreateDirectoryW(path, nullptr)) return 0;
  DWORD e = GetLastError();
  return failErrno(e == ERROR_ALREADY_EXISTS ? EEXIST : e == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES);
}

}  // namespace win
