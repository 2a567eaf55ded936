/*
 * Joins the arguments after the program's name and finds the adapter numbers by plain text search,
 * regardless of where one argument ended.
 */
#include "app/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::string joinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

std::vector<int> parseAdapterOptions(const std::string& commandLine) {
  std::vector<int> adapters;
  for (size_t at = commandLine.find("-d "); at != std::string::npos; at = commandLine.find("-d ", at + 3)) {
    const char* text = commandLine.c_str() + at + 3;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // "-d 1x -d -2 -d 3" gives 1 and 3: strtol stops at the x.
    if (end == text || errno == ERANGE || value < 0 || value > INT_MAX) continue;
    adapters.push_back(int(value));
  }
  return adapters;
}
