/*
 * Checks the path functions in three ways: tables of inputs with expected text, a long random run
 * that holds normalizePath, pathsEqual and joinPaths against each other, and real files for the
 * calls that reach the system. Results pass through show, which keeps a null RefString apart from
 * an empty one. Tests that touch files run in the FileOps fixture, which gives each test a
 * temporary folder and removes it afterwards.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "foundation/file_list.h"

namespace {

using ZUtils::ErrorCode;
using ZUtils::RefString;

// Stands for a null RefString in the tables, so a row can demand null rather than empty text.
const char* kNull = "<null>";

std::string show(const RefString& s) {
  return s.c_str() ? s.c_str() : kNull;
}

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(Paths, NormalizePath) {
  // Two rows traced: in `a/../../x` the first `..` removes `a` and the second has nothing left to
  // remove, so it stays and gives `../x`. In `//server/share/a/../../..` the first `..` removes
  // `a` and the others stop at the share. `...` and `..a` are ordinary names.
  const TextCase cases[] = {
      {"C:/a//b/", "C:/a/b"},
      {"//server/share/x", "//server/share/x"},
      {"\\\\server\\share\\x", "//server/share/x"},
      {"/\\server//share", "//server/share"},
      {"C:\\", "C:"},
      {"", ""},
      {"/usr//lib/./x/../y/", "/usr/lib/y"},
      {"/", "/"},
      {"/..", "/"},
      {"a/./b/.", "a/b"},
      {"./a/../b", "./b"},
      {"./", "."},
      {"../../x", "../../x"},
      {"a/../../x", "../x"},
      {"a/../b", "b"},
      {"a/..", "."},
      {".", "."},
      {"./.", "."},
      {"a/b/../..", "."},
      {"..a/../b", "b"},
      {"x/.../y", "x/.../y"},
      {"C:\\..\\x", "C:/x"},
      {"C:\\dir\\..\\..\\x", "C:/x"},
      {"//../x", "//x"},
      {"\\\\server\\share\\..\\..\\x", "//server/share/x"},
      {"//server/share/a/../../..", "//server/share"},
      {"//server/..", "//server"},
      {"textures\\wood\\oak.png", "textures/wood/oak.png"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(show(ZUtils::normalizePath(c.input)), c.expected) << c.input;
  // Null acts like an empty path and yields empty text, not a null RefString.
  EXPECT_EQ(show(ZUtils::normalizePath(nullptr)), "");

  RefString inPlace("/a/./b/../c/");
  // Takes a second hold on the same text before the in-place change, to show that the change
  // reaches only inPlace.
  RefString other = inPlace;
  ZUtils::collapseDotComponents(inPlace);
  EXPECT_EQ(show(inPlace), "/a/c");
  EXPECT_EQ(show(other), "/a/./b/../c/");  // a shared string is copied first
}

TEST(Paths, Parts) {
  struct PartCase {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
  };
  // `a/b/` loses its trailing separator before it is cut, so `b` is the name and `a` the folder. A
  // kNull folder means that the normalised path has no separator at all.
  const PartCase cases[] = {
      {"C:\\file.txt", "C:", "file.txt", "txt"},
      {"a\\archive.tar.gz", "a", "archive.tar.gz", "gz"},
      {"a\\noext", "a", "noext", kNull},
      {"/a/b/c.png", "/a/b", "c.png", "png"},
      {"/file.txt", "/", "file.txt", "txt"},
      {"name", kNull, "name", kNull},
      {"dir.d/file", "dir.d", "file", kNull},
      {"x.", kNull, "x.", kNull},
      {"a/b/", "a", "b", kNull},
      {"C:\\scenes\\..\\tex\\Wood.JPG", "C:/tex", "Wood.JPG", "JPG"},
  };
  for (const PartCase& c : cases) {
    EXPECT_EQ(show(ZUtils::getDirectoryPart(c.path)), c.directory) << c.path;
    EXPECT_EQ(show(ZUtils::getFileNamePart(c.path)), c.name) << c.path;
    EXPECT_EQ(show(ZUtils::getFileExtension(c.path)), c.extension) << c.path;
  }
}

TEST(Paths, JoinPaths) {
  struct JoinCase {
    const char* folder;
    const char* path;
    const char* expected;
  };
  // Whether the second path replaces the folder depends on its spelling as given: `\\server\x`
  // does, while `\x` lands under the folder. In the last row `a/..` becomes `.`, and `./` joined
  // with `x` keeps its leading `./`.
  const JoinCase cases[] = {
      {"C:\\x", "D:\\y", "D:/y"},
      {"C:\\x\\y", "..\\z", "C:/x/z"},
      {"C:\\", "a", "C:/a"},
      {"/", "a", "/a"},
      {"/scene", "/abs/t.png", "/abs/t.png"},
      {"/scene", "tex\\a.png", "/scene/tex/a.png"},
      {"/scene/", "./tex/../b.png", "/scene/b.png"},
      {"/scene", "\\\\server\\x", "//server/x"},
      {"", "a//b", "a/b"},
      {nullptr, "a", "a"},
      {"/s/", "", "/s"},
      {"/s/", nullptr, "/s"},
      {"rel", "../../up", "../up"},
      {"a", "\\x", "a/x"},
      {"/scene", "\\textures\\a.png", "/scene/textures/a.png"},
      {"/", "\\x", "/x"},
      {"a", "\\", "a"},
      {"a/..", "x", "./x"},
  };
  for (const JoinCase& c : cases)
    EXPECT_EQ(show(ZUtils::joinPaths(c.folder, c.path)), c.expected)
        << (c.folder ? c.folder : "null") << " + " << (c.path ? c.path : "null");
}

TEST(Paths, AbsoluteAndEqual) {
  struct AbsoluteCase {
    const char* path;
    bool absolute;
  };
  // The colon alone decides for `C:rel`, whatever follows it. A single leading backslash is not
  // enough, and `C` is too short to be a drive.
  const AbsoluteCase cases[] = {{"C:rel", true},   {"\\x", false},  {"/\\x", true}, {"/x", true},
                                {"\\\\srv", true}, {"//srv", true}, {"", false},    {nullptr, false},
                                {"rel/x", false},  {"C", false},    {"./x", false}};
  for (const AbsoluteCase& c : cases) EXPECT_EQ(ZUtils::isAbsolutePath(c.path), c.absolute) << c.path;

  // Normalising gives `C:/A/b` and `c:/a/B`, which differ only in ASCII case.
  EXPECT_EQ(ZUtils::pathsEqual("C:/A/b", "c:\\a\\B\\."), 1);
  // Both would normalise to empty text, yet a null path equals only another null.
  EXPECT_EQ(ZUtils::pathsEqual(nullptr, ""), 0);
  EXPECT_EQ(ZUtils::pathsEqual("", ""), 1);
  EXPECT_EQ(ZUtils::pathsEqual(nullptr, nullptr), 1);
  EXPECT_EQ(ZUtils::pathsEqual("/a/b", "/a/c"), 0);
  EXPECT_EQ(ZUtils::pathsEqual("/a/b/../c", "/A/C/"), 1);
}

// Paths built from the components that trip normalisation up: dots, drives,
// doubled and mixed separators.
std::string randomPath(std::mt19937& random) {
  // The empty entry puts two separators side by side, or yields an empty path when it is drawn
  // alone.
  static const char* const parts[] = {"a", "B", "..", ".", "", "C:", "x.y", "...", "..a"};
  static const char* const separators[] = {"/", "\\", "//", "\\/"};
  std::string path;
  // Zero to five components. Zero, without outer separators, gives the empty path that the caller
  // tests for.
  const int n = int(random() % 6);
  if (random() % 4 == 0) path += separators[random() % 4];
  for (int i = 0; i < n; ++i) {
    if (i) path += separators[random() % 4];
    path += parts[random() % std::size(parts)];
  }
  if (random() % 4 == 0) path += separators[random() % 4];
  return path;
}

// Folds case separately from the code under test, so the comparison doesn't lean on that code's
// own folding. The cast keeps tolower's argument in its valid range.
std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(Paths, NormalisingIsIdempotentAndPathsEqualAgreesWithIt) {
  // A fixed seed makes each run draw the same paths, so a failure can be repeated.
  std::mt19937 random(53);
  for (int round = 0; round < 20000; ++round) {
    const std::string a = randomPath(random), b = randomPath(random);
    const std::string na = show(ZUtils::normalizePath(a.c_str()));
    const std::string nb = show(ZUtils::normalizePath(b.c_str()));
    ASSERT_EQ(show(ZUtils::normalizePath(na.c_str())), na) << a;
    // Only an empty path may normalise to empty text; `a/..`, for example, must give `.`.
    ASSERT_EQ(na.empty(), a.empty()) << a;
    // From here on both texts are non-empty, which na.back() below relies on.
    if (a.empty() || b.empty()) continue;
    ASSERT_EQ(ZUtils::pathsEqual(a.c_str(), na.c_str()), 1) << a;
    // Equality must mean the same normalised text apart from case, for unequal pairs as well as
    // equal ones.
    ASSERT_EQ(ZUtils::pathsEqual(a.c_str(), b.c_str()), lower(na) == lower(nb)) << a << " and " << b;
    // A join is normalised, and a path that is not absolute as written lands under the folder.
    const std::string joined = show(ZUtils::joinPaths(a.c_str(), b.c_str()));
    ASSERT_EQ(show(ZUtils::normalizePath(joined.c_str())), joined) << a << " + " << b;
    // Both spellings are tested because `\x` is relative as written but normalises to `/x`.
    // Pasting that onto the folder `/` would give `//x`, a share, while the join gives `/x`; the
    // JoinPaths table covers that case.
    if (!ZUtils::isAbsolutePath(b.c_str()) && !ZUtils::isAbsolutePath(nb.c_str())) {
      // A root already ends in its separator; a second one would turn `/` into the share prefix
      // `//`.
      const std::string folder = na.back() == '/' ? na : na + "/";
      ASSERT_EQ(joined, show(ZUtils::normalizePath((folder + nb).c_str()))) << a << " + " << b;
    }
  }
}

TEST(Paths, ConvertSlashes) {
  struct SlashCase {
    const char* input;
    char separator;
    const char* output;
    int changed;
  };
  // The count adds changed and removed characters. `\\x//y` has two backslashes changed and one
  // slash removed, so 3; its leading pair survives.
  const SlashCase cases[] = {
      {"a//b\\\\c", 0, "a/b/c", 4}, {"//x", 0, "//x", 0},     {"\\\\x//y", 0, "//x/y", 3},
      {"///x", 0, "//x", 1},        {"a/b", '\\', "a\\b", 1}, {"", 0, "", 0},
  };
  for (const SlashCase& c : cases) {
    // The conversion edits in place, so each literal is copied to writable memory first. The
    // result is never longer than the input.
    char buffer[32];
    std::strcpy(buffer, c.input);
    EXPECT_EQ(ZUtils::convertSlashes(buffer, c.separator), c.changed) << c.input;
    EXPECT_STREQ(buffer, c.output) << c.input;
  }
}

TEST(Paths, PhysicalMemory) {
  EXPECT_EQ(ZUtils::physicalMemoryMB(16ull << 30), 16384);
  EXPECT_EQ(ZUtils::physicalMemoryMB(8191ull << 20), 8192);
  // The 5 extra bytes are less than a MiB and vanish before rounding, so the result doesn't step
  // up to 8208.
  EXPECT_EQ(ZUtils::physicalMemoryMB((8192ull << 20) + 5), 8192);
  int total = ZUtils::getTotalPhysicalMemoryMB();
  // The amount depends on the machine, so only its sign and the rounding to 16 can be checked.
  EXPECT_GT(total, 0);
  EXPECT_EQ(total % 16, 0);
}

TEST(Paths, ExecutableFolder) {
  char buffer[4096];
  ASSERT_TRUE(ZUtils::getExecutableDir(buffer, sizeof buffer));
  std::string folder = buffer;
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  char module[4096];
  ASSERT_TRUE(ZUtils::getModulePath(module, sizeof module, 0));
  // Searching backwards from position 0 can match only there, which makes this a starts-with test.
  EXPECT_EQ(std::string(module).rfind(folder, 0), 0u);
  EXPECT_TRUE(ZUtils::getModulePath(module, sizeof module, static_cast<int32_t>(::getpid())));
  // This number is above the highest process id Linux hands out, so its link cannot exist.
  EXPECT_FALSE(ZUtils::getModulePath(module, sizeof module, 999999999));
}

// Gives each test its own folder under the system's temporary directory. The process id and test
// name in its name keep parallel runs and different tests apart, and TearDown removes it even when
// an assertion ends the test early.
class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("paths_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string at(const std::string& name) const { return (root_ / name).string(); }
  // Creates missing parent folders first. The temporary ofstream closes at the end of its
  // statement, so the text is on file before the test goes on.
  void touch(const std::string& name, const std::string& text = "x") const {
    std::filesystem::create_directories(std::filesystem::path(at(name)).parent_path());
    std::ofstream(at(name)) << text;
  }
  std::filesystem::path root_;
};

TEST_F(FileOps, ExistsDeleteAndMove) {
  // Different contents show which of the two files is left after the move.
  touch("a.txt", "first");
  touch("b.txt", "second");
  EXPECT_TRUE(ZUtils::fileExists(at("a.txt").c_str()));
  EXPECT_TRUE(ZUtils::fileExists(root_.c_str()));
  EXPECT_FALSE(ZUtils::fileExists(at("none").c_str()));
  EXPECT_FALSE(ZUtils::fileExists(nullptr));

  ErrorCode error;
  // The target already exists and must be replaced without an error.
  ZUtils::moveFile(error, at("a.txt").c_str(), at("b.txt").c_str());
  EXPECT_FALSE(error);
  EXPECT_FALSE(ZUtils::fileExists(at("a.txt").c_str()));
  std::ifstream in(at("b.txt"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "first");

  // The source is gone by now, so the move fails with code 2, ENOENT, and the text names the
  // source path.
  ZUtils::moveFile(error, at("a.txt").c_str(), at("c.txt").c_str());
  EXPECT_EQ(ErrorCode::getText(error).text(), "[ZUtils::moveFile] 2: " + at("a.txt"));

  ZUtils::deleteFile(error, at("b.txt").c_str());
  EXPECT_FALSE(error);
  EXPECT_FALSE(ZUtils::fileExists(at("b.txt").c_str()));
  ZUtils::deleteFile(error, at("b.txt").c_str());
  EXPECT_FALSE(error);  // a missing file is tolerated
  // The strict variant reports the same missing file that deleteFile accepted just above.
  ZUtils::deleteFileImpl(error, at("b.txt").c_str(), false);
  EXPECT_EQ(ErrorCode::codeAt(error, 0), ENOENT);
  EXPECT_EQ(ErrorCode::getText(error).text(),
            std::string("[deleteFileImpl] 2: ") + ZUtils::systemErrorText(ENOENT).text());

  // The bytes c3 a9 are the UTF-8 form of é. Finding the file again by the same bytes shows that
  // the name is passed on unchanged.
  std::FILE* file = ZUtils::fopenUtf8(at("\xc3\xa9t\xc3\xa9.txt").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(ZUtils::fileExists(at("\xc3\xa9t\xc3\xa9.txt").c_str()));
}

TEST_F(FileOps, FileList) {
  touch("b.png");
  touch("a.png");
  touch("c.jpg");
  touch("noext");
  std::filesystem::create_directories(at("sub"));
  std::string prefix = root_.string() + "/";

  ZUtils::FileList png((prefix + "*.png").c_str());
  // Directory order is not defined, so the list is sorted before its order is checked.
  png.sort();
  ASSERT_EQ(png.count(), 2);
  EXPECT_EQ(std::string(png.next()), prefix + "a.png");
  EXPECT_EQ(std::string(png.next()), prefix + "b.png");
  EXPECT_EQ(png.next(), nullptr);
  png.rewind();
  EXPECT_EQ(std::string(png.next()), prefix + "a.png");

  // "*.*" matches every entry, folders and names without a dot included.
  ZUtils::FileList all((prefix + "*.*").c_str());
  // This list stays unsorted; a set compares the names whatever their order.
  std::set<std::string> names;
  for (const char* n; (n = all.next());) names.insert(n);
  EXPECT_EQ(names, (std::set<std::string>{prefix + "a.png", prefix + "b.png", prefix + "c.jpg",
                                          prefix + "noext", prefix + "sub"}));

  // A folder that doesn't exist gives an empty list, not a failure.
  ZUtils::FileList none((prefix + "missing/*").c_str());
  EXPECT_EQ(none.count(), 0);
  EXPECT_EQ(none.next(), nullptr);
}

}  // namespace
