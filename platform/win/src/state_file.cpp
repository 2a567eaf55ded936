/*
 * Reads, replaces and appends state files through raw descriptors, reports failure as false, and
 * cuts file text into lines. The file functions open through one helper, which adds the flag that
 * refuses a link as the last path component. Both writers then share a loop that finishes partial
 * writes, and they count a failed close as a failed write.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace win {

namespace {

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Interrupted before a byte was written: done has not moved, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

int openStateFile(const std::string& path, int flags) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool readStateFile(const std::string& path, std::string& text) {
  text.clear();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat can refuse
  // it.
  int fd = openStateFile(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[8192];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  // A read that fails midway must not hand out the part already gathered.
  if (!ok) text.clear();
  return ok;
}

bool replaceStateFile(const std::string& path, const std::string& text) {
  std::string fresh = path + ".new";
  // Whatever stands at the temporary name (a stale file, a planted link) goes first;
  // unlinking a link removes the link, not what it names.
  ::unlink(fresh.c_str());
  int fd = openStateFile(fresh, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text);
  // close stands first so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  // rename swaps the name in one step: a reader opens either the old text or the new one, never a
  // half-written file.
  if (ok && std::rename(fresh.c_str(), path.c_str()) == 0) return true;
  ::unlink(fresh.c_str());
  return false;
}

bool appendStateFile(const std::string& path, const std::string& text) {
  int fd = openStateFile(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text);
  return ::close(fd) == 0 && ok;
}

bool ensureStateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // "a\r\n\nb" gives "a", "" and "b"; "a\n" gives only "a", since pos then equals the size.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

}  // namespace win
