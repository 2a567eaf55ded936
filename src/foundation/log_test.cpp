/*
 * Checks the log's line format, its silence without a callback and the route through the global
 * handler. Sink collects the lines it receives, with itself passed as the handler's user data.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Sink {
  std::vector<std::string> lines;
  static void callback(void* user, const char* text, int a, int b) {
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // The text is copied into a string here, since the caller's buffer lives only until the
    // callback returns.
    static_cast<Sink*>(user)->lines.push_back(text);
  }
};

}  // namespace

TEST(Log, LinesAreCutAt1022CharactersAndEndWithABreak) {
  Sink sink;
  LogHandler handler{&Sink::callback, &sink};
  struct Case {
    size_t length;
    std::string expect;
  } cases[] = {
      {1, "x\n"},
      {1021, std::string(1021, 'x') + "\n"},
      {1022, std::string(1022, 'x') + "\n"},
      {1023, std::string(1022, 'x') + "\n"},
      {2000, std::string(1022, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    sink.lines.clear();
    logMessageTo(handler, "%s", std::string(c.length, 'x').c_str());
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], c.expect) << c.length;
  }
  sink.lines.clear();
  // An empty message still reaches the callback, but as an empty line without a break.
  logMessageTo(handler, "%s", "");
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0], "");
}

TEST(Log, NothingHappensWithoutCallback) {
  LogHandler handler{nullptr, nullptr};
  // Formatting this would read through a bad pointer.
  const char* bad = reinterpret_cast<const char*>(uintptr_t(16));
  logMessageTo(handler, "%s", bad);
  LogHandler& global = globalLogHandler();
  // The global handler is shared by the whole process, so it is saved and put back; otherwise
  // later tests would log into a Sink that no longer exists.
  LogHandler saved = global;
  global = LogHandler{nullptr, nullptr};
  logMessage("%s", bad);
  global = saved;
}

TEST(Log, GlobalHandlerReceivesLogMessage) {
  Sink sink;
  LogHandler& global = globalLogHandler();
  LogHandler saved = global;
  global = LogHandler{&Sink::callback, &sink};
  logMessage("%s took %d milliseconds to execute.", "Parsing", 12);
  global = saved;
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0], "Parsing took 12 milliseconds to execute.\n");
}
