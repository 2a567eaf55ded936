/*
 * Runs the program's body with fatal signals caught and turns a crash into a report file, a prompt
 * and exit status 255. runGuarded builds the path, saves jumpBack and only then arms;
 * onFatalSignal writes the report and jumps back into runGuarded, which continues in its crash
 * branch. The two halves share the globals below, so these must be filled before a signal can
 * arrive.
 */
#include "app/crash_guard.h"

#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "ui/ui_prompts.h"

namespace crash_guard {
namespace {

// SIGABRT brings in abort, and with it an exception nobody catches.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<int> dumpWritten{0};
sigjmp_buf jumpBack;
// Built before the guard is armed: the handler may not allocate.
char dumpFile[4096];
char baseName[32];
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];
std::vector<char> alternateStack;

// Uses write instead of stdio, whose lock the interrupted code may hold, and loops because write
// may take less than it was given.
void writeText(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

void prepareDumpPath() {
  std::snprintf(baseName, sizeof baseName, "Prosket_%d", int(::getpid()));
  const QByteArray temp = QDir::toNativeSeparators(QDir::tempPath()).toLocal8Bit();
  std::snprintf(dumpFile, sizeof dumpFile, "%s/%s.dmp", temp.constData(), baseName);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  writeMiniDump(signal, info ? info->si_addr : nullptr);
  // A signal number is never 0, so sigsetjmp's second return cannot be mistaken for its first.
  siglongjmp(jumpBack, signal);
}

void arm() {
  // backtrace loads its unwinder on first use; that must not happen in the handler.
  void* frames[4];
  ::backtrace(frames, 4);
  // After a stack overflow the handler has no room on the normal stack, so SA_ONSTACK moves it to
  // this memory, which must stay allocated while armed. sigaltstack applies to the calling thread
  // alone.
  alternateStack.resize(size_t(std::max<long>(SIGSTKSZ, 65536)));
  stack_t stack{};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous[i]);
}

void disarm() {
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
}

}  // namespace

std::string dumpPath() {
  if (!dumpFile[0]) prepareDumpPath();
  return dumpFile;
}

void writeMiniDump(int signal, const void* address) {
  // exchange lets a single call through, so a further fatal signal does not start a second report.
  if (dumpWritten.exchange(1)) return;
  if (!dumpFile[0]) prepareDumpPath();
  writeText(STDOUT_FILENO, "Writing crash dump to \"");
  writeText(STDOUT_FILENO, dumpFile);
  writeText(STDOUT_FILENO, "\"\n");
  // A file or link already there (planted or left) is never written through.
  const int fd = ::open(dumpFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[128];
  std::snprintf(line, sizeof line, "Prosket crash: signal %d at address %p, process %d\n", signal, address,
                int(::getpid()));
  writeText(fd, line);
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
  ::close(fd);
}

int runGuarded(const std::function<int()>& body, UiPrompts& prompts) {
  prepareDumpPath();
  // The 1 saves the signal mask too: the handler leaves by a jump instead of returning, and the
  // signal would otherwise stay blocked.
  if (sigsetjmp(jumpBack, 1) == 0) {
    arm();
    const int result = body();
    disarm();
    return result;
  }
  // Comes first, so that a crash while logging or prompting goes to the earlier handlers instead
  // of jumping back here again.
  disarm();
  char text[256];
  std::snprintf(text, sizeof text, "Minidump written to %%TEMP%% folder.\nFilename %s.dmp", baseName);
  logMessage("Prosket crashed! %s", text);
  prompts.critical(nullptr, QStringLiteral("Prosket crashed!"), QString::fromLocal8Bit(text));
  // _exit runs no destructors or exit handlers and flushes nothing, hence the flush by hand.
  std::fflush(stdout);
  ::_exit(255);
}

void crashNow() {
  // volatile keeps the compiler from dropping the write.
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  ::raise(SIGSEGV);
  ::_exit(255);
}

}  // namespace crash_guard
