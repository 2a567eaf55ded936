// The pop-up menus a scene input is picked from: the recent files of its kind, then the
// files of one folder the user worked in, then the program's own samples. Filling a
// menu is apart from running it, so a filled menu can be looked at without its loop.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class RecentFileList;

// The part of the menu an entry came from.
enum class RecentMenuFrom { Recent = 0, Folder = 1, BuiltIn = 2 };

using FileChoiceCallback = std::function<void(const QString& path, RecentMenuFrom from)>;

// The path for a menu text: up to 30 characters whole, else its first two components,
// "..." and as many last components as bring it to 30 characters.
QString shortenPath(const QString& path);

// Refills the menu: the recent list (the current file checked), the working folder's
// matching files (15, then "More..." submenus of 25), the built-in folder's (none when
// builtInFolder is empty). A TesmorMenuWithHover remembers currentFile and has its
// chosen flag cleared. Triggering an entry calls chosen, resting on it hovered.
void buildFileChoiceMenu(QMenu* menu, const RecentFileList& recent, const QString& builtInFolder,
                         const QStringList& nameFilters, const QString& currentFile,
                         const FileChoiceCallback& hovered, const FileChoiceCallback& chosen);
