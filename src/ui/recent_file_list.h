// A list of recently used files of one kind, most recent first, as the window keeps it
// in its settings file: an array of that name with one "Filename" per entry.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

class QSettings;

class RecentFileList {
 public:
  RecentFileList(QString name, int capacity = 10) : name(std::move(name)), capacity(capacity) {}

  // Puts an existing file first: nothing for an empty path or a missing file; an older
  // copy of the same path (compared as text) drops out; the oldest go past capacity.
  void add(const QString& path);
  // Writes every entry, in order, as one array element.
  void save(QSettings& settings) const;
  // Appends the stored entries that still name existing files, in stored order.
  void load(QSettings& settings);
  // The canonical folder of the first entry; empty for an empty list.
  QString lastFolder() const;

  QStringList entries;
  QString name;
  int capacity = 10;
};
