/*
 * Walks a menu bar depth first and writes one line per entry, so that a test can compare a whole
 * menu tree as a list of strings. describeMenus handles the titles and listMenu calls itself for
 * submenus, both adding to the same list.
 */
#include "ui/testing/menu_listing.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace uitest {

namespace {

void listMenu(const QMenu* menu, const QString& indent, QStringList& lines) {
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    lines << indent + describeAction(action);
    // A submenu's own entry is listed before its contents, which keeps the lines in reading order.
    if (action->menu()) listMenu(action->menu(), indent + QStringLiteral("  "), lines);
  }
}

}  // namespace

QString describeAction(const QAction* action) {
  QStringList keys;
  // PortableText gives the same key names on every platform and in every language.
  for (const QKeySequence& key : action->shortcuts()) keys << key.toString(QKeySequence::PortableText);
  QStringList flags{action->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled")};
  if (action->isCheckable()) flags << QStringLiteral("checkable");
  if (action->isChecked()) flags << QStringLiteral("checked");
  return action->text() + QLatin1Char('\t') + keys.join(QStringLiteral(", ")) + QLatin1Char('\t') +
         flags.join(QLatin1Char(' '));
}

QStringList describeMenus(const QMenuBar* menuBar) {
  QStringList lines;
  for (const QAction* title : menuBar->actions()) {
    // An action placed directly on the bar without a menu is left out.
    if (!title->menu()) continue;
    lines << title->text();
    listMenu(title->menu(), QStringLiteral("  "), lines);
  }
  return lines;
}

}  // namespace uitest
