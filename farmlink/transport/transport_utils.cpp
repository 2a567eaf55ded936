/*
 * Wraps system calls and text handling for the transport behind plain return values: an error
 * number, -1, 0 or false, depending on the function. Expansion of "${NAME}" is built on
 * replaceSubstring, and both measure the result with replacedLength before anything is copied. The
 * file helpers work on paths through stat, utimensat and mkdir, except fileLength, which asks an
 * open stream's descriptor.
 */
#include "transport/transport_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace farmlink {

// A positive code is taken as an errno value and wins over the stored message. The text from
// strerror may be overwritten by a later call, so use or copy it at once.
const char* systemMessage(const ZUtils::ErrorCode& error) {
  const int code = error.code();
  if (code > 0) return std::strerror(code);
  return error.message()[0] ? error.message() : "unknown error";
}


int readComputerName(char* buffer, uint32_t& length) {
  // The zero fill and the size passed as one less keep the name terminated even if gethostname
  // cuts it short.
  char name[256] = {};
  size_t n = 0;
  if (buffer && length > 0 && ::gethostname(name, sizeof name - 1) == 0) n = std::strlen(name);
  // The terminator needs room too: a name of 5 letters takes a length of at least 6.
  if (n == 0 || n + 1 > length) {
    length = 0;
    return -1;
  }
  // The cast matters because tolower is undefined for negative char values other than EOF.
  for (size_t i = 0; i < n; ++i) buffer[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
  buffer[n] = 0;
  length = uint32_t(n);
  return 0;
}

bool isRelativePath(const char* path) {
  if (!path || !path[0]) return true;
  if (path[1] == ':') return false;
  bool separator = path[0] == '\\' || path[0] == '/';
  // Only a doubled identical separator counts, so "//server/x" is not relative, but "/x" and "/\x"
  // are.
  return !(separator && path[1] == path[0]);
}

int refStringLength(const ZUtils::RefString& text) {
  return text.length();
}

namespace {

// The occurrences of pattern in text, from the left and without overlaps.
template <class Visit>
size_t forEachOccurrence(std::string_view text, std::string_view pattern, Visit visit) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + pattern.size())) {
    visit(at);
    ++count;
  }
  return count;
}

// The length text would have with every occurrence of pattern replaced.
uint64_t replacedLength(std::string_view text, std::string_view pattern, uint64_t replacementLength) {
  const size_t hits = forEachOccurrence(text, pattern, [](size_t) {});
  // Subtracting first cannot underflow, as the hits do not overlap. "aaaa" with "aa" replaced by
  // one letter gives 4 - 4 + 2 = 2.
  return text.size() - hits * pattern.size() + hits * replacementLength;
}

}  // namespace

void replaceSubstring(ZUtils::RefString& text, const char* pattern, const char* replacement) {
  if (!pattern || !*pattern || text.isNull()) return;
  // This view points into text, so text must stay untouched until the last piece is copied; the
  // result is built apart and moved in at the end.
  const std::string_view source(text.c_str());
  const std::string_view find(pattern);
  const std::string_view with(replacement ? replacement : "");
  const uint64_t length = replacedLength(source, find, with.size());
  // An equal length can also mean a replacement as long as the pattern, so the second search
  // decides whether there is nothing to do.
  if (length == source.size() && source.find(find) == std::string_view::npos) return;
  // Here and when reserve fails, text keeps its old content.
  if (length > uint64_t(INT32_MAX - 1)) return;
  ZUtils::RefString result;
  if (!result.reserve(int(length), false)) return;
  char* out = result.detach();
  size_t from = 0;
  forEachOccurrence(source, find, [&](size_t at) {
    std::memcpy(out, source.data() + from, at - from);
    out += at - from;
    std::memcpy(out, with.data(), with.size());
    out += with.size();
    from = at + find.size();
  });
  // Copies what follows the last hit: "x.y.z" has sent "x::y::" by now and only "z" remains.
  std::memcpy(out, source.data() + from, source.size() - from);
  out[source.size() - from] = 0;
  text = std::move(result);
}

int expandEnvironmentReferences(ZUtils::RefString& text) {
  int expansions = 0;
  while (expansions < kMaxExpansions && !text.isNull()) {
    // Fetched anew in each round, since replaceSubstring may have replaced the buffer.
    const char* chars = text.c_str();
    const char* close = std::strchr(chars, '}');
    if (!close) break;
    const char* open = nullptr;
    // The last "${" before the first "}" is the innermost reference. With B=X and AX=Y, "${A${B}}"
    // becomes "${AX}" and then "Y".
    for (const char* p = chars; p + 1 < close; ++p)
      if (p[0] == '$' && p[1] == '{') open = p;
    // A "}" with no "${" before it ends the work, so "a}${B}" stays as it is.
    if (!open) break;
    ZUtils::RefString reference;
    reference.assignN(open, int(close - open + 1));
    ZUtils::RefString name;
    name.assignN(open + 2, int(close - open - 2));
    const char* value = name.isNull() ? nullptr : std::getenv(name.c_str());
    if (!value) value = "";
    // replaceSubstring changes every copy of this reference at once, so the check counts them all,
    // and one round is one expansion however many copies there were.
    if (replacedLength(chars, reference.c_str(), std::strlen(value)) > uint64_t(kMaxExpandedLength)) break;
    replaceSubstring(text, reference.c_str(), value);
    ++expansions;
  }
  return expansions;
}

int64_t fileLength(std::FILE* file) {
  if (!file) return -1;
  int descriptor = ::fileno(file);
  struct stat status;
  // Output still held in the stream's buffer is not part of this size until it is flushed.
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return -1;
  return int64_t(status.st_size);
}

int statFile(const char* path, FileStatus& out) {
  struct stat status;
  // A null path skips stat and leaves errno at 0, which is how it comes to return EINVAL.
  errno = 0;
  if (!path || ::stat(path, &status) != 0) return errno ? errno : EINVAL;
  out.size = int64_t(status.st_size);
  out.modificationTime = int64_t(status.st_mtime);
  out.accessTime = int64_t(status.st_atime);
  out.changeTime = int64_t(status.st_ctime);
  return 0;
}

// 0 stands for an empty file as well as for a failure; use statFile to tell them apart.
int64_t fileSize(const char* path) {
  FileStatus status;
  if (!path || !*path || statFile(path, status) != 0) return 0;
  return status.size;
}

bool setFileModificationTime(const char* path, int64_t secondsSince1970) {
  if (!path || !*path) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time alone. Setting by path also works for folders and needs no open
  // descriptor.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(secondsSince1970);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

int createFoldersOfPath(const char* path) {
  if (!path || !*path) return EINVAL;
  std::string folder(path);
  const size_t last = folder.find_last_of("/\\");
  // No separator, or only a leading one as in "/file", means there is no folder to make.
  if (last == std::string::npos || last == 0) return 0;
  folder.resize(last);
  for (char& c : folder)
    if (c == '\\') c = '/';
  // Starts at 1 so that a leading "/" is not taken for a folder with an empty name, and runs to
  // size() so that the last folder is made too. "/a/b" makes "/a", then "/a/b".
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  // mkdir also reports EEXIST when a plain file has the name, so the final folder is checked to be
  // one.
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace farmlink
