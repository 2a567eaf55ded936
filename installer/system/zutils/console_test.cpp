/*
 * Checks the line format through a console that captures its output, and the file form through
 * files under a scoped root. A frozen clock replaces the real one, so the expected lines can be
 * spelled out in full. The clock source is static and shared by all consoles, which is why the
 * fixture puts the old one back after each test.
 */
#include "system/zutils/console.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "win/path_map.h"
#include "win/root.h"

namespace {

struct CapturingConsole : PConsole {
  std::string out;
  int writes = 0;
  void write(const char* bytes, int64_t count) override {
    out.append(bytes, static_cast<size_t>(count));
    ++writes;
  }
};

bool frozenClock(struct tm& t) {
  t = {};
  t.tm_year = 2020 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 20;
  t.tm_hour = 14;
  t.tm_min = 28;
  t.tm_sec = 54;
  return true;
}

bool brokenClock(struct tm&) {
  return false;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { PConsole::localTimeSource = frozenClock; }
  void TearDown() override { PConsole::localTimeSource = saved_; }
  // Read when the fixture is constructed, before SetUp replaces the source.
  PConsole::LocalTimeSource saved_ = PConsole::localTimeSource;
};

TEST_F(ConsoleTest, LineFormatWithTheDefaultFlags) {
  CapturingConsole c;
  c.printf("Installing %s", "files");
  c.alert("disk %d", 2);
  EXPECT_EQ(c.out,
            "   0:  [2020/Mar/20|14:28:54]    Installing files\r\n"
            "   1:  [2020/Mar/20|14:28:54]    *** ALERT! disk 2\r\n");
  EXPECT_EQ(c.writes, 2);  // one write a line, so that a log never holds half of one
}

TEST_F(ConsoleTest, FlagCombinations) {
  CapturingConsole c;
  // All three flags, 1 + 2 + 4; the order in the line is counter, thread, time.
  c.flags = 7;
  c.writeLine("x");
  char tid[32];
  std::snprintf(tid, sizeof tid, "[TID:0x%08X] ", static_cast<unsigned>(::syscall(SYS_gettid)));
  EXPECT_EQ(c.out, std::string("   0:  ") + tid + "[2020/Mar/20|14:28:54]    x\r\n");
  CapturingConsole plain;
  plain.flags = 0;
  plain.writeLine("record");
  plain.writeLine("next");
  EXPECT_EQ(plain.out, "record\r\nnext\r\n");
  EXPECT_EQ(plain.lineCounter, 0);  // lines without the counter flag do not count
  PConsole::localTimeSource = brokenClock;
  CapturingConsole noClock;
  // With the clock failing, only the four spaces that follow the time remain.
  noClock.flags = 2;
  noClock.writeLine("t");
  EXPECT_EQ(noClock.out, "    t\r\n");
}

TEST_F(ConsoleTest, DisabledConsoleWritesNothing) {
  CapturingConsole c;
  c.enabled = 0;
  c.printf("%s", "x");
  c.writeLine("y");
  EXPECT_EQ(c.writes, 0);
  EXPECT_EQ(c.lineCounter, 0);
}

TEST_F(ConsoleTest, LongMessagesAreNotCut) {
  CapturingConsole c;
  c.flags = 0;
  // Well past the 1024-byte buffer in which the message is first built.
  std::string big(5000, 'z');
  c.printf("%s", big.c_str());
  EXPECT_EQ(c.out, big + "\r\n");
}

TEST_F(ConsoleTest, FileConsoleOpensAppendsAndCloses) {
  win::ScopedRoot root;
  PFileConsole log;
  EXPECT_FALSE(log.isOpen());
  log.printf("swallowed");
  ASSERT_TRUE(log.open("C:\\debug.log", 0).ok());
  EXPECT_TRUE(log.isOpen());
  // open leaves flags alone, so this also holds after the second open below.
  log.flags = 0;
  log.writeLine("one");
  log.close();
  ASSERT_TRUE(log.open("C:\\debug.log", 1).ok());
  log.writeLine("two");
  log.close();
  std::ifstream in(win::mapPath("C:\\debug.log").host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "one\r\ntwo\r\n");
  // The directory does not exist, so creation fails and later lines are dropped.
  EXPECT_FALSE(log.open("C:\\no\\dir.log", 0).ok());
  EXPECT_FALSE(log.isOpen());
  log.writeLine("dropped");
}

// Held lines reach the file in their order by the close, a line longer than what
// is held among them; nothing is written before.
TEST_F(ConsoleTest, HeldLinesAreWrittenInOrderByTheClose) {
  win::ScopedRoot root;
  PFileConsole log;
  ASSERT_TRUE(log.open("C:\\held.log", 0).ok());
  log.flags = 0;
  // Set after open, which clears it.
  log.holdWrites = 1;
  const std::string path = win::mapPath("C:\\held.log").host;
  auto content = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::string expected;
  // Ten lines of 8 bytes stay far below the 16384 that can be held.
  for (int i = 0; i < 10; ++i) {
    log.printf("line %d", i);
    expected += "line " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(content(), "");
  const std::string big(40000, 'x');
  log.writeLine(big.c_str());
  expected += big + "\r\n";
  EXPECT_EQ(content(), expected);  // a line too long to hold goes out after those before it
  // These lines come to 24890 bytes, so the store empties once on the way and the close writes the
  // rest.
  for (int i = 0; i < 2000; ++i) {
    log.printf("record %d", i);
    expected += "record " + std::to_string(i) + "\r\n";
  }
  log.close();
  EXPECT_EQ(content(), expected);
  ASSERT_TRUE(log.open("C:\\held.log", 1).ok());
  EXPECT_EQ(log.holdWrites, 0);  // each file asks for it anew
  log.close();
}

}  // namespace
