#pragma once

// Runs farmlink-peer (or any line-printing program) as a child process for the
// tests that need a second process: its standard input is a pipe whose closing
// tells it to stop, its standard output is read line by line.

#include <string>
#include <vector>

namespace farmlink {

class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Stops the child when it still runs.
  ~PeerProcess();

  // Starts program with the arguments; environment entries ("NAME=value") are
  // added to this process's environment for the child.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {});
  // The next line of output without its line break; false at its end or after
  // milliseconds without one.
  bool readLine(std::string& line, int milliseconds);
  // Reads lines until one begins with prefix.
  bool waitFor(const std::string& prefix, std::string& line, int milliseconds);
  // Closes the child's input and waits for it: its exit status, or -1.
  int stop();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

}  // namespace farmlink
