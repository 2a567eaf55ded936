#include "win/fault.h"

#include <gtest/gtest.h>

#include "win/root.h"

namespace win {
namespace {

TEST(Fault, WildcardsMatchIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"HKLM\\*", "hklm\\Software", true},
      {"a?c", "ABC", true},
      {"a*c", "abxbc", true},
      {"a*c", "abcb", false},
      {"exact", "exactly", false},
      {"*\\Run*", "HKCU\\x\\RunOnce", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Fault, OnlyTheNamedOperationAndSubjectFail) {
  ScopedRoot root;
  EXPECT_EQ(injectedFault("Firewall", "service"), 0u);
  addFault("Firewall", "service", 1062);
  EXPECT_EQ(injectedFault("firewall", "SERVICE"), 1062u);
  EXPECT_EQ(injectedFault("Firewall", "other"), 0u);
  EXPECT_EQ(injectedFault("RegOpenKey", "service"), 0u);
}

}  // namespace
}  // namespace win
