// When start-up checks for a newer release by itself: not again on the calendar day
// (local time) on which the user last clicked the update link.
#pragma once

#include <QDateTime>
#include <QtGlobal>

// lastVersionClickTime is in seconds since the epoch, 0 when the link was never
// clicked; now is the current time (a parameter so that callers and tests fix it).
bool isVersionCheckDue(qint64 lastVersionClickTime, const QDateTime& now);
