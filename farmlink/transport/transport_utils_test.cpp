/*
 * Tests the transport's helpers against the real system: process environment, host name and files
 * made under /tmp. Text cases run as tables of input and expected result, with the input printed
 * on failure in most of them. The file tests make their own uniquely named files or folders and
 * remove them at the end. Expected errors are compared as errno values, so they show which kind of
 * failure was reported and not just that there was one.
 */
#include "transport/transport_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace farmlink;
using ZUtils::RefString;

namespace {

// Returns a std::string so that the text outlives the local RefString and compares by content.
std::string expanded(const char* text) {
  RefString s(text);
  expandEnvironmentReferences(s);
  return s.text();
}

TEST(Expansion, ReferencesResolveInnermostFirst) {
  setenv("HOME", "C:\\u", 1);
  setenv("B", "X", 1);
  setenv("AX", "Y", 1);
  unsetenv("NOPE");
  struct Case {
    const char* text;
    const char* expected;
  };
  // "${A${B}}" needs B resolved first, giving the name AX. In "a}${B}" the first "}" has no
  // opening before it, which stops the expansion, so the later reference stays. "${}" has an empty
  // name and yields nothing.
  const Case cases[] = {
      {"${HOME}\\a\\${HOME}", "C:\\u\\a\\C:\\u"},
      {"${A${B}}", "Y"},
      {"x${NOPE}y", "xy"},
      {"a}${B}", "a}${B}"},
      {"no references", "no references"},
      {"${B", "${B"},
      {"${}z", "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(expanded(c.text), c.expected) << c.text;
}

TEST(Expansion, SelfReferenceStopsAfterBoundedExpansions) {
  setenv("LOOP", "${LOOP}", 1);
  RefString s("<${LOOP}>");
  // Each round puts the same text back, so only the count of expansions ends the loop.
  EXPECT_EQ(expandEnvironmentReferences(s), kMaxExpansions);
  EXPECT_STREQ(s.text(), "<${LOOP}>");
  // A value that doubles at every step stops at the length bound.
  setenv("TWICE", "${TWICE}${TWICE}", 1);
  RefString grows("${TWICE}");
  // "${TWICE}" has 8 characters and the text doubles each round, as all copies are replaced
  // together. After 17 rounds it holds 8 * 2^17 = 1048576 characters, exactly the bound; the next
  // round would pass it and is not made.
  EXPECT_LT(expandEnvironmentReferences(grows), kMaxExpansions);
  EXPECT_LE(grows.length(), kMaxExpandedLength);
  // Through another variable.
  setenv("PING", "${PONG}", 1);
  setenv("PONG", "${PING}", 1);
  RefString pair("${PING}");
  // The text alternates between the two names without growing, so the length bound cannot end it
  // and the count must.
  EXPECT_EQ(expandEnvironmentReferences(pair), kMaxExpansions);
}

TEST(Replacement, EveryOccurrenceFromTheLeftWithoutOverlaps) {
  RefString s("aaaa");
  // Hits lie at 0 and 2. The one at 1 overlaps the first and is not counted, so the result is "bb"
  // and not "bbb".
  replaceSubstring(s, "aa", "b");
  EXPECT_STREQ(s.text(), "bb");
  RefString t("x.y.z");
  replaceSubstring(t, ".", "::");
  EXPECT_STREQ(t.text(), "x::y::z");
  // An empty pattern must leave the text alone, since it would match at every position.
  replaceSubstring(t, "", "never");
  EXPECT_STREQ(t.text(), "x::y::z");
  EXPECT_EQ(refStringLength(t), 7);
  EXPECT_EQ(refStringLength(RefString()), 0);
}

TEST(Paths, RelativeOrNot) {
  struct Case {
    const char* path;
    bool relative;
  };
  // A single leading separator of either kind still counts as relative, and so does a mixed pair.
  // Only a colon in second place or the same separator twice makes a path not relative.
  const Case cases[] = {{nullptr, true},       {"", true},     {"C:\\x", false}, {"\\\\server\\x", false},
                        {"//server/x", false}, {"x\\y", true}, {"\\x", true},    {"/x", true},
                        {"/\\x", true}};
  for (const Case& c : cases) EXPECT_EQ(isRelativePath(c.path), c.relative) << (c.path ? c.path : "null");
}

TEST(ComputerName, IsTheHostNameInLowerCase) {
  char name[512];
  uint32_t length = sizeof name;
  ASSERT_EQ(readComputerName(name, length), 0);
  // Built with the same buffer size and the same lower-casing as the helper, so a long host name
  // would be cut at the same place in both.
  char expected[256] = {};
  gethostname(expected, sizeof expected - 1);
  for (char* p = expected; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
  EXPECT_EQ(std::string(name, length), expected);
  // One byte holds only the terminator, so no name can fit, and the length must come back as 0.
  uint32_t tiny = 1;
  EXPECT_EQ(readComputerName(name, tiny), -1);
  EXPECT_EQ(tiny, 0u);
}

TEST(Files, StatusSizeAndModificationTime) {
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char path[] = "/tmp/farmlink_utils_XXXXXX";
  int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, "12345", 5), 5);
  close(descriptor);

  EXPECT_EQ(fileSize(path), 5);
  EXPECT_EQ(fileSize(""), 0);
  EXPECT_EQ(fileSize("/nonexistent/file"), 0);
  FileStatus status;
  EXPECT_EQ(statFile("/nonexistent/file", status), ENOENT);
  // Without a path stat is not called, so EINVAL has to come from the helper itself.
  EXPECT_EQ(statFile(nullptr, status), EINVAL);

  // 0 is a real time, the start of 1970, and must be stored like any other. The size is checked
  // again to show that changing the time leaves the content alone.
  for (int64_t when : {int64_t(0), int64_t(1700000000)}) {
    ASSERT_TRUE(setFileModificationTime(path, when));
    ASSERT_EQ(statFile(path, status), 0);
    EXPECT_EQ(status.modificationTime, when);
    EXPECT_EQ(status.size, 5);
  }
  char folder[] = "/tmp/farmlink_folder_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // A folder takes the same call as a file, since the time is set by path.
  EXPECT_TRUE(setFileModificationTime(folder, 1600000000));
  ASSERT_EQ(statFile(folder, status), 0);
  EXPECT_EQ(status.modificationTime, 1600000000);
  rmdir(folder);
  EXPECT_FALSE(setFileModificationTime("/nonexistent/file", 0));

  std::FILE* file = std::fopen(path, "rb");
  EXPECT_EQ(fileLength(file), 5);
  std::fclose(file);
  EXPECT_EQ(fileLength(nullptr), -1);
  unlink(path);
}

}  // namespace

namespace {

TEST(Folders, EveryMissingFolderOfAPathIsMade) {
  char root[] = "/tmp/farmlink_folders_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  const std::string base = root;
  struct stat status {};
  // Mixed separators must give the same three nested folders, a, b and c, as "/" alone would.
  EXPECT_EQ(createFoldersOfPath((base + "/a/b\\c/file.bin").c_str()), 0);
  EXPECT_EQ(stat((base + "/a/b/c").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_NE(stat((base + "/a/b/c/file.bin").c_str(), &status), 0);  // the file part is not made
  // All folders exist now, so each mkdir reports EEXIST, which must count as success.
  EXPECT_EQ(createFoldersOfPath((base + "/a/b/c/again").c_str()), 0);
  EXPECT_EQ(createFoldersOfPath("file-only"), 0);
  EXPECT_EQ(createFoldersOfPath(nullptr), EINVAL);
  ASSERT_EQ(std::system(("touch '" + base + "/blocker'").c_str()), 0);
  // mkdir on "blocker" itself reports EEXIST and is passed over. The failure comes one step later,
  // when "x" cannot be made beneath a plain file.
  EXPECT_EQ(createFoldersOfPath((base + "/blocker/x/file").c_str()), ENOTDIR);
  ASSERT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

}  // namespace

namespace {

// A text for a peer names the system's failure alone: no record location, code or line break.
TEST(SystemMessage, TheBareTextOfTheFailure) {
  struct Case {
    const char* name;
    int code;
    const char* message;
    std::string expected;
  };
  // With a positive code the stored message, its number and line break included, is ignored in
  // favour of the system's text. With -1 the message is used, and an empty one falls back to the
  // fixed text.
  const Case cases[] = {
      {"a system code", EEXIST, "(17) File exists\n", std::strerror(EEXIST)},
      {"a link on the way", ELOOP, "(40) Too many levels of symbolic links\n", "Too many levels of symbolic links"},
      {"no code, a message", -1, "not an asset of the scene", "not an asset of the scene"},
      {"no code, no message", -1, "", "unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZUtils::ErrorCode error;
    // Passed through "%s" so that a percent sign in a message would not be read as a format.
    ZUtils::ErrorCode::make(error, "PFileStream::Create", c.code, "%s", c.message);
    EXPECT_EQ(std::string(systemMessage(error)), c.expected);
  }
}

}  // namespace
