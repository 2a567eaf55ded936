/*
 * Builds error chains with make, push, wrap and deepCopy and reads them back as text, codes and
 * reference counts. Two tests run the builders under a failing allocator, whose scope ends before
 * the results are checked, so that the checks can allocate.
 */
#include "foundation/error_code.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "zeth/failing_allocator.h"

using ZUtils::ErrorCode;

namespace {
std::string text(const ErrorCode& e) {
  return ErrorCode::getText(e).text();
}
}  // namespace

TEST(ErrorCode, NullMeansSuccess) {
  ErrorCode e;
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(text(e), "No error");
  EXPECT_EQ(ErrorCode::codeAt(e, 0), 0);
}

// Each push puts its record in front, so index 0 is the newest and the codes read 2, -1, 5. The
// second record has no place and no message and shows only its code.
TEST(ErrorCode, ChainTextJoinsNewestFirst) {
  ErrorCode e;
  ErrorCode::make(e, "A::b", 5, "x");
  ErrorCode::push(e, nullptr, -1);
  EXPECT_EQ(text(e), "-1 | [A::b] 5: x");
  ErrorCode::push(e, "PStream::Read", 2, "expected %i bytes, got %i", 4, 1);
  EXPECT_EQ(text(e), "[PStream::Read] 2: expected 4 bytes, got 1 | -1 | [A::b] 5: x");
  EXPECT_EQ(ErrorCode::codeAt(e, 0), 2);
  EXPECT_EQ(ErrorCode::codeAt(e, 1), -1);
  EXPECT_EQ(ErrorCode::codeAt(e, 2), 5);
  EXPECT_EQ(ErrorCode::codeAt(e, 3), 0);  // n equal to the chain's length
}

TEST(ErrorCode, MessageHoldsAtMost510Characters) {
  std::string longText(600, 'm');
  ErrorCode e;
  ErrorCode::make(e, "X::y", 1, "%s", longText.c_str());
  EXPECT_EQ(std::string(e.record()->message), std::string(510, 'm'));
  // Exactly 510 characters pass uncut; the 600 above lose their last 90.
  ErrorCode::make(e, "X::y", 1, "%s", std::string(510, 'k').c_str());
  EXPECT_EQ(std::string(e.record()->message).size(), 510u);
  EXPECT_EQ(text(e), "[X::y] 1: " + std::string(510, 'k'));
}

TEST(ErrorCode, WrapMovesTheCauseBehindANewRecord) {
  ErrorCode inner, outer;
  ErrorCode::make(inner, "PFileStream::Open", 2, "no file");
  const ZUtils::ErrorRecord* innerRecord = inner.record();
  ErrorCode::wrap(outer, inner, "PXML::load", -1, "cannot read");
  EXPECT_TRUE(inner.ok());
  EXPECT_EQ(outer.record()->cause, innerRecord);
  // The reference moved with the record: inner gave it up and outer's new record holds it, so the
  // count is 1, not 2.
  EXPECT_EQ(innerRecord->refCount, 1);
  EXPECT_EQ(text(outer), "[PXML::load] -1: cannot read | [PFileStream::Open] 2: no file");
}

TEST(ErrorCode, CopiesShareRecordsAndDeepCopyGoesInFront) {
  ErrorCode source;
  ErrorCode::make(source, "S::a", 1, "one");
  ErrorCode::push(source, "S::b", 2, "two");
  ErrorCode shared = source;
  EXPECT_EQ(source.record()->refCount, 2);
  ErrorCode& alias = shared;
  shared = alias;
  EXPECT_EQ(source.record()->refCount, 2);

  ErrorCode destination;
  ErrorCode::make(destination, "D::z", 9);
  ErrorCode::deepCopy(destination, source);
  EXPECT_EQ(text(destination), "[S::b] 2: two | [S::a] 1: one | [D::z] 9");
  // A deep copy makes records of its own, so the source's counts stay at 2 for the shared head and
  // 1 for its cause.
  EXPECT_EQ(source.record()->refCount, 2);
  EXPECT_EQ(source.record()->cause->refCount, 1);
  EXPECT_NE(destination.record(), source.record());

  ErrorCode empty;
  ErrorCode::deepCopy(destination, empty);
  EXPECT_EQ(ErrorCode::codeAt(destination, 0), 2);
}

TEST(ErrorCode, LongChainsReleaseWithoutRecursion) {
  ErrorCode e;
  // Release has to be iterative: one call frame per record would need 200000 nested frames here.
  for (int i = 0; i < 200000; ++i) ErrorCode::push(e, "L::p", i);
  EXPECT_EQ(e.code(), 199999);
  e.reset();
  EXPECT_TRUE(e.ok());
}

TEST(ErrorCode, FailedRecordAllocationNeverReadsAsSuccess) {
  ErrorCode made, pushed, wrapped, cause, kept;
  {
    zeth::FailingAllocator failing(1, true);
    ErrorCode::make(made, "A::b", 3, "lost");
    ErrorCode::push(pushed, "A::c", 3, "lost");
    ErrorCode::wrap(wrapped, cause, "A::d", 3, "lost");
  }
  // Without memory for a record, each builder falls back to the shared out-of-memory record, which
  // counts as a failure.
  for (const ErrorCode* e : {&made, &pushed, &wrapped}) {
    EXPECT_TRUE(e->failed());
    EXPECT_EQ(e->record(), ErrorCode::outOfMemoryRecord());
  }
  // The out-of-memory record is never freed; copies and chains in front of it work.
  ErrorCode copy = made;
  ErrorCode::push(copy, "Outer::op", 1, "in front");
  EXPECT_EQ(ErrorCode::codeAt(copy, 1), -1);

  ErrorCode::make(cause, "Inner::op", 7, "inner");
  ErrorCode::push(kept, "K::a", 1);
  {
    zeth::FailingAllocator failing(1, true);
    // wrap without a record keeps the moved cause; push keeps the chain.
    ErrorCode::wrap(wrapped, cause, "A::d", 3, "lost");
    // Falling back here would lose the chain that already tells of a failure, so kept still holds
    // only K::a.
    ErrorCode::push(kept, "K::b", 2);
  }
  EXPECT_EQ(text(wrapped), "[Inner::op] 7: inner");
  EXPECT_EQ(text(kept), "[K::a] 1");
}

TEST(ErrorCode, DeepCopyStopsWhereAllocationFails) {
  ErrorCode source, destination;
  ErrorCode::make(source, "S::a", 1);
  ErrorCode::push(source, "S::b", 2);
  ErrorCode::push(source, "S::c", 3);
  {
    // The third allocation fails, after the copies of S::c and S::b; the oldest record, S::a, is
    // the one left out.
    zeth::FailingAllocator failing(3);
    ErrorCode::deepCopy(destination, source);
  }
  EXPECT_EQ(text(destination), "[S::c] 3 | [S::b] 2");
}

TEST(ErrorCode, SystemErrorText) {
  EXPECT_TRUE(ZUtils::systemErrorText(0).isNull());
  std::string t = ZUtils::systemErrorText(ENOENT).text();
  EXPECT_EQ(t.rfind("(2) ", 0), 0u) << t;
  EXPECT_EQ(t.back(), '\n');
  // The prefix "(2) " and the line break take 5 characters, so more than 6 proves that a message
  // stands between them.
  EXPECT_GT(t.size(), 6u);
}
