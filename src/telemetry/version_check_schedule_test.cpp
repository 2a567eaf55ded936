/*
 * Runs isVersionCheckDue over a table of click and current times, with the time zone fixed so that
 * the local dates do not depend on the machine.
 */
#include "telemetry/version_check_schedule.h"

#include <gtest/gtest.h>
#include <time.h>

#include "telemetry/telemetry_test_support.h"

namespace {

// Seconds since the epoch of a UTC date and time.
qint64 utc(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toSecsSinceEpoch();
}

TEST(VersionCheckSchedule, NotAgainOnTheLocalDayOfTheLastClick) {
  // Nine hours east of UTC, so that local and UTC days part.
  telemetry_test::ScopedEnv zone("TZ", "JST-9");
  // The C library keeps the zone it has read, so it must read TZ again before any local
  // conversion.
  tzset();
  struct Case {
    const char* what;
    qint64 clicked;
    qint64 now;
    bool due;
  } cases[] = {
      {"never clicked", 0, utc(2024, 3, 10, 12, 0), true},
      {"earlier that day", utc(2024, 3, 10, 1, 0), utc(2024, 3, 10, 14, 59), false},
      {"the next local day, minutes later", utc(2024, 3, 10, 14, 30), utc(2024, 3, 10, 15, 1), true},
      {"the same local day across a UTC midnight", utc(2024, 3, 9, 23, 30), utc(2024, 3, 10, 0, 30), false},
      {"the same instant", utc(2024, 3, 10, 5, 0), utc(2024, 3, 10, 5, 0), false},
      {"a year later", utc(2023, 3, 10, 5, 0), utc(2024, 3, 10, 5, 0), true},
      {"a click in the future", utc(2024, 3, 12, 5, 0), utc(2024, 3, 10, 5, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The current time goes in as UTC, so the function must convert it itself: 14:30 and 15:01 UTC
    // are 23:30 and 00:01 here, two local days.
    EXPECT_EQ(isVersionCheckDue(c.clicked, QDateTime::fromSecsSinceEpoch(c.now, Qt::UTC)), c.due);
  }
}

}  // namespace
