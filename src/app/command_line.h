// The program's command line: the process's arguments joined with spaces into the one
// text the application reads, and its only option, "-d N" (an adapter to use).
#pragma once

#include <string>
#include <vector>

std::string joinArguments(int argc, char** argv);

// Every "-d " starts an option whose text is read as a decimal integer; values of 0 or
// more are kept in order, duplicates included; others are skipped.
std::vector<int> parseAdapterOptions(const std::string& commandLine);
