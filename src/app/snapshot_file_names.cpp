/*
 * Builds image file names in two ways. A sequence first turns the chosen name into a printf
 * pattern, then each frame number is put through that pattern; a single image takes the scene's
 * name and a time down to the millisecond.
 */
#include "app/snapshot_file_names.h"

#include <cstdio>

QString sequencePattern(const QString& imageName) {
  QString stem = imageName;
  if (stem.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) stem.chop(4);
  // Must come before the frame number's own conversion is added, or that would be doubled too.
  // "a%b.png" becomes "a%%b_%05d.png", and frame 7 is then "a%b_00007.png".
  stem.replace(QLatin1Char('%'), QLatin1String("%%"));
  return stem + QLatin1String("_%05d.png");
}

std::string sequenceFrameName(const std::string& pattern, int frame) {
  char name[256];
  const int n = std::snprintf(name, sizeof name, pattern.c_str(), frame);
  return n < 0 ? std::string() : std::string(name);
}

QString imageNameBesideScene(const QString& sceneFile, const QDateTime& when) {
  QString stem = sceneFile;
  for (const char* suffix : {".zescene", ".zedx", ".prosket"}) {
    if (stem.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
      stem.chop(int(qstrlen(suffix)));
      // At most one suffix goes.
      break;
    }
  }
  return stem + when.toString(QStringLiteral("_yy-MM-dd_HH-mm-ss-zzz")) + QLatin1String(".png");
}
