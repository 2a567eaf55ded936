// A small program for the layer's process tests, started as a simulated program:
//   child args A B ...    each argument on a line of its own
//   child env             every environment entry on a line of its own
//   child cwd             the host working folder
//   child echo TEXT       TEXT on standard output; echo2 on standard error
//   child cat             standard input to standard output
//   child exit N          ends with exit code N
//   child sleep MS        sleeps, then ends with 0
//   child set NAME        sets the named event NAME (exit code 2 when it is missing)
//   child hold NAME       opens the named event and ends without closing it
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/event.h"
#include "win/sync.h"
#include "win/text.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string command = argv[1];
  if (command == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
  } else if (command == "env") {
    for (char** e = environ; *e; ++e) std::printf("%s\n", *e);
  } else if (command == "cwd") {
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer)) return 101;
    std::printf("%s\n", buffer);
  } else if (command == "echo" && argc > 2) {
    std::printf("%s\n", argv[2]);
  } else if (command == "echo2" && argc > 2) {
    std::fprintf(stderr, "%s\n", argv[2]);
  } else if (command == "cat") {
    int c;
    while ((c = std::getchar()) != EOF) std::putchar(c);
  } else if (command == "exit" && argc > 2) {
    return std::atoi(argv[2]);
  } else if (command == "sleep" && argc > 2) {
    win::Sleep(win::DWORD(std::atoi(argv[2])));
  } else if ((command == "set" || command == "hold") && argc > 2) {
    const std::u16string name = win::utf8ToUtf16(argv[2]);
    win::HANDLE event = win::OpenEventW(win::EVENT_MODIFY_STATE, 0, name.c_str());
    if (!event) return 2;
    if (command == "hold") _exit(0);
    win::SetEvent(event);
    win::CloseHandle(event);
  } else {
    return 100;
  }
  return 0;
}
