// The guard around the application's initialisation and event loop: a fatal signal
// there writes one text dump (a backtrace) to "<temp>/Prosket_<pid>.dmp", then the run
// is abandoned with the "Prosket crashed!" message and exit status 255. After a memory
// fault nothing of the application is torn down.
#pragma once

#include <functional>
#include <string>

class UiPrompts;

namespace crash_guard {

// Runs `body` (init and the event loop) under the guard and returns its result; a
// fatal signal inside it never returns.
int runGuarded(const std::function<int()>& body, UiPrompts& prompts);

// The dump's path for this process ("<temp>/Prosket_<pid>.dmp").
std::string dumpPath();

// The signal handler's body, callable from a test: writes the dump once per process
// (later calls write nothing). `signal` and `address` go into the dump.
void writeMiniDump(int signal, const void* address);

// For the end-to-end tests: a memory fault now.
[[noreturn]] void crashNow();

}  // namespace crash_guard
