/*
 * Classifies a path by looking up its suffix in semicolon-delimited lists. The semicolons on both
 * sides of the key keep a partial suffix from matching: ";jp;" is not found in ";jpg;jpeg;".
 */
#include "app/drop_dispatch.h"

#include <QFileInfo>

namespace drops {

namespace {

const QString kSceneSuffixes = QStringLiteral(";zemesh;abc;zescene;");
const QString kOtherSuffixes = QStringLiteral(";prosket;zedx;exr;hdr;png;jpg;jpeg;cube;3dl;look;");

}  // namespace

QString suffixKey(const QString& path) {
  // The suffix of the file name: a dot in a folder name is no suffix.
  const QString name = QFileInfo(path).fileName();
  // A name ending in a dot, or a path ending in "/", also yields ";;".
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
  return QLatin1Char(';') + suffix + QLatin1Char(';');
}

bool isSceneSuffix(const QString& path) { return kSceneSuffixes.contains(suffixKey(path)); }

// A suffix added to kindOf must be in one of the two lists as well, or its drag is refused before
// any drop.
bool acceptsDrag(const QString& path) {
  const QString key = suffixKey(path);
  return key == QLatin1String(";;") || kSceneSuffixes.contains(key) || kOtherSuffixes.contains(key);
}

DropKind kindOf(const QString& path) {
  const QString key = suffixKey(path);
  if (key == QLatin1String(";;")) return DropKind::kFolder;
  if (key == QLatin1String(";prosket;") || key == QLatin1String(";zedx;")) return DropKind::kSettings;
  if (QStringLiteral(";exr;hdr;png;jpg;jpeg;").contains(key)) return DropKind::kEnvironment;
  if (QStringLiteral(";cube;3dl;look;").contains(key)) return DropKind::kLookUpTable;
  if (kSceneSuffixes.contains(key)) return DropKind::kScene;
  return DropKind::kIgnored;
}

}  // namespace drops
