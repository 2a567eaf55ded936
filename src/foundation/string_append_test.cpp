/*
 * Checks bounded appending at sizes around the limit, and shared appending with null, shared and
 * identical strings.
 */
#include "foundation/string_append.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ZUtils {
namespace {

TEST(StrAppendBounded, CutsToTheBuffer) {
  struct Case {
    int size;
    const char* result;
    int answer;
  } cases[] = {{6, "xyabc", 4}, {4, "xya", 2}, {3, "xy", 1}};
  // Behind "xy", size 6 takes all of "abc" (3 + 1 = 4), size 4 only "a", and size 3 just the
  // terminator, which still answers 1.
  for (const Case& c : cases) {
    char buffer[8] = "xy";
    EXPECT_EQ(strAppendBounded(buffer, "abc", c.size), c.answer) << c.size;
    EXPECT_STREQ(buffer, c.result) << c.size;
  }
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(strAppendBounded(full, "x", 4), 0);
  // Compared as raw bytes, because the array has no terminator.
  EXPECT_EQ(memcmp(full, "abcd", 4), 0);
}

TEST(AppendSharedString, NullSidesAndSharedBlocks) {
  RefString mesh("Mesh");
  RefString suffix(" - Const");
  RefString name = mesh;
  appendSharedString(name, suffix);
  EXPECT_STREQ(name.c_str(), "Mesh - Const");
  EXPECT_STREQ(mesh.c_str(), "Mesh") << "the shared block is copied before the write";

  RefString empty;
  appendSharedString(empty, suffix);
  EXPECT_STREQ(empty.c_str(), " - Const");
  appendSharedString(name, RefString());
  EXPECT_STREQ(name.c_str(), "Mesh - Const");

  // Source and destination are the same object here, so the text is read while its own string is
  // extended.
  appendSharedString(mesh, mesh);
  EXPECT_STREQ(mesh.c_str(), "MeshMesh");
}

}  // namespace
}  // namespace ZUtils
