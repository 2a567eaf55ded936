// The display of a GUI test program: one Xvfb server of its own (it picks a free
// display and reports it on a descriptor), DISPLAY set, and the toolkit started once
// for all the program's cases.
#pragma once

#include <string>

namespace wxfe_test {

// ":N" of the program's server; empty before the environment set it up.
const std::string& displayName();
// Runs the toolkit's pending events and idle handlers until the condition holds
// or the time is up; true when it held.
bool pumpUntil(bool (*condition)(void*), void* data, int milliseconds);
void pumpFor(int milliseconds);

}  // namespace wxfe_test
