/*
 * Splits a command line into arguments by the Windows quoting rules and quotes a single argument
 * so that splitting gives it back. The program name has simpler rules than the rest, so the
 * quoting is meant for the arguments after it.
 */
#include "win/command_line.h"

namespace win {

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  auto blank = [&](size_t k) { return k < line.size() && (line[k] == ' ' || line[k] == '\t'); };
  // The program name.
  std::string program;
  // In the program name a backslash is plain and a quote at the start runs to the next quote. An
  // empty line still yields one empty name.
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !blank(i)) program += line[i++];
  }
  args.push_back(program);
  for (;;) {
    while (blank(i)) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      if (line[i] == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        // Backslashes are halved only before a quote. Three and a quote give one backslash and a
        // literal quote; with two, the quote stays unread and the next round toggles quoting.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        // A doubled quote inside quotes yields one quote and leaves quoting on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::string quoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
    return std::string(argument);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // The run before a quote is doubled, plus one backslash to escape the quote itself: \" becomes
    // \\\".
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // A trailing run is doubled, or its last backslash would escape the closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace win
