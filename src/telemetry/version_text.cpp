#include "telemetry/version_text.h"

#include <QString>
#include <QVector>

namespace {

// Segments of nine digits at most cannot pass the largest int.
constexpr int kPlainSegmentDigits = 9;
constexpr int kPlainSegments = 3;

bool isDigit(char16_t unit) {
  return unit >= u'0' && unit <= u'9';
}

}  // namespace

QVersionNumber readVersionText(QStringView text) {
  // Plain texts: up to three runs of ASCII digits joined by dots, maybe followed by a
  // dot. Anything else takes Qt's own reading, which also accepts white space and
  // signs before a number.
  int segments[kPlainSegments];
  int count = 0;
  qsizetype at = 0;
  const qsizetype size = text.size();
  while (true) {
    const qsizetype first = at;
    int value = 0;
    while (at < size && isDigit(text[at].unicode()) && at - first < kPlainSegmentDigits)
      value = value * 10 + (text[at++].unicode() - u'0');
    if (at == first || count == kPlainSegments) break;
    if (at < size && isDigit(text[at].unicode())) break;  // too long for the plain path
    segments[count++] = value;
    if (at == size) {
      switch (count) {
        case 1:
          return QVersionNumber(segments[0]);
        case 2:
          return QVersionNumber(segments[0], segments[1]);
        default:
          return QVersionNumber(segments[0], segments[1], segments[2]);
      }
    }
    if (text[at] != u'.') break;
    ++at;
    if (at == size) break;  // a trailing dot ends the reading
  }
  return QVersionNumber::fromString(text);
}
