/*
 * Runs FileRewriter and ModificationSource on files under a scoped root, with an installer that
 * hands out numbered temporary names or refuses to. The inner blocks end a rewriter's life before
 * the checks that follow, because its destructor is what removes the temporary file. The helpers
 * work on raw bytes while the rewriter uses text mode, so the expected texts show the line ends as
 * they are on disk.
 */
#include "engine/file_rewriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/cleanup_list.h"
#include "engine/installer.h"
#include "system/zutils/paths.h"
#include "win/root.h"

namespace {

// Temporary names on C:, as Wini makes them in the temporary folder.
class TempNames : public Installer {
 public:
  // The counter is raised before use, so a test's first name is C:\zeinstall1.tmp; a refusal
  // leaves the buffer untouched.
  int getTempFileName(char* buffer, int size) override {
    if (refuse) return -1;
    ZUtils::RefString::copyBounded(buffer, ("C:\\zeinstall" + std::to_string(++counter) + ".tmp").c_str(),
                                   size);
    return 0;
  }
  int counter = 0;
  bool refuse = false;
};

std::string readAll(const char* path) {
  FILE* f = ZUtils::fopenUtf8(path, "rb");
  if (!f) return "<none>";
  std::string text;
  char block[256];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
  std::fclose(f);
  return text;
}

void writeAll(const char* path, const char* text) {
  FILE* f = ZUtils::fopenUtf8(path, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  std::fclose(f);
}

TEST(FileRewriter, ReplacesTheFileOnlyOnCommit) {
  win::ScopedRoot root;
  win::ensureRoot();
  TempNames installer;
  writeAll("C:\\settings.ini", "[a]\r\nkey=1\r\n");
  {
    FileRewriter rewriter(installer, "C:\\settings.ini");
    ASSERT_TRUE(rewriter.isOpen());
    EXPECT_TRUE(rewriter.copied);
    EXPECT_STREQ(rewriter.copyPath, "C:\\zeinstall1.tmp");
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, rewriter.input), nullptr);
    // Text mode turns \r\n into \n on reading and back on writing.
    EXPECT_STREQ(line, "[a]\n");
    std::fputs("[b]\n", rewriter.output);
    // The new line has gone to the temporary file alone, so the original must still read as
    // before.
    EXPECT_EQ(readAll("C:\\settings.ini"), "[a]\r\nkey=1\r\n");
    EXPECT_TRUE(rewriter.commit());
  }
  EXPECT_EQ(readAll("C:\\settings.ini"), "[b]\r\n");
  EXPECT_FALSE(ZUtils::fileExists("C:\\zeinstall1.tmp"));
}

// A rewrite that stops part way (no commit) loses nothing of the file.
TEST(FileRewriter, AnUnfinishedRewriteLeavesTheFileWhole) {
  win::ScopedRoot root;
  win::ensureRoot();
  TempNames installer;
  writeAll("C:\\settings.ini", "[a]\r\nkey=1\r\n");
  {
    FileRewriter rewriter(installer, "C:\\settings.ini");
    ASSERT_TRUE(rewriter.isOpen());
    std::fputs("[a]\n", rewriter.output);
  }
  EXPECT_EQ(readAll("C:\\settings.ini"), "[a]\r\nkey=1\r\n");
  EXPECT_FALSE(ZUtils::fileExists("C:\\zeinstall1.tmp"));
}

TEST(FileRewriter, AFileThatCannotBeCopiedIsNeverEmptied) {
  win::ScopedRoot root;
  win::ensureRoot();
  TempNames installer;
  writeAll("C:\\keep.ini", "precious");
  installer.refuse = true;
  {
    FileRewriter rewriter(installer, "C:\\keep.ini");
    EXPECT_FALSE(rewriter.isOpen());
    EXPECT_EQ(rewriter.output, nullptr);
  }
  EXPECT_EQ(readAll("C:\\keep.ini"), "precious");
  installer.refuse = false;
  {
    // A temporary name is granted this time, but the input cannot be opened, so the constructor
    // returns before it creates the temporary file.
    FileRewriter rewriter(installer, "C:\\missing.ini");
    EXPECT_FALSE(rewriter.copied);
    EXPECT_FALSE(rewriter.isOpen());
  }
  EXPECT_FALSE(ZUtils::fileExists("C:\\missing.ini"));
}

TEST(ModificationSource, ReleasesItsListsAndFile) {
  win::ScopedRoot root;
  win::ensureRoot();
  writeAll("C:\\source.txt", "x");
  // Declared after root, so it is destroyed first and closes its file before root goes.
  ModificationSource source;
  source.file = ZUtils::fopenUtf8("C:\\source.txt", "r");
  auto* anchor = new TextList;
  anchor->add("[section]");
  source.anchors.append(anchor);
  source.insertions.append(new TextList);
  EXPECT_EQ(source.anchors[0]->count(), 1);
}

}  // namespace
