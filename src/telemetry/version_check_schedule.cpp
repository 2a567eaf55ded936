/*
 * Compares local calendar dates, not elapsed hours, so a future click gives false.
 */
#include "telemetry/version_check_schedule.h"

bool isVersionCheckDue(qint64 lastVersionClickTime, const QDateTime& now) {
  const QDate clicked = QDateTime::fromSecsSinceEpoch(lastVersionClickTime, Qt::LocalTime).date();
  return clicked.daysTo(now.toLocalTime().date()) > 0;
}
