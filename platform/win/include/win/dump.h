// A stable, sorted text form of the whole simulated state under a root, so that two
// states can be compared line by line (before and after an installation, say).
#pragma once

#include <string>

namespace win {

// Every section of the state under the given root, each headed "[name]".
std::string dumpState(const std::string& root);

}  // namespace win
