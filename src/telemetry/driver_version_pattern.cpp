#include "telemetry/driver_version_pattern.h"

#include <algorithm>
#include <cstdint>

namespace {

enum PatternResult { kEqual = 0, kCovered = 1, kBelow = 2, kAbove = 3 };

// The text as a decimal integer, 0 when it is none: Qt's reading, with the common
// all-digits case taken directly.
int readDecimal(QStringView text) {
  if (!text.isEmpty() && text.size() <= 9) {
    int value = 0;
    for (QChar c : text) {
      const char16_t unit = c.unicode();
      if (unit < u'0' || unit > u'9') return text.toInt();
      value = value * 10 + (unit - u'0');
    }
    return value;
  }
  return text.toInt();
}

int compareWithPart(QStringView part, int segment) {
  const qsizetype wildcard = part.indexOf(u'x');
  if (wildcard < 0) {
    const int exact = readDecimal(part);
    return segment < exact ? kBelow : segment > exact ? kAbove : kEqual;
  }
  if (wildcard == 0) return kCovered;
  // Each character from the "x" on is one digit. Segments are below 2^31, so any
  // power past 10^10 compares as 10^10 does; 128 bits hold every product.
  const qsizetype digits = std::min<qsizetype>(part.size() - wildcard, 10);
  __int128 scale = 1;
  for (qsizetype i = 0; i < digits; ++i) scale *= 10;
  const __int128 leading = readDecimal(part.left(wildcard));
  const __int128 low = leading * scale;
  const __int128 high = (leading + 1) * scale;
  if (segment < low) return kBelow;
  return segment >= high ? kAbove : kCovered;
}

}  // namespace

int matchDriverVersionPattern(QStringView pattern, const QVersionNumber& version) {
  // Missing parts count as "0"; parts after the third are never looked at.
  qsizetype start = 0;
  for (int i = 0; i < 3; ++i) {
    QStringView part = u"0";
    if (start <= pattern.size()) {
      qsizetype dot = pattern.indexOf(u'.', start);
      if (dot < 0) dot = pattern.size();
      part = pattern.mid(start, dot - start);
      start = dot + 1;
    }
    const int segment = i < version.segmentCount() ? version.segmentAt(i) : 0;
    const int result = compareWithPart(part, segment);
    if (result != kEqual) return result;
  }
  return kEqual;
}

bool matchDriverVersionRange(QStringView entry, const QVersionNumber& version) {
  const qsizetype colon = entry.indexOf(u':');
  if (colon < 0) {
    const int result = matchDriverVersionPattern(entry, version);
    return result == kEqual || result == kCovered;
  }
  const QStringView lower = entry.left(colon);
  const QStringView upper = entry.mid(colon + 1);
  if (upper.contains(u':')) return false;
  if (matchDriverVersionPattern(lower, version) == kBelow) return false;
  const int result = matchDriverVersionPattern(upper, version);
  return result == kCovered || result == kBelow;
}
