#include "ui/recent_file_list.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

const QString kFilenameKey = QStringLiteral("Filename");
// The file is outside input: a stored "size" of two billion must not stall the start.
constexpr int kMostStoredEntries = 1000;

bool isExistingFile(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isFile();
}

}  // namespace

void RecentFileList::add(const QString& path) {
  if (!isExistingFile(path)) return;
  entries.removeAll(path);
  entries.prepend(path);
  while (entries.size() > capacity) entries.removeLast();
}

void RecentFileList::save(QSettings& settings) const {
  // A shorter list must not leave the old elements' keys behind.
  settings.remove(name);
  settings.beginWriteArray(name, static_cast<int>(entries.size()));
  for (int i = 0; i < entries.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue(kFilenameKey, entries[i]);
  }
  settings.endArray();
}

void RecentFileList::load(QSettings& settings) {
  const int count = std::min(settings.beginReadArray(name), kMostStoredEntries);
  for (int i = 0; i < count; ++i) {
    settings.setArrayIndex(i);
    const QVariant value = settings.value(kFilenameKey);
    // A list or a number where a name belongs is not a file.
    if (value.userType() != QMetaType::QString) continue;
    const QString path = value.toString();
    if (isExistingFile(path)) entries.append(path);
  }
  settings.endArray();
}

QString RecentFileList::lastFolder() const {
  if (entries.isEmpty()) return {};
  // Qt 5 answers "." for a file deleted since it was added.
  const QFileInfo first(entries.first());
  return first.exists() ? first.canonicalPath() : QString();
}
