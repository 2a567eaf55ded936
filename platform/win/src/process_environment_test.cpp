/*
 * Takes one variable through setting, reading, replacing, listing and deleting, and checks that
 * any case of its name finds it. The steps work on the real environment of the test process, and
 * each relies on the one before.
 */
#include "win/process_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win/error.h"

namespace win {
namespace {

TEST(ProcessEnvironment, NamesIgnoreCaseAndShortBuffersGetTheSize) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"Prosket_Env_Test", u"C:\\One"));
  WCHAR buffer[16];
  EXPECT_EQ(GetEnvironmentVariableW(u"PROSKET_ENV_TEST", buffer, 16), 6u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\One");
  EXPECT_EQ(GetEnvironmentVariableW(u"prosket_env_test", buffer, 6), 7u);  // with the terminator
  // Another case replaces the value and keeps the name.
  ASSERT_TRUE(SetEnvironmentVariableW(u"PROSKET_ENV_TEST", u"two"));
  ASSERT_NE(std::getenv("Prosket_Env_Test"), nullptr);
  EXPECT_STREQ(std::getenv("Prosket_Env_Test"), "two");

  WCHAR* block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  bool found = false;
  // Moves past each text and its terminator until the empty text that ends the block.
  for (const WCHAR* p = block; *p; p += std::char_traits<char16_t>::length(p) + 1)
    found = found || std::u16string(p) == u"Prosket_Env_Test=two";
  EXPECT_TRUE(found);
  FreeEnvironmentStringsW(block);

  ASSERT_TRUE(SetEnvironmentVariableW(u"prosket_env_test", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"Prosket_Env_Test", buffer, 16), 0u);
  // A length of 0 could also mean an empty value; the error tells that the variable is gone.
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
}

}  // namespace
}  // namespace win
