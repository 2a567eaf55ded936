// The menu bar as text: a title per line, each entry below it indented two spaces as
// its text, a tab, its keys (", " between), a tab and its flags ("enabled" or
// "disabled", then "checkable" and "checked" where they apply). Submenus list their
// entries two spaces further in; separators are left out.
#pragma once

#include <QStringList>

class QAction;
class QMenuBar;

namespace uitest {

QString describeAction(const QAction* action);
QStringList describeMenus(const QMenuBar* menuBar);

}  // namespace uitest
