/*
 * Two tables drive the two matchers: a row gives a pattern or range, a driver version and the
 * expected answer. The first table pins the result number of the pattern matcher, the second only
 * whether a range takes the version in. Rows share no state, so a new one can go anywhere in its
 * table.
 */
#include "telemetry/driver_version_pattern.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

// Leading zeros are lost here: "461.09" and "461.9" both give the segments 461 and 9.
QVersionNumber version(const char* text) {
  return QVersionNumber::fromString(QString::fromLatin1(text));
}

// The first part that is not equal decides. A covering wildcard ends the comparison too, so
// "461.x.5" covers 461.0.0 without a look at the 5. A part that does not read as a number counts
// as 0: "461.4X", with its upper-case letter, puts 461.40 above it, 40 against 0.
TEST(DriverVersionPattern, ComparesTheFirstThreeParts) {
  // The last three rows go past the int range: the "4" with its long wildcard starts at 4 * 10^10,
  // so even 2147483647 is below it.
  struct Case {
    const char* pattern;
    const char* version;
    // Bare numbers, because the names of the results are private to the matcher's source.
    int result;
  } cases[] = {
      {"461.40", "461.40", 0},
      {"461.40", "461.39", 2},
      {"461.40", "461.41", 3},
      {"461.40", "462", 3},
      {"461", "461", 0},
      {"461", "461.40", 3},
      {"461.40.0", "461.40", 0},
      {"461.40.5.7", "461.40", 2},
      {"461.40.0.7", "461.40", 0},
      {"461.40", "461.40.0.9", 0},
      {"461.09", "461.9", 0},
      {"", "0", 0},
      {"", "461.40", 3},
      {"461..", "461", 0},
      {".40", "0.40", 0},
      {"abc", "0.0", 0},
      {"abc", "1", 3},
      {" 461", "461", 0},
      {"-1", "0", 3},
      {"99999999999", "461", 3},
      {"46X", "461.40", 3},
      {"461.4X", "461.40", 3},
      {"461.4X", "461", 0},
      {"46x", "461.40", 1},
      {"46x", "460", 1},
      {"46x", "469.99", 1},
      {"46x", "459", 2},
      {"46x", "470", 3},
      {"45x", "461.40", 3},
      {"4xx", "400", 1},
      {"4xx", "499.99", 1},
      {"4xx", "399", 2},
      {"4xx", "500", 3},
      {"4x9", "499", 1},
      {"4x9", "45", 2},
      {"x", "0", 1},
      {"xyz", "461.40", 1},
      {"461.x", "461.99", 1},
      {"461.x", "460.99", 2},
      {"461.x", "462", 3},
      {"461.4x", "461.40", 1},
      {"461.4x", "461.49", 1},
      {"461.4x", "461.39", 2},
      {"461.4x", "461.50", 3},
      {"461.40.x", "461.40.12345", 1},
      {"461.x.5", "461.0.0", 1},
      {"ax", "5", 1},
      {"-1x", "5", 3},
      {"4xxxxxxxxxxxxxxxxxxxxxxxx", "2147483647", 2},
      {"0xxxxxxxxxxxxxxxxxxxxxxxx", "2147483647", 1},
      {"2147483647x", "2147483647", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.version);
    EXPECT_EQ(matchDriverVersionPattern(QString::fromLatin1(c.pattern), version(c.version)), c.result);
  }
}

// The lower side rejects only a version below it, while the upper side must answer below or
// covered, so an exact upper bound is left out. In "450:46x" the upper part spans 460 to just
// under 470 and takes 469.99. An empty side reads as 0, which is why "460.79:" does not take 461.
TEST(DriverVersionPattern, RangesIncludeTheLowerBoundAndWhatTheUpperWildcardCovers) {
  struct Case {
    const char* entry;
    const char* version;
    bool covered;
  } cases[] = {
      {"461.40", "461.40", true},
      {"461.40", "461.41", false},
      {"46x", "461.40", true},
      {"46x", "471.40", false},
      {"460.79:461.40", "460.79", true},
      {"460.79:461.40", "461.09", true},
      {"460.79:461.40", "461.40", false},
      {"460.79:461.40", "460.78", false},
      {"460.79:461.40", "470", false},
      {"4xx:461.40", "455.00", true},
      {"4xx:461.40", "399.99", false},
      {"4xx:461.40", "461.40", false},
      {"450:46x", "469.99", true},
      {"450:46x", "470", false},
      {"45x:46x", "449", false},
      {":461.40", "0", true},
      {"460.79:", "461", false},
      {"460.79:x", "999", true},
      {":", "0", false},
      {"1:2:3", "1.5", false},
      {"460:461:", "460.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " against " + c.version);
    EXPECT_EQ(matchDriverVersionRange(QString::fromLatin1(c.entry), version(c.version)), c.covered);
  }
}

}  // namespace
