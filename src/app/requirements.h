// The two requirement checks run before any device exists: the operating system and the
// display driver. Each leaves a reason in `error` when the program cannot run and
// returns the version text it found (empty when there was nothing to read).
#pragma once

#include <string>

#include "app/system_facts.h"

// The Windows build (at least 10, build 17763), or the kernel release where the system
// is not Windows (no rule); also logs the physical memory.
std::string checkSystem(const SystemFacts& facts, std::string& error);

// The NVIDIA driver version "%d.%02d" from the newer of the two driver tools' versions
// (at least 419.00), and the software device's version against the one required.
std::string queryNvidiaDriverVersion(const SystemFacts& facts, std::string& error);

// The process keeps the first answer of queryNvidiaDriverVersion: later calls return the
// kept text and repeat the too-old message. Tests forget it between cases.
std::string cachedNvidiaDriverVersion(const SystemFacts& facts, std::string& error);
void forgetCachedDriverVersion();
