// The deny-list patterns of the driver list. A pattern is up to three dot-separated
// parts compared with a driver version's first three segments; a part may hold a
// lower-case "x" that stands for one digit from there to the part's end ("45x" is
// 450 to 459), and a part that begins with "x" matches anything. A range "a:b" runs
// from pattern a upward to below pattern b, taking in what b's wildcard covers.
#pragma once

#include <QStringView>
#include <QVersionNumber>

// The version against the pattern: 0 equal, 1 covered by a wildcard, 2 below, 3 above.
int matchDriverVersionPattern(QStringView pattern, const QVersionNumber& version);

// Whether a single pattern or an "a:b" range covers the version.
bool matchDriverVersionRange(QStringView entry, const QVersionNumber& version);
