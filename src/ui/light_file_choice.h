// The light editors' file choice of one kind (photometric files, light textures): the
// window's recent list of that kind, the pop-up menu the editors fill with it, and the
// folder a file dialog starts in while the list is empty. The window holds one per kind
// and hands it to every editor; the three belong to the window.
#pragma once

#include <QString>
#include <QStringList>

#include "ui/file_choice_menu.h"

class RecentFileList;
class TesmorMenuWithHover;

struct LightFileChoice {
  RecentFileList* recent = nullptr;
  TesmorMenuWithHover* menu = nullptr;
  const QString* defaultFolder = nullptr;

  bool isComplete() const { return recent && menu && defaultFolder; }
  // The folder of the most recent entry, or the default folder when there is none.
  QString lastFolder() const;
  // Refills the menu (no samples): the recent entries, then the working folder's files
  // matching the filters; entries call hovered while the pointer rests on them and
  // chosen when triggered.
  void fillMenu(const QStringList& nameFilters, const QString& currentFile, const FileChoiceCallback& hovered,
                const FileChoiceCallback& chosen) const;
};
