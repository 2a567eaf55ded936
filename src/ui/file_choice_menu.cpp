/*
 * Fills a menu with files to choose from in up to three sections: the recent files, a working
 * folder and the built-in folder. Each fill clears the menu first, so the same menu can be filled
 * again. The working folder is that of the current file if it qualifies, else that of the first
 * recent entry whose folder does. Every file becomes a checkable action that hands its path and
 * section to the hover and choice callbacks, and the current file is ticked.
 */
#include "ui/file_choice_menu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include "ui/recent_file_list.h"
#include "ui/tesmor_menu_with_hover.h"

namespace {

constexpr int kShortPathLength = 30;
constexpr int kFolderFirstCount = 15;
constexpr int kFolderChunkSize = 25;

bool isSeparator(QChar c) {
  return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

struct Section {
  QString title;
  QString folder;
  int firstCount = 0;
  int chunkSize = 0;
  RecentMenuFrom from = RecentMenuFrom::Recent;
};

// What every entry of one fill shares.
struct MenuFill {
  QMenu* menu;
  QFileInfo current;  // invalid when no file exists at the current path
  const FileChoiceCallback& hovered;
  const FileChoiceCallback& chosen;

  void addEntry(QMenu* into, const QString& text, const QString& path, RecentMenuFrom from) const {
    QAction* action = into->addAction(text);
    action->setCheckable(true);
    action->setChecked(current.exists() && current == QFileInfo(path));
    // The lambdas outlive this fill, whose members only refer to the caller's callbacks, so each
    // action needs copies of its own.
    const FileChoiceCallback onHover = hovered;
    const FileChoiceCallback onChoice = chosen;
    QObject::connect(action, &QAction::hovered, action, [onHover, path, from] {
      if (onHover) onHover(path, from);
    });
    QObject::connect(action, &QAction::triggered, action, [onChoice, path, from] {
      if (onChoice) onChoice(path, from);
    });
  }

  void addTitle(const QString& title) const {
    menu->addAction(title)->setEnabled(false);
    menu->addSeparator();
  }

  void addSection(const Section& section, const QStringList& nameFilters) const {
    const QFileInfoList files =
        QDir(section.folder).entryInfoList(nameFilters, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (files.isEmpty()) return;
    addTitle(section.title);
    QMenu* into = menu;
    const int first = section.firstCount;
    const int chunk = section.chunkSize;
    for (int i = 0; i < files.size(); ++i) {
      // Each submenu opens inside the one before it. With 15 and 25, new ones start at indexes 15,
      // 40 and 65; a count of 0 keeps the section flat.
      if (first > 0 && chunk > 0 && (i == first || (i > first && (i - first) % chunk == 0)))
        into = into->addMenu(QStringLiteral("More..."));
      addEntry(into, files[i].fileName(), files[i].filePath(), section.from);
    }
    menu->addSeparator();
  }
};

// A folder the working section may list: existing, not empty, not the built-in one.
bool qualifies(const QString& folder, const QString& builtInFolder) {
  const QDir dir(folder);
  // The empty string needs its own test, because QDir takes it as the current directory, which
  // would pass as existing.
  if (folder.isEmpty() || !dir.exists() || dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                       QDir::System))
    return false;
  return builtInFolder.isEmpty() || QFileInfo(folder) != QFileInfo(builtInFolder);
}

QString workingFolder(const RecentFileList& recent, const QString& builtInFolder, const QString& currentFile) {
  if (!currentFile.isEmpty()) {
    const QString folder = QFileInfo(currentFile).absolutePath();
    if (qualifies(folder, builtInFolder)) return folder;
  }
  for (const QString& entry : recent.entries) {
    if (entry.isEmpty()) continue;
    const QString folder = QFileInfo(entry).absolutePath();
    if (qualifies(folder, builtInFolder)) return folder;
  }
  return {};
}

}  // namespace

QString shortenPath(const QString& path) {
  const int length = static_cast<int>(path.size());
  if (length <= kShortPathLength) return path;
  // The end of the second run of separators.
  int i = 0;
  // Two runs keep a drive with its first folder, as in C:/work/, or just the first folder after a
  // leading separator, as in /data/.
  for (int run = 0; run < 2; ++run) {
    while (i < length && !isSeparator(path[i])) ++i;
    while (i < length && isSeparator(path[i])) ++i;
    if (i >= length) return path;
  }
  const int prefixEnd = i;
  int lastSeparator = length - 1;
  while (lastSeparator >= prefixEnd && !isSeparator(path[lastSeparator])) --lastSeparator;
  // A file directly below the prefix leaves nothing to cut out.
  if (lastSeparator < prefixEnd) return path;
  // Back over the run to the last character of the component before it.
  int tailStart = lastSeparator;
  while (tailStart > prefixEnd && isSeparator(path[tailStart - 1])) --tailStart;
  if (tailStart <= prefixEnd) return path;
  // Whole components join the tail until the result has at least 30 characters, so it can end up
  // longer. /data/projects/shared/materials/metal/steel.mat grows from 19 to 25 to 35 and becomes
  // /data/.../materials/metal/steel.mat.
  while (prefixEnd + 3 + (length - tailStart) < kShortPathLength) {
    int previous = tailStart - 1;
    while (previous >= prefixEnd && !isSeparator(path[previous])) --previous;
    if (previous < prefixEnd) return path;
    while (previous > prefixEnd && isSeparator(path[previous - 1])) --previous;
    if (previous <= prefixEnd) return path;
    tailStart = previous;
  }
  return path.left(prefixEnd) + QStringLiteral("...") + path.mid(tailStart);
}

void buildFileChoiceMenu(QMenu* menu, const RecentFileList& recent, const QString& builtInFolder,
                         const QStringList& nameFilters, const QString& currentFile,
                         const FileChoiceCallback& hovered, const FileChoiceCallback& chosen) {
  menu->clear();
  if (auto* hoverMenu = qobject_cast<TesmorMenuWithHover*>(menu)) {
    hoverMenu->fillFlag = false;
    hoverMenu->currentFile = currentFile;
  }
  const QFileInfo currentInfo(currentFile);
  // An empty or missing current file becomes an invalid QFileInfo, so no entry gets the tick.
  const MenuFill fill{menu, !currentFile.isEmpty() && currentInfo.exists() ? currentInfo : QFileInfo(), hovered,
                      chosen};

  if (!recent.entries.isEmpty()) {
    fill.addTitle(TesmorMenuWithHover::tr("Recent"));
    // Only the text is shortened; the callbacks get the full entry.
    for (const QString& path : recent.entries) fill.addEntry(menu, shortenPath(path), path, RecentMenuFrom::Recent);
    menu->addSeparator();
  }
  const QString folder = workingFolder(recent, builtInFolder, currentFile);
  if (!folder.isEmpty()) {
    fill.addSection({TesmorMenuWithHover::tr("From ") + shortenPath(folder), folder, kFolderFirstCount,
                     kFolderChunkSize, RecentMenuFrom::Folder},
                    nameFilters);
  }
  if (!builtInFolder.isEmpty())
    fill.addSection({TesmorMenuWithHover::tr("Built-in"), builtInFolder, 0, 0, RecentMenuFrom::BuiltIn}, nameFilters);
  if (menu->isEmpty()) menu->addAction(QStringLiteral("No recent files to show."))->setEnabled(false);
}
