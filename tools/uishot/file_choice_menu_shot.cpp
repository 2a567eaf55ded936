// "file-menu": the look-up-table choice menu as the scene panel pops it up: two recent
// tables (the current one checked), a working folder of 20 tables (15 shown, the rest
// under "More...") and three built-in ones.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ui/file_choice_menu.h"
#include "ui/recent_file_list.h"
#include "ui/tesmor_menu_with_hover.h"
#include "ui_shot.h"

namespace {

QString touch(const QDir& folder, const QString& name) {
  QFile file(folder.filePath(name));
  file.open(QIODevice::WriteOnly);
  return file.fileName();
}

}  // namespace

UISHOT("file-menu", "the look-up-table menu: two recent tables, a working folder of 20 and three built-in ones") {
  // The listed files are read while the menu is filled; the folder may go afterwards.
  QTemporaryDir root;
  QDir dir(root.path());
  dir.mkpath(QStringLiteral("projects/interior/grading"));
  dir.mkpath(QStringLiteral("samples/LUT"));
  const QDir work(dir.filePath(QStringLiteral("projects/interior/grading")));
  const QDir builtIn(dir.filePath(QStringLiteral("samples/LUT")));
  QString current;
  for (int i = 1; i <= 20; ++i) current = touch(work, QStringLiteral("grade_%1.cube").arg(i, 2, 10, QLatin1Char('0')));
  for (const char* name : {"Cool.cube", "Film.3dl", "Warm.cube"}) touch(builtIn, QString::fromLatin1(name));
  RecentFileList recent(QStringLiteral("RecentLUTs"));
  recent.add(work.filePath(QStringLiteral("grade_03.cube")));
  recent.add(current);
  auto* menu = new TesmorMenuWithHover;
  buildFileChoiceMenu(menu, recent, builtIn.path(), {QStringLiteral("*.cube"), QStringLiteral("*.3DL")}, current,
                      nullptr, nullptr);
  menu->setWindowTitle(QStringLiteral("Look-up table menu"));
  (void)context;
  return menu;
}
