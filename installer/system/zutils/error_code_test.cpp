/*
 * Checks how error chains are built, rendered and shared. The expected texts fix the layout of a
 * record: the place in brackets, the code, a colon and the message, with a bar between records and
 * the newest first. The sharing test follows the reference count as handles are assigned and
 * reset.
 */
#include "system/zutils/error_code.h"

#include <gtest/gtest.h>

#include <string>

namespace ZUtils {
namespace {

TEST(ErrorCode, ChainsAndTexts) {
  ErrorCode none;
  EXPECT_EQ(ErrorCode::getText(none), "No error");
  EXPECT_EQ(ErrorCode::codeAt(none, 0), 0);
  ErrorCode e;
  ErrorCode::make(e, "Inner::op", 5, nullptr);
  ErrorCode outer;
  ErrorCode::wrap(outer, e, "PStream::ReadBuffer", -1, "expected %i bytes, got %i", 8, 3);
  EXPECT_FALSE(e);  // moved in
  EXPECT_EQ(ErrorCode::getText(outer), "[PStream::ReadBuffer] -1: expected 8 bytes, got 3 | [Inner::op] 5");
  EXPECT_EQ(ErrorCode::codeAt(outer, 1), 5);
  // The chain holds two records here, so index 2 runs past its end and gives 0, the same answer as
  // an empty chain.
  EXPECT_EQ(ErrorCode::codeAt(outer, 2), 0);
  ErrorCode::push(outer, nullptr, 7, "top");
  EXPECT_EQ(ErrorCode::getText(outer).text(),
            std::string("7: top | [PStream::ReadBuffer] -1: expected 8 bytes, got 3 | [Inner::op] 5"));
  std::string longText(600, 'x');
  ErrorCode cut = ErrorCode::failure("W", 1, "%s", longText.c_str());
  // The 512-byte message field keeps one byte for its terminator.
  EXPECT_EQ(std::string(cut.message()).size(), 511u);
}

TEST(ErrorCode, AssignSharesAndReleases) {
  ErrorCode a = ErrorCode::failure("A", -1, "a");
  ErrorCode b;
  ErrorCode::assign(b, a);
  EXPECT_EQ(a.first(), b.first());
  EXPECT_EQ(a.first()->refCount, 2);
  // Assigning a handle to itself must leave the count at 2.
  ErrorCode::assign(b, b);
  EXPECT_EQ(a.first()->refCount, 2);
  ErrorCode null;
  ErrorCode::assign(b, null);
  EXPECT_FALSE(b);
  EXPECT_EQ(a.first()->refCount, 1);
  ErrorCode::reset(a);
  EXPECT_FALSE(a);
}

TEST(ErrorCode, ToBufferLeavesOutWhatDoesNotFit) {
  ErrorCode cause = ErrorCode::failure(nullptr, 5, nullptr);
  ErrorCode chain = ErrorCode::wrapped(cause, "PStream::ReadBuffer", -1, "short read");
  char buf[128];
  ErrorCode::toBuffer(chain, buf, sizeof buf);
  EXPECT_STREQ(buf, "[PStream::ReadBuffer] -1: short read | 5");
  // The first piece takes 22 characters; the code and message need 14 more, which is over the 29
  // that fit before the terminator.
  ErrorCode::toBuffer(chain, buf, 30);  // the message piece does not fit
  EXPECT_STREQ(buf, "[PStream::ReadBuffer] ");
  ErrorCode::toBuffer(ErrorCode(), buf, 4);
  EXPECT_STREQ(buf, "No ");
}

}  // namespace
}  // namespace ZUtils
