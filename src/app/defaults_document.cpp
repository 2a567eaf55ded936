/*
 * Offers up to two candidate files to the caller's loader, whose answer alone decides success: a
 * file beside the program that fails to load falls through to the per-user one.
 */
#include "app/defaults_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "foundation/log.h"
#include "settings/builtin_defaults.h"

namespace {

const QString kDefaultsName = QStringLiteral("defaults.prosket");

// The built-in document written out as a file of the user's own (writable, unlike a copy
// of the read-only resource).
bool seedUserDefaults(const QString& path) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  const QByteArray bytes = settings::builtinDefaultsDocument();
  if (bytes.isEmpty()) return false;
  // QSaveFile replaces the target only at commit, so a failed write leaves no partial file that
  // later runs would find and not seed again.
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

QString userDefaultsDocumentPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(kDefaultsName);
}

bool loadDefaultsDocument(const QString& programFolder, const std::function<bool(const QString&)>& load) {
  const QString beside = QDir(programFolder).filePath(kDefaultsName);
  // An empty folder would make QDir mean the current directory, hence the first test.
  if (!programFolder.isEmpty() && QFileInfo(beside).isFile() && load(beside)) {
    logMessage("Default config loaded successfully.");
    return true;
  }
  const QString user = userDefaultsDocumentPath();
  if (!QFileInfo::exists(user) && !seedUserDefaults(user))
    logMessage("Failed to copy config file to appdata");
  if (!load(user)) return false;
  logMessage("Default config loaded successfully.");
  return true;
}
