/*
 * Tests for three helpers: the bounded append at the edges of its buffer, the text and codes of
 * chained mesh errors, and the error of a read that runs past the end of a memory stream.
 */
#include "import/meshfile/string_append.h"

#include <gtest/gtest.h>

#include <cstring>

#include "import/meshfile/mesh_error.h"
#include "import/meshfile/mesh_stream.h"

namespace ZUtils {
namespace {

TEST(StrAppendBounded, CutsToTheBuffer) {
  // The size includes the terminator. With 6, all of "abc" fits and the answer is 3 + 1; with 4,
  // only one character does; with 3, "xy" already fills the space and the answer is 1.
  struct Case {
    int size;
    const char* result;
    int answer;
  } cases[] = {{6, "xyabc", 4}, {4, "xya", 2}, {3, "xy", 1}};
  for (const Case& c : cases) {
    char buffer[8] = "xy";
    EXPECT_EQ(strAppendBounded(buffer, "abc", c.size), c.answer) << c.size;
    EXPECT_STREQ(buffer, c.result) << c.size;
  }
  // No terminator within the 4 bytes, so the append must refuse and write nothing. memcmp is used
  // because this is not a C string.
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(strAppendBounded(full, "x", 4), 0);
  EXPECT_EQ(memcmp(full, "abcd", 4), 0);
}

TEST(MeshError, ChainTextAndCodes) {
  EXPECT_EQ(MeshError().text(), "No error");
  MeshError error = MeshError::make("inner", -7, "bad %d", 3);
  error.push(nullptr, 5, "outer");
  MeshError wrapped = MeshError::wrap(error, "top", 9, "%s", "");
  EXPECT_EQ(wrapped.text(), "[top] 9 | 5: outer | [inner] -7: bad 3");
  // Entries count from the outermost: 0 is 9, 1 is 5, 2 is -7. An index past the chain gives 0.
  EXPECT_EQ(wrapped.codeAt(2), -7);
  EXPECT_EQ(wrapped.codeAt(3), 0);
  std::string longText(2000, 'm');
  // A message keeps at most 511 characters, so a longer one is cut.
  EXPECT_EQ(strlen(MeshError::make(nullptr, 1, "%s", longText.c_str()).message()), 511u);
}

TEST(MeshStream, ExactReadNamesBothCounts) {
  MeshMemoryStream stream(std::vector<uint8_t>(5, 1));
  uint8_t buffer[8];
  MeshError error = stream.readBuffer(buffer, 8);
  EXPECT_EQ(error.code(), -1);
  EXPECT_STREQ(error.where(), "PStream::ReadBuffer");
  EXPECT_STREQ(error.message(), "Expected 8 bytes, got 5");
}

}  // namespace
}  // namespace ZUtils
