/*
 * Spawns a program with pipes as its standard input and output, gathers the output in a buffer and
 * hands it out by line under a deadline. start fills the pid and both descriptors, readLine and
 * waitFor use up the shared buffer, and stop closes the descriptors but leaves buffered lines
 * readable.
 */
#include "testing/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace farmlink {

PeerProcess::~PeerProcess() {
  stop();
}

bool PeerProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child held a copy of its
  // own input's write end, it would not see end of file when stop closes ours.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 are not close-on-exec, so descriptors 0 and 1 stay open in the
  // program.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);

  std::vector<std::string> all(arguments);
  all.insert(all.begin(), program);
  // argv points into the strings of all, which must stay unchanged until the spawn; envp does the
  // same with variables.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) variables.emplace_back(*e);
  for (const std::string& entry : environment) {
    // The name keeps its equals sign, so that A=1 replaces A=0 but leaves AB=2 alone.
    std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(variables, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    variables.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (spawned != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return false;
  }
  pid_ = pid;
  input_ = toChild[1];
  output_ = fromChild[0];
  return true;
}

bool PeerProcess::readLine(std::string& line, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    // The buffer is searched before the pipe and the deadline, so a complete line is returned even
    // when time is up or the output has closed.
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    if (output_ < 0) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{output_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check decides.
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    // At the end of the output the next round returns false; a last piece without a line break
    // stays in the buffer.
    if (n <= 0) {
      ::close(output_);
      output_ = -1;
      continue;
    }
    pending_.append(buffer, size_t(n));
  }
}

bool PeerProcess::waitFor(const std::string& prefix, std::string& line, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Lines without the prefix are consumed, so later calls do not see them.
    if (left.count() <= 0 || !readLine(line, int(left.count()))) return false;
    if (line.rfind(prefix, 0) == 0) return true;
  }
}

int PeerProcess::stop() {
  // A second call, such as the destructor's after an explicit stop, ends here.
  if (pid_ < 0) return -1;
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  int status = 0;
  pid_t waited = -1;
  // 1000 polls of 10 ms give the child about ten seconds to exit before SIGKILL.
  for (int i = 0; i < 1000; ++i) {
    waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited != 0) break;
    ::usleep(10000);
  }
  if (waited == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace farmlink
