/*
 * Forks a child to run the operation, and gets the growth of the child's peak memory back through
 * a pipe as one 64-bit number.
 */
#include "import/alembic/format/testing/peak_memory.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace alembic_testing {

namespace {

uint64_t peakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace

PeakMemory peakMemoryOf(const std::function<void()>& operation) {
  PeakMemory result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const uint64_t before = peakBytes();
    operation();
    const uint64_t grown = peakBytes() - before;
    const ssize_t written = write(pipeEnds[1], &grown, sizeof grown);
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(written == sizeof grown ? 0 : 1);
  }
  // The parent must close its write end before reading; otherwise a child that dies without
  // writing would leave read waiting forever.
  close(pipeEnds[1]);
  uint64_t grown = 0;
  const bool got = child > 0 && read(pipeEnds[0], &grown, sizeof grown) == sizeof grown;
  close(pipeEnds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  result.ran = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.grownBytes = grown;
  return result;
}

}  // namespace alembic_testing
