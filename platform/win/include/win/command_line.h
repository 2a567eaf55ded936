// Windows command-line rules: splitting a command line into arguments the way the C
// run-time and CommandLineToArgvW do, and quoting an argument so that it splits back
// to itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win {

// The first argument (the program) ends at the next space or tab, or is everything up
// to the closing quote when it begins with one; backslashes in it are plain. The others
// follow the 2n / 2n+1 backslash rule before a quote, and "" inside quotes is a quote.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The argument quoted when it is empty or holds a blank or a quote; backslashes before
// a quote or the end are doubled, so that splitCommandLine gives the argument back.
std::string quoteArgument(std::string_view argument);

}  // namespace win
