#pragma once

// Test helpers for readers of outside files that must not hang on a FIFO or a
// device: a FIFO in a temporary folder of its own, and a bounded wait for a read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace ZUtils::testfiles {

class TemporaryFifo {
 public:
  TemporaryFifo() {
    char pattern[] = "/tmp/prosket_fifo_XXXXXX";
    if (const char* folder = ::mkdtemp(pattern)) {
      folder_ = folder;
      path_ = folder_ + "/pipe";
      if (::mkfifo(path_.c_str(), 0600) != 0) path_.clear();
    }
  }
  ~TemporaryFifo() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  TemporaryFifo(const TemporaryFifo&) = delete;
  TemporaryFifo& operator=(const TemporaryFifo&) = delete;

  bool made() const { return !path_.empty(); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string folder_, path_;
};

// Runs read on a thread of its own; true when it returned within the limit. One
// that did not is unblocked by a writer opened and closed on the FIFO (when given),
// so that the test can fail instead of hanging.
template <class Read>
bool returnsWithin(std::chrono::milliseconds limit, Read&& read, const char* fifo = nullptr) {
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    read();
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!returned && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const bool inTime = returned;
  while (!returned && fifo) {
    const int fd = ::open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  return inTime;
}

}  // namespace ZUtils::testfiles
