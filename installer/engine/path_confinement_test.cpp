/*
 * Tests the path rules through tables of input and expected reason, and the link checks on real
 * links made in a scoped root. The text tests need no files. Reasons are compared as text, with an
 * empty string standing for acceptance, so a changed wording in the code under test fails here.
 */
#include "engine/path_confinement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "win/files.h"
#include "win/root.h"
#include "win/text.h"

namespace {

std::string problemText(const char* problem) {
  // Turns null into an empty text, since a std::string cannot be built from a null pointer.
  return problem ? problem : "";
}

TEST(PathConfinement, PlainNames) {
  struct Case {
    const char* name;
    const char* problem;
  } cases[] = {
      {"readme.txt", ""},
      {"a.b.c", ""},
      {".hidden", ""},
      {"", "an empty name"},
      {"..\\x", "a \".\" or \"..\" component"},
      {"a/../b", "a \".\" or \"..\" component"},
      {".", "a \".\" or \"..\" component"},
      {"..", "a \".\" or \"..\" component"},
      {"C:\\x", "a drive"},
      {"c:", "a drive"},
      {"c:x", "a colon"},
      {"a:b", "a colon"},
      {"\\\\s\\h\\x", "a root"},
      {"\\x", "a root"},
      {"/x", "a root"},
      {"dir\\file", "a separator in a file name"},
      {"dir/file", "a separator in a file name"},
      {"...", "a name of dots and blanks"},
      {". .", "a name of dots and blanks"},
  };
  // Several names break more than one rule, so the table also fixes the order of the checks:
  // "C:\x" has a separator and a colon but must be reported as a drive.
  for (const Case& c : cases)
    EXPECT_EQ(problemText(PathConfinement::plainNameProblem(c.name)), c.problem) << c.name;
  EXPECT_EQ(problemText(PathConfinement::plainNameProblem(nullptr)), "an empty name");
}

TEST(PathConfinement, AbsolutePathsAreNormalisedOrRefused) {
  struct Case {
    const char* path;
    const char* problem;
    const char* normalised;
  } cases[] = {
      {"C:\\Program Files\\App", "", "C:\\Program Files\\App"},
      {"C:/a//b/./c/", "", "C:\\a\\b\\c"},
      {"C:\\a\\..\\b", "", "C:\\b"},
      {"C:\\a\\..", "", "C:\\"},
      {"C:", "", "C:\\"},
      {"\\\\server\\share\\dir\\..\\f", "", "\\\\server\\share\\f"},
      {"//server/share", "", "\\\\server\\share"},
      {"C:\\..\\Windows", "a \"..\" above the drive or share", nullptr},
      {"C:\\a\\..\\..\\b", "a \"..\" above the drive or share", nullptr},
      {"\\\\server\\share\\..\\other", "a \"..\" above the drive or share", nullptr},
      {"relative\\path", "not a drive or network path", nullptr},
      {"\\rooted", "not a drive or network path", nullptr},
      {"C:relative", "a drive-relative path", nullptr},
      {"\\\\?\\C:\\x", "not a drive or network path", nullptr},
      {"\\\\.\\pipe\\x", "not a drive or network path", nullptr},
      {"\\\\server", "not a drive or network path", nullptr},
      {"C:\\file.txt:stream", "a colon after the drive", nullptr},
      {"C:\\a\\...\\b", "a component of dots and blanks", nullptr},
      {"C:\\a\\.. \\b", "a component of dots and blanks", nullptr},
      {"", "not a drive or network path", nullptr},
  };
  // A null in the normalised column means refusal, and the buffer must then still hold the
  // original text. Each case must fit the 64 bytes, as strcpy does not check.
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.path);
    EXPECT_EQ(problemText(PathConfinement::normalizeAbsolute(buffer, sizeof buffer)), c.problem) << c.path;
    EXPECT_STREQ(buffer, c.normalised ? c.normalised : c.path) << c.path;
  }
  char tight[4] = "C:";
  // The result "C:\" needs four bytes with its terminator, so a size of 3 is refused and 4 is
  // enough. The second call works on the same buffer because the refusal left "C:" in place.
  EXPECT_EQ(problemText(PathConfinement::normalizeAbsolute(tight, 3)), "a path too long");
  EXPECT_EQ(problemText(PathConfinement::normalizeAbsolute(tight, 4)), "");
  EXPECT_STREQ(tight, "C:\\");
}

TEST(PathConfinement, JoinNeedsAPlainNameThatFits) {
  char out[16];
  EXPECT_EQ(problemText(PathConfinement::joinName("C:\\d", "f.txt", out, sizeof out)), "");
  EXPECT_STREQ(out, "C:\\d\\f.txt");
  // A directory that already ends in a separator gets no second one, so both calls give the same
  // path.
  EXPECT_EQ(problemText(PathConfinement::joinName("C:\\d\\", "f.txt", out, sizeof out)), "");
  EXPECT_STREQ(out, "C:\\d\\f.txt");
  EXPECT_EQ(problemText(PathConfinement::joinName("C:\\d", "..", out, sizeof out)),
            "a \".\" or \"..\" component");
  // 6 + 1 + 13 = 20 characters do not fit in 16 bytes.
  EXPECT_EQ(problemText(PathConfinement::joinName("C:\\dir", "long-name.txt", out, sizeof out)),
            "a path too long");
}

TEST(PathConfinement, LinksBelowTheTarget) {
  win::ScopedRoot root;
  win::ensureRoot();
  namespace fs = std::filesystem;
  // The tree is built with host paths under drive_c, then examined through the C: paths that stand
  // for it.
  std::string c = root.path() + "/drive_c/";
  fs::create_directories(c + "target/real");
  fs::create_directories(c + "elsewhere");
  // One link stands in the middle of a path, one is the last component, and one is the target
  // folder itself; each is used by a check below.
  fs::create_directory_symlink(c + "elsewhere", c + "target/linked");
  std::ofstream(c + "elsewhere/f.txt") << "x";
  fs::create_symlink(c + "elsewhere/f.txt", c + "target/real/file-link");
  fs::create_directory_symlink(c + "target", c + "target-link");

  // new.txt does not exist: a file still to be created is no link and must be accepted.
  EXPECT_EQ(problemText(PathConfinement::linkBelow("C:\\target", "C:\\target\\real\\new.txt")), "");
  // f.txt is an ordinary file; the path is refused because the folder "linked" on the way to it is
  // a link.
  EXPECT_EQ(problemText(PathConfinement::linkBelow("C:\\target", "C:\\target\\linked\\f.txt")),
            "a symbolic link");
  EXPECT_EQ(problemText(PathConfinement::linkBelow("C:\\target", "C:\\target\\real\\file-link")),
            "a symbolic link");
  // The target itself may be a link; only what lies below it is checked.
  EXPECT_EQ(problemText(PathConfinement::linkBelow("C:\\target-link", "C:\\target-link\\real\\x")), "");
  // Refused by comparing the texts alone; no such folder was made.
  EXPECT_EQ(problemText(PathConfinement::linkBelow("C:\\target", "C:\\other\\x")),
            "a path outside its folder");
  // isLink looks at the path itself, so it reports the same folder that linkBelow accepted as a
  // target.
  EXPECT_EQ(problemText(PathConfinement::isLink("C:\\target-link")), "a symbolic link");
  EXPECT_EQ(problemText(PathConfinement::isLink("C:\\target")), "");
}

}  // namespace
