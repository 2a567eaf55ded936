/*
 * Swaps standard error for a temporary file around calls of the debug printer and compares the
 * bytes that arrive, with the environment variable unset and set.
 */
#include "foundation/debug_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Captures what is written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    file_ = std::tmpfile();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  // Puts standard error back before reading, so output after the first call is no longer captured.
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char chunk[1024];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) out.append(chunk, n);
    return out;
  }

 private:
  void restore() {
    // A value of -1 marks the swap as undone, so the destructor's call after text() changes
    // nothing.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

class DebugOutput : public ::testing::Test {
 protected:
  // Each test sets up the variable itself; unsetting it here keeps it from leaking into the next.
  void TearDown() override { ::unsetenv("PROSKET_DEBUG_OUTPUT"); }
};

TEST_F(DebugOutput, SilentUnlessTheVariableIsSet) {
  ::unsetenv("PROSKET_DEBUG_OUTPUT");
  StderrCapture capture;
  ZUtils::debugOutputPrintf("[WinThreadManager] %d threads\n", 8);
  EXPECT_EQ(capture.text(), "");
}

TEST_F(DebugOutput, WritesTheFormattedTextAsIs) {
  ::setenv("PROSKET_DEBUG_OUTPUT", "1", 1);
  StderrCapture capture;
  ZUtils::debugOutputPrintf("[WinThreadManager] %d threads, %s\n", 8, "affinity off");
  ZUtils::debugOutputPrintf("no line break");
  EXPECT_EQ(capture.text(), "[WinThreadManager] 8 threads, affinity off\nno line break");
}

// Of 5000 characters 4095 remain, since the last of the 4096 buffer bytes holds the terminator.
TEST_F(DebugOutput, LongTextsAreCutAt4095Bytes) {
  ::setenv("PROSKET_DEBUG_OUTPUT", "", 1);
  std::string longText(5000, 'x');
  StderrCapture capture;
  ZUtils::debugOutputPrintf("%s", longText.c_str());
  EXPECT_EQ(capture.text(), std::string(4095, 'x'));
}

}  // namespace
