// The command line, the thumbnail bitmap and the answers-file prompts.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

#include "app/answer_file_prompts.h"
#include "app/command_line.h"
#include "app/thumbnail_bitmap.h"
#include "app/testing/log_capture.h"

namespace {

// Values that are no index, such as -1, x, a missing one or one too large for an int, are dropped
// without ending the scan. "3x" still counts as 3, by its leading digits.
TEST(CommandLine, AdapterOptionsKeepOrderAndDuplicatesAndSkipWhatIsNoIndex) {
  struct Case {
    const char* line;
    std::vector<int> adapters;
  };
  const Case cases[] = {{"-d 1 -d 0", {1, 0}}, {"-d -1", {}}, {"-d x", {}}, {"-d 2 -d 2", {2, 2}},
                        {"", {}},              {"-d", {}},     {"-d 3x -d 99999999999", {3}},
                        {"--scene a -d 4", {4}}};
  for (const Case& c : cases) EXPECT_EQ(c.adapters, parseAdapterOptions(c.line)) << c.line;
  char a0[] = "prosket", a1[] = "-d", a2[] = "1", a3[] = "-d", a4[] = "0";
  char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  // The program's own name, the first argument, is left out, so a lone name joins to an empty
  // line.
  EXPECT_EQ("-d 1 -d 0", joinArguments(5, argv));
  EXPECT_EQ("", joinArguments(1, argv));
}

// Copies the bytes because a header field at offset 2 isn't aligned for a 32-bit read. The value
// comes out in the host's byte order, which must be little-endian to match the file.
uint32_t read32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(ThumbnailBitmap, HeaderFor1920By1080AndPixelsInBgrOrder) {
  std::vector<uint8_t> bmp = makeThumbnailBitmap(1920, 1080);
  // 1920 * 1080 * 4 bytes of pixels are 8294400, plus 56 bytes before them.
  ASSERT_EQ(8294456u, bmp.size());
  EXPECT_EQ('B', bmp[0]);
  EXPECT_EQ('M', bmp[1]);
  EXPECT_EQ(8294456u, read32(bmp, 2));
  EXPECT_EQ(0u, read32(bmp, 6));
  // The two headers take 14 + 40 = 54 bytes; two zero bytes follow, so the pixels start at 56, a
  // multiple of 4.
  EXPECT_EQ(56u, read32(bmp, 10));
  EXPECT_EQ(40u, read32(bmp, 14));
  EXPECT_EQ(1920u, read32(bmp, 18));
  // A negative height marks rows stored from the top down.
  EXPECT_EQ(uint32_t(-1080), read32(bmp, 22));
  EXPECT_EQ(1, bmp[26] | bmp[27] << 8);
  EXPECT_EQ(32, bmp[28] | bmp[29] << 8);
  for (size_t i = 30; i < 56; ++i) EXPECT_EQ(0, bmp[i]) << i;
  // A red read-back gives a red thumbnail: B, G, R, A in the file.
  std::vector<uint8_t> small = makeThumbnailBitmap(2, 1);
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 128, 255, 7};
  fillThumbnailPixels(small, rgba, 2);
  const uint8_t expected[] = {0, 0, 255, 255, 255, 128, 0, 7};
  EXPECT_EQ(0, std::memcmp(small.data() + 56, expected, 8));
}

TEST(AnswerFilePrompts, AnswersInOrderThenDefaultsAndLogsEveryPrompt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("answers.txt");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("No\nYes\n1\n7\n/tmp/a.png\n");
  }
  LogCapture log;
  const std::string& lines = log.text;
  // Each prompt takes one line, even when the line doesn't fit: "Yes" is used up by the OK box, so
  // the next prompt reads "1". Once the lines run out, the last question gets its default.
  AnswerFilePrompts prompts(path);
  EXPECT_EQ(QMessageBox::No, prompts.question(nullptr, "Warning", "Continue?"));
  // "Yes" is not a button of an OK box: the box's own default.
  EXPECT_EQ(QMessageBox::Ok, prompts.critical(nullptr, "Prosket crashed!", "dump"));
  EXPECT_EQ(1, prompts.choose(UiPrompts::Kind::Question, nullptr, "t", "x", {{"a"}, {"b"}}, 0));
  EXPECT_EQ(7, prompts.integer(nullptr, "t", "n", 1, 0, 10, 1).value_or(-1));
  EXPECT_EQ("/tmp/a.png", prompts.openFileName(nullptr, "Open", "", ""));
  EXPECT_EQ(QMessageBox::No, prompts.question(nullptr, "Again", "?"));
  EXPECT_NE(std::string::npos, lines.find("Prompt \"Warning\": Continue? -> No\n"));
  EXPECT_NE(std::string::npos, lines.find("Prompt \"Prosket crashed!\": dump -> Ok (unanswered: default)\n"));
  EXPECT_NE(std::string::npos, lines.find("Prompt \"Again\": ? -> No (unanswered: default)\n"));
}

}  // namespace
