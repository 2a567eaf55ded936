/*
 * Checks the joined text, codes and where-texts of chains built with the helpers, and the error
 * from a stream that ends before the requested count.
 */
#include <gtest/gtest.h>

#include "import/meshfile/mesh_error.h"
#include "import/meshfile/stream_io.h"
#include "import/meshfile/vector_stream.h"

namespace ZUtils {
namespace {

TEST(MeshErrorHelpers, ChainTextAndCodes) {
  EXPECT_EQ(errorText(ErrorCode()), "No error");
  EXPECT_STREQ(errorMessage(ErrorCode()), "");
  ErrorCode error = meshError("inner", -7, "bad %d", 3);
  pushError(error, nullptr, 5, "outer");
  // An empty message drops the colon too: the joined text shows just "[top] 9".
  ErrorCode wrapped = wrapError(error, "top", 9, "%s", "");
  EXPECT_EQ(errorText(wrapped), "[top] 9 | 5: outer | [inner] -7: bad 3");
  EXPECT_EQ(errorText(error), "5: outer | [inner] -7: bad 3") << "the cause is shared, not moved";
  // Positions count from the newest record: 0 is code 9, 1 is 5, 2 is -7.
  EXPECT_EQ(ErrorCode::codeAt(wrapped, 2), -7);
  EXPECT_STREQ(errorWhere(wrapped), "top");
  EXPECT_STREQ(errorWhere(error), "");
}

TEST(MeshStream, ExactReadNamesBothCounts) {
  VectorStream stream(std::vector<uint8_t>(5, 1));
  uint8_t buffer[8];
  ErrorCode error = readBytes(stream, buffer, 8);
  EXPECT_EQ(error.code(), -1);
  EXPECT_STREQ(errorWhere(error), "PStream::ReadBuffer");
  EXPECT_STREQ(errorMessage(error), "Expected 8 bytes, got 5");
}

}  // namespace
}  // namespace ZUtils
