// The light editors' file choice of one kind (photometric files, light textures): the
// recently used files, the folder a file dialog starts in, and the pop-up menu the editor
// fills with them. The window holds one per kind and hands it to every editor.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TesmorMenuWithHover;

// Where a menu entry came from: the recent list, the working folder, the samples.
enum class LightFileFrom : int { Recent = 0, Folder = 1, BuiltIn = 2 };

using LightFileCallback = std::function<void(const QString& path, LightFileFrom from)>;

class LightFileChoice {
 public:
  explicit LightFileChoice(int capacity = 10) : capacity_(capacity) {}
  virtual ~LightFileChoice() = default;

  // Absolute paths, most recent first.
  const QStringList& entries() const { return entries_; }
  // Puts a path first (moving it when listed), keeping at most the capacity.
  void add(const QString& path);
  // The folder of the most recent entry, or the default folder when there is none.
  QString lastFolder() const;

  QString defaultFolder;
  // The menu the editors fill; the window owns it.
  TesmorMenuWithHover* menu = nullptr;

  // Refills the menu: the recent entries (checked when they name the current file), each
  // calling hovered while the pointer rests on it and chosen when triggered. The window's
  // file choice menus fill it with their folder and sample sections too.
  virtual void fillMenu(const QStringList& nameFilters, const QString& currentFile,
                        const LightFileCallback& hovered, const LightFileCallback& chosen);

 private:
  QStringList entries_;
  int capacity_;
};
