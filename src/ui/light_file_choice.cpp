#include "ui/light_file_choice.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

#include "ui/tesmor_menu_with_hover.h"

void LightFileChoice::add(const QString& path) {
  if (path.isEmpty()) return;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  entries_.removeAll(absolute);
  entries_.prepend(absolute);
  while (entries_.size() > capacity_) entries_.removeLast();
}

QString LightFileChoice::lastFolder() const {
  if (entries_.isEmpty()) return defaultFolder;
  return QFileInfo(entries_.first()).absolutePath();
}

void LightFileChoice::fillMenu(const QStringList&, const QString& currentFile, const LightFileCallback& hovered,
                               const LightFileCallback& chosen) {
  if (!menu) return;
  menu->clear();
  menu->currentFile = currentFile;
  menu->fillFlag = false;
  if (entries_.isEmpty()) return;
  menu->addAction(QMenu::tr("Recent"))->setEnabled(false);
  menu->addSeparator();
  const QFileInfo current(currentFile);
  for (const QString& path : entries_) {
    QAction* action = menu->addAction(QDir::toNativeSeparators(path));
    action->setCheckable(true);
    action->setChecked(current.exists() && current == QFileInfo(path));
    QObject::connect(action, &QAction::hovered, menu, [hovered, path] {
      if (hovered) hovered(path, LightFileFrom::Recent);
    });
    QObject::connect(action, &QAction::triggered, menu, [chosen, path] {
      if (chosen) chosen(path, LightFileFrom::Recent);
    });
  }
  menu->addSeparator();
}
