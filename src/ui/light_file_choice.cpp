/*
 * Finds the folder a dialog starts in and refills the pop-up menu from the recent list; both need
 * the pointers that isComplete() checks.
 */
#include "ui/light_file_choice.h"

#include "ui/recent_file_list.h"
#include "ui/tesmor_menu_with_hover.h"

QString LightFileChoice::lastFolder() const {
  if (recent->entries.isEmpty()) return *defaultFolder;
  return recent->lastFolder();
}

void LightFileChoice::fillMenu(const QStringList& nameFilters, const QString& currentFile,
                               const FileChoiceCallback& hovered, const FileChoiceCallback& chosen) const {
  buildFileChoiceMenu(menu, *recent, QString(), nameFilters, currentFile, hovered, chosen);
}
