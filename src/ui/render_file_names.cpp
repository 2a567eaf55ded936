#include "ui/render_file_names.h"

QString derivedVideoName(const QString& imageName, int outputTypes) {
  if (imageName.isEmpty()) return {};
  const QString extension = (outputTypes & 2) ? QStringLiteral(".mp4") : QStringLiteral(".mkv");
  // Only the image's own extension goes: cutting four characters off any name turned
  // "/out/shot" into "/out/" and a video named "/out/.mp4".
  static const QString png = QStringLiteral(".png");
  if (imageName.endsWith(png, Qt::CaseInsensitive)) return imageName.left(imageName.size() - png.size()) + extension;
  return imageName + extension;
}
