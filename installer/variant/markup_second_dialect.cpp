// The markup readers' tests linked once more, here with the second build's dialect
// fixed before any case runs, as installer2 fixes it at start-up: the same trees,
// flags and outputs must come out.
#include <gtest/gtest.h>

#include "system/zutils/dialect.h"

namespace {

const bool fixed = (ZUtils::setLibraryDialect(ZUtils::Dialect::kSecond), true);

TEST(MarkupSecondDialect, EveryCaseRunsInTheSecondDialect) {
  EXPECT_TRUE(fixed);
  EXPECT_EQ(ZUtils::libraryDialect(), ZUtils::Dialect::kSecond);
}

}  // namespace
