// How a command line becomes a host program start: the Windows search for the
// program, then posix_spawn with the environment, folder and standard streams.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "process_object.h"
#include "win/command_line.h"
#include "win/error.h"
#include "win/path_map.h"
#include "win/text.h"

extern char** environ;

namespace win {

namespace {

bool isRegularFile(const std::string& host) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts as one.
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hasExtension(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  // The dot must come after the last separator: "C:\my.dir\tool" has no extension.
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

bool hasFolder(const std::string& path) {
  // The colon counts too, so "C:tool" is taken as a path and not looked up in the search folders.
  return path.find_first_of("\\/:") != std::string::npos;
}

// The existing file a candidate names, trying ".exe" after a name without extension.
bool findFile(const std::string& candidate, std::string& windowsPath, std::string& host) {
  // "tool" is tried as "tool" and then as "tool.exe"; "tool.bat" is tried only as it stands, with
  // the second slot left empty and skipped.
  std::string names[2] = {candidate, hasExtension(candidate) ? std::string() : candidate + ".exe"};
  for (const std::string& name : names) {
    if (name.empty()) continue;
    std::string full;
    if (fullWindowsPath(name, full) != 0) continue;
    MappedPath m = mapPath(full);
    // The outputs are written only for a match, so a caller can go on with the next candidate
    // after a failure.
    if (m.error || !m.exists || !isRegularFile(m.host)) continue;
    windowsPath = m.windowsPath;
    host = m.host;
    return true;
  }
  return false;
}

std::vector<std::string> searchFolders() {
  // The order is the search order: the current directory, the two system folders, then PATH. The
  // first match wins.
  std::vector<std::string> folders = {currentDirectory(), "C:\\Windows\\System32", "C:\\Windows"};
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    size_t start = 0;
    // After the last entry end equals the list size, so start becomes size + 1 and the loop ends.
    // An empty entry between two semicolons is dropped by the length test.
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string folder = list.substr(start, end - start);
      // Only Windows folders: the host's own PATH is no place of the simulated world.
      if (folder.size() > 2 && (folder[1] == ':' || folder.rfind("\\\\", 0) == 0)) folders.push_back(folder);
      start = end + 1;
    }
  }
  return folders;
}

bool findProgram(const std::string& name, std::string& windowsPath, std::string& host) {
  if (name.empty()) return false;
  if (hasFolder(name)) return findFile(name, windowsPath, host);
  for (const std::string& folder : searchFolders()) {
    std::string candidate = folder;
    // A drive root such as "C:\" already ends in a backslash and must not get a second one.
    if (candidate.back() != '\\') candidate += '\\';
    if (findFile(candidate + name, windowsPath, host)) return true;
  }
  return false;
}

bool endsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && equalsNoCase(std::string_view(text).substr(text.size() - n), suffix);
}

// The host argument vector that runs the file: its "#!" interpreter, /bin/sh for a
// batch file, the file itself for an ELF executable.
DWORD programVector(ProgramStart& start) {
  std::ifstream in(start.host, std::ios::binary);
  std::string head(256, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  // Cut to what was really read, so a file shorter than 256 bytes leaves no zero bytes behind, and
  // one that cannot be opened gives an empty head.
  head.resize(size_t(in.gcount()));
  start.argv.clear();
  if (head.rfind("\x7f"
                 "ELF",
                 0) == 0) {
    // Windows has no execute permission: any program file may be started.
    struct stat st;
    // This changes the host file itself: it gains the owner's execute bit and keeps it after the
    // start.
    if (::access(start.host.c_str(), X_OK) != 0 && ::stat(start.host.c_str(), &st) == 0)
      ::chmod(start.host.c_str(), st.st_mode | S_IXUSR);
    start.argv.push_back(start.host);
  } else if (head.rfind("#!", 0) == 0) {
    std::string line =
        head.substr(2, head.find('\n') == std::string::npos ? std::string::npos : head.find('\n') - 2);
    // A script with CRLF line ends would otherwise ask for an interpreter named "/bin/sh\r".
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    size_t begin = line.find_first_not_of(" \t");
    std::string interpreter, argument;
    if (begin != std::string::npos) {
      size_t end = line.find_first_of(" \t", begin);
      interpreter = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      if (end != std::string::npos) {
        size_t argBegin = line.find_first_not_of(" \t", end);
        // All that follows the interpreter is one argument, as Linux treats it: "#!/bin/sh -e -x"
        // gives "/bin/sh" and "-e -x".
        if (argBegin != std::string::npos) argument = line.substr(argBegin);
      }
    }
    // An interpreter that is not an absolute host path, or cannot be executed here, is replaced by
    // /bin/sh. Its argument goes as well, since it was meant for the other program.
    if (interpreter.empty() || interpreter[0] != '/' || ::access(interpreter.c_str(), X_OK) != 0) {
      interpreter = "/bin/sh";
      argument.clear();
    }
    start.argv.push_back(interpreter);
    if (!argument.empty()) start.argv.push_back(argument);
    start.argv.push_back(start.host);
  } else if (endsWithNoCase(start.host, ".bat") || endsWithNoCase(start.host, ".cmd")) {
    start.argv = {"/bin/sh", start.host};
  } else {
    return ERROR_BAD_EXE_FORMAT;
  }
  // The caller's arguments follow the script or program: a batch file started with "a b" runs as
  // /bin/sh, the host path, "a", "b".
  start.argv.insert(start.argv.end(), start.arguments.begin(), start.arguments.end());
  return 0;
}

}  // namespace

