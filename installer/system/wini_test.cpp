#include "system/wini.h"

#include <gtest/gtest.h>

#include <string>

#include "win/root.h"

namespace {

TEST(WiniConfigFile, EmptyUntilSetAndCutToItsBuffer) {
  Wini wini(0, 0, 0, true);
  char buffer[4000] = "x";
  EXPECT_TRUE(wini.getConfigFile(buffer, sizeof buffer));
  EXPECT_STREQ("", buffer);
  std::string longPath(2000, 'p');
  wini.setConfigFile(longPath.c_str());
  EXPECT_TRUE(wini.getConfigFile(buffer, sizeof buffer));
  EXPECT_EQ(longPath.substr(0, 1559), buffer);
  char small[5];
  EXPECT_TRUE(wini.getConfigFile(small, sizeof small));
  EXPECT_STREQ("pppp", small);
  wini.setConfigFile(nullptr);
  EXPECT_TRUE(wini.getConfigFile(buffer, sizeof buffer));
  EXPECT_EQ(1559u, std::string(buffer).size());
}

}  // namespace
