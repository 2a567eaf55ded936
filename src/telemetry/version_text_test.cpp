/*
 * Checks readVersionText against a table of texts, and the table against
 * QVersionNumber::fromString, so that a failure shows which of the two is off.
 */
#include "telemetry/version_text.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVector>

namespace {

TEST(VersionText, ReadsAsQtReads) {
  struct Case {
    const char* text;
    // Empty when no number can be read, as for 2147483648, one more than the largest int.
    QVector<int> segments;
  } cases[] = {
      {"461.40", {461, 40}},
      {"461.09", {461, 9}},
      {"1.0.2", {1, 0, 2}},
      {"1.0.2.0", {1, 0, 2, 0}},
      {"1.0.2.1.7.8.9.10", {1, 0, 2, 1, 7, 8, 9, 10}},
      {"2.0-beta", {2, 0}},
      {"461.", {461}},
      {"461..40", {461}},
      {".40", {}},
      {"", {}},
      {"beta", {}},
      {"46X", {46}},
      {"0", {0}},
      {"007.08", {7, 8}},
      {"999999999", {999999999}},
      {"2147483647", {2147483647}},
      {"2147483648", {}},
      {"1.2147483648", {1}},
      {"99999999999999999999999", {}},
      {" 461.40", {461, 40}},
      {"+461", {461}},
      {"-461", {}},
      {"461 .40", {461}},
      {"\u0664\u0666\u0661", {}},
  };
  for (const Case& c : cases) {
    // Decoding as UTF-8 turns the escaped digits into single non-ASCII characters, which must not
    // count as digits.
    const QString text = QString::fromUtf8(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QVersionNumber::fromString(text).segments(), c.segments) << "the table follows Qt";
    EXPECT_EQ(readVersionText(text).segments(), c.segments);
  }
}

}  // namespace
