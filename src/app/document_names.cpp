/*
 * Works on the path text alone and never touches the disk, so the scene need not exist.
 */
#include "app/document_names.h"

#include <algorithm>

QString companionDocumentName(const QString& scenePath, const QString& suffix) {
  // Documents may name their scene with either separator.
  const int nameStart =
      std::max(scenePath.lastIndexOf(QLatin1Char('/')), scenePath.lastIndexOf(QLatin1Char('\\'))) + 1;
  // For "/my.scenes/house" the name starts at 11 and the last dot is at 3, so the suffix is
  // appended.
  const int dot = scenePath.lastIndexOf(QLatin1Char('.'));
  if (dot < nameStart) return scenePath + QLatin1Char('.') + suffix;
  return scenePath.left(dot + 1) + suffix;
}

bool hasSceneSuffix(const QString& name) {
  return name.endsWith(QLatin1String(".zescene"), Qt::CaseInsensitive);
}

bool hasDocumentSuffix(const QString& name) {
  return name.endsWith(QLatin1String(".prosket"), Qt::CaseInsensitive) ||
         name.endsWith(QLatin1String(".zedx"), Qt::CaseInsensitive);
}