DWORD resolveProgram(const std::string* applicationName, const std::string& commandLine, ProgramStart& out) {
  std::vector<std::string> words = splitCommandLine(commandLine);
  // The first word is the program's name and is left out. With no word or one, both ends of the
  // range are words.end(), which avoids stepping past an empty vector.
  out.arguments.assign(words.size() > 1 ? words.begin() + 1 : words.end(), words.end());
  if (applicationName) {
    // A given application name is used as a path without the search folders; the command line then
    // supplies the arguments alone.
    if (!findFile(*applicationName, out.module, out.host)) {
      std::string full;
      if (fullWindowsPath(*applicationName, full) != 0) return ERROR_INVALID_NAME;
      MappedPath m = mapPath(full);
      // The lookup reports just success or failure, so the path is mapped again to choose the
      // error: a missing file in an existing folder differs from a missing folder.
      return m.error ? m.error : m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    return programVector(out);
  }
  size_t begin = commandLine.find_first_not_of(" \t");
  if (begin == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string_view rest = std::string_view(commandLine).substr(begin);
  bool found = false;
  if (rest[0] == '"') {
    size_t close = rest.find('"', 1);
    // Without a closing quote, close is npos and the rest of the line is the name; otherwise close
    // - 1 is the length between the quotes.
    found = findProgram(std::string(rest.substr(1, close == std::string_view::npos ? close : close - 1)),
                        out.module, out.host);
  } else {
    // An unquoted program may hold blanks: each longer prefix ending at a blank is tried.
    size_t end = 0;
    // For "C:\Program Files\App\app.exe -x" the first try is "C:\Program", the next "C:\Program
    // Files\App\app.exe". Shorter prefixes win, so an existing "C:\Program.exe" would be started
    // instead.
    while (!found) {
      end = rest.find_first_of(" \t", end);
      found = findProgram(std::string(rest.substr(0, end)), out.module, out.host);
      // The end was reached, so the whole rest has just been tried.
      if (end == std::string_view::npos) break;
      ++end;
    }
  }
  if (!found) {
    const std::string first = words.empty() ? std::string() : words[0];
    std::string full;
    // A missing folder is reported only when the first word names one; a bare name that the search
    // did not find is a missing file.
    if (hasFolder(first) && fullWindowsPath(first, full) == 0) {
      MappedPath m = mapPath(full);
      if (!m.error && !m.parentExists) return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
  }
  return programVector(out);
}

std::vector<std::string> inheritedEnvironment(const std::string& module, const std::string& directory) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    // Values inherited from the parent are dropped, so that the child gets one entry of each name,
    // describing itself. The lengths 19 and 16 include the '='.
    if (std::strncmp(*e, "PROSKET_WIN_MODULE=", 19) == 0 || std::strncmp(*e, "PROSKET_WIN_CWD=", 16) == 0)
      continue;
    out.emplace_back(*e);
  }
  out.push_back("PROSKET_WIN_MODULE=" + module);
  out.push_back("PROSKET_WIN_CWD=" + directory);
  return out;
}

DWORD childDirectory(const WCHAR* directory, std::string& windowsPath, std::string& hostPath) {
  if (directory && *directory) {
    std::string full;
    if (DWORD e = fullWindowsPath(utf16ToUtf8(std::u16string_view(directory, wideLength(directory))), full))
      return e;
    MappedPath m = mapPath(full);
    // A directory the caller names must exist, or the start fails; the default below is more
    // lenient.
    if (m.error || !m.exists || !isDirectory(m.host)) return ERROR_DIRECTORY;
    windowsPath = m.windowsPath;
    hostPath = m.host;
    return 0;
  }
  windowsPath = currentDirectory();
  MappedPath m = mapPath(windowsPath);
  // An empty host path is allowed here: spawnProgram then adds no change of folder and the child
  // starts in the parent's host folder.
  hostPath = !m.error && m.exists && isDirectory(m.host) ? m.host : std::string();
  return 0;
}

DWORD spawnProgram(const ProgramStart& start, const std::vector<std::string>& environment,
                   const std::string& hostDirectory, const ChildStreams& streams, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The handling of SIGKILL and SIGSTOP cannot be changed, so they are taken out of the set to be
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // The child starts with no signal blocked and default handling, whatever the parent has blocked
  // or ignored.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Descriptors below 3 are moved up first, so that no dup2 onto itself keeps close-on-exec.
  std::vector<int> moved;
  if (!hostDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, hostDirectory.c_str());
  if (streams.redirect) {
    for (int i = 0; i < 3; ++i) {
      int fd = streams.fds[i];
      if (fd >= 0 && fd < 3) {
        // The copy also protects swapped streams: with fds {1, 0, 2}, placing 1 onto 0 would
        // otherwise overwrite descriptor 0 before it is used for stream 1. Close-on-exec keeps the
        // copy out of the started program.
        fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (fd >= 0) moved.push_back(fd);
      }
      if (fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd, i);
      } else {
        // A negative descriptor becomes /dev/null, readable for input and writable for the other
        // two, so the child does not inherit the parent's stream in that place.
        posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
      }
    }
  }
  std::vector<char*> argv;
  // The pointers borrow from start.argv and environment, which must stay unchanged until
  // posix_spawn returns. The cast is needed because its signature takes char*.
  for (const std::string& a : start.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // No PATH search takes place: argv[0] has to be a full host path, as programVector provides. The
  // error comes back as the return value, not in errno.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  // Closed only after the spawn, because the file actions refer to these descriptors.
  for (int fd : moved) ::close(fd);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc == 0) return 0;
  return rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : rc == ENOENT ? ERROR_FILE_NOT_FOUND : win32FromErrno(rc);
}

}  // namespace win
