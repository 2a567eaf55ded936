/*
 * Checks the coloured output against a recording console that stands in for the standard output
 * handle. Its transcript accumulates across calls and shows each attribute change as a hex number
 * in braces, so text and colours are checked together. The last test uses a plain file instead,
 * where there is no console to ask.
 */
#include "system/zutils/color_console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "win/console.h"
#include "win/files.h"

namespace {

class ColourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = win::GetStdHandle(win::STD_OUTPUT_HANDLE);
    win::SetStdHandle(win::STD_OUTPUT_HANDLE, console_.handle());
  }
  void TearDown() override { win::SetStdHandle(win::STD_OUTPUT_HANDLE, saved_); }
  win::HANDLE saved_ = nullptr;
  win::RecordingConsole console_{0x17, 120, 40};  // white on blue
};

const std::string kRed = "\x1b[0;31m", kGreen = "\x1b[0;32m", kReset = "\x1b[0m";

TEST_F(ColourTest, ColoursOffRemovesEscapes) {
  zutils_cprint(0, (kRed + "ERROR:" + kReset).c_str());
  EXPECT_EQ(console_.transcript(), "ERROR:");
  zutils_cprint(0, (kRed + kReset).c_str());
  EXPECT_EQ(console_.transcript(), "ERROR:");  // only escapes: no bytes
}

TEST_F(ColourTest, ColoursOnKeepTheBackgroundAndRestore) {
  // 0x17 leaves a background of 0x10, so green is 0x12 and red 0x14.
  zutils_cprint(1, ("before " + kGreen + "green" + kRed + "red").c_str());
  // Colours combine with the blue background; the start attributes come back at the end.
  EXPECT_EQ(console_.transcript(), "before {12}green{14}red{17}");
  EXPECT_EQ(console_.attributes(), 0x17);
  // The unknown escape disappears without an attribute change, so y and z stand together; the last
  // {17} is the restore at the end.
  zutils_cprint(1, ("x" + kReset + "y" + std::string("\x1b[9;99m") + "z").c_str());
  EXPECT_EQ(console_.transcript(), "before {12}green{14}red{17}x{17}yz{17}");
}

TEST_F(ColourTest, OverlongEscapeStopsTheWalk) {
  testing::internal::CaptureStdout();
  // ESC, '[' and 62 digits make 64 bytes with no 'm' yet, so the walk ends there and the rest is
  // dropped.
  zutils_cprint(1, ("kept" + std::string("\x1b[") + std::string(63, '1') + "m" + "dropped").c_str());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "zutils_cprint: Incorrect ESC length!\n");
  EXPECT_EQ(console_.transcript(), "kept{17}");
  // 64 bytes with its 'm' is still an escape.
  zutils_cprint(1, (std::string("\x1b[") + std::string(61, '1') + "m" + "ok").c_str());
  EXPECT_EQ(console_.transcript(), "kept{17}ok{17}");
}

TEST_F(ColourTest, FormattedAndConsoleSize) {
  consolePrintColored(0, "%s=%d", "n", 5);
  std::string big(3000, 'w');
  // 3000 characters exceed the 2048-byte local buffer and take the heap path.
  consolePrintColored(0, "%s", big.c_str());
  EXPECT_EQ(console_.transcript(), "n=5" + big);
  int columns = 0, rows = 0;
  EXPECT_TRUE(getConsoleSize(columns, rows));
  EXPECT_EQ(columns, 120);
  EXPECT_EQ(rows, 40);
}

TEST(ColourRedirected, AFileGetsThePlainText) {
  std::FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  win::HANDLE saved = win::GetStdHandle(win::STD_OUTPUT_HANDLE);
  win::HANDLE file = win::handleForDescriptor(fileno(tmp));
  win::SetStdHandle(win::STD_OUTPUT_HANDLE, file);
  // Attribute calls leave no bytes in a file, and the escapes are removed in both modes.
  zutils_cprint(1, (kRed + "a" + kReset + "b").c_str());
  zutils_cprint(0, (kRed + "c" + kReset).c_str());
  int columns = 0, rows = 0;
  EXPECT_FALSE(getConsoleSize(columns, rows));
  win::SetStdHandle(win::STD_OUTPUT_HANDLE, saved);
  win::CloseHandle(file);
  std::rewind(tmp);
  char buf[16] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, tmp);
  std::fclose(tmp);
  EXPECT_EQ(std::string(buf, n), "abc");
}

}  // namespace
