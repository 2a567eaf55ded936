/*
 * Checks the text shortening and the filled menu without running the menu's loop. The fixture
 * creates real files in a temporary folder, build() fills a TesmorMenuWithHover from them, and
 * describe() turns the entries into text lines that a test compares. Files and recent entries must
 * be in place before build(), which is when the entries are made. The callbacks given to build()
 * append to one string list, so a test can see which entry reported what.
 */
#include "ui/file_choice_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "ui/recent_file_list.h"
#include "ui/tesmor_menu_with_hover.h"
#include "ui/testing/qt_printers.h"

namespace {

// The tail grows by whole components until the text has at least 30 characters. In the first case
// C:\Users\...\file.zescene has only 25, so scenes is added and the result has 32. A path that
// starts with a slash has an empty first component, which is why just /home is kept in front in
// the second case.
TEST(ShortenPath, KeepsTwoLeadingComponentsAndEnoughOfTheTail) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"C:\\Users\\Name\\Documents\\scenes\\file.zescene", "C:\\Users\\...\\scenes\\file.zescene"},
      {"/home/user/projects/deep/inside/here/scene.zescene", "/home/.../inside/here/scene.zescene"},
      {"/abcdefghij/klmnopqrst/uvwxyz1", "/abcdefghij/klmnopqrst/uvwxyz1"},  // 30 characters
      // Extending the tail to 30 characters would reach the two leading components.
      {"/abcdefghij/klmnopqrst/uvwxyz12", "/abcdefghij/klmnopqrst/uvwxyz12"},
      {"/a_very_long_single_component_of_a_path.zescene", "/a_very_long_single_component_of_a_path.zescene"},
      {"C://Users//Name//Documents//scenes//f.zescene", "C://Users//...//scenes//f.zescene"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shortenPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.shown)) << c.path;
  // Guards the case meant to sit exactly on the limit; the index 2 relies on the order of the
  // table.
  EXPECT_EQ(QString::fromUtf8(cases[2].path).size(), 30);
}

// The menu's entries, one line each: "-" a separator, "[x] text" a checked one, "(text)"
// a disabled one, "text >" a submenu.
QStringList describe(const QMenu* menu) {
  QStringList lines;
  for (const QAction* action : menu->actions()) {
    // The first kind that fits wins, so a checked entry that is also disabled shows no [x].
    if (action->isSeparator())
      lines << QStringLiteral("-");
    else if (action->menu())
      lines << action->text() + QStringLiteral(" >");
    else if (!action->isEnabled())
      lines << QLatin1Char('(') + action->text() + QLatin1Char(')');
    else
      lines << (action->isChecked() ? QStringLiteral("[x] ") : QString()) + action->text();
  }
  return lines;
}

// Searches the menu's own entries, not those of its submenus, for an exact text; the first match
// wins, and null means there is none.
QAction* entry(const QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

class FileChoiceMenuTest : public ::testing::Test {
 protected:
  QString touch(const QString& relativePath) {
    const QString path = dir.filePath(relativePath);
    // Opening a file for writing does not create its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
  }
  void build(const QString& builtIn, const QString& current) {
    buildFileChoiceMenu(&menu, recent, builtIn, {QStringLiteral("*.cube")}, current, record("hovered"),
                        record("chosen"));
  }
  FileChoiceCallback record(const char* what) {
    return [this, what](const QString& path, RecentMenuFrom from) {
      // Only the file name is kept, as the temporary folder differs between runs. The section is
      // written as its enum number, so choosing a built-in file gives "chosen warm.cube 2".
      calls << QStringLiteral("%1 %2 %3").arg(QLatin1String(what), QFileInfo(path).fileName()).arg(int(from));
    };
  }

  QTemporaryDir dir;
  RecentFileList recent{QStringLiteral("RecentLUTs")};
  TesmorMenuWithHover menu;
  QStringList calls;
};

TEST_F(FileChoiceMenuTest, AnEmptyMenuSaysSo) {
  // Set beforehand, so that the check below proves the fill clears it.
  menu.fillFlag = true;
  build(QString(), QString());
  EXPECT_EQ(describe(&menu), QStringList{QStringLiteral("(No recent files to show.)")});
  EXPECT_FALSE(menu.fillFlag);
  EXPECT_EQ(menu.currentFile, QString());
}

TEST_F(FileChoiceMenuTest, FiftyFolderFilesGiveFifteenThenNestedMoresOfTwentyFive) {
  QString current;
  // Two digits with a leading zero make name order equal number order. current ends as t49, the
  // last file, which lands in the deepest submenu.
  for (int i = 0; i < 50; ++i) current = touch(QStringLiteral("work/t%1.cube").arg(i, 2, 10, QLatin1Char('0')));
  // Does not match *.cube; if it were let in, the last submenu would hold 11 entries instead of
  // 10.
  touch(QStringLiteral("work/notes.txt"));
  build(QString(), current);

  const QStringList top = describe(&menu);
  // Heading and separator, 15 files, then the submenu and a closing separator.
  ASSERT_EQ(top.size(), 2 + 15 + 2);
  EXPECT_TRUE(top[0].startsWith(QStringLiteral("(From "))) << top[0].toStdString();
  EXPECT_EQ(top[2], QStringLiteral("t00.cube"));
  EXPECT_EQ(top[16], QStringLiteral("t14.cube"));
  EXPECT_EQ(top[17], QStringLiteral("More... >"));
  EXPECT_EQ(top[18], QStringLiteral("-"));
  const QMenu* more = entry(&menu, QStringLiteral("More..."))->menu();
  // 25 files, t15 to t39, and the next submenu, which takes the remaining 50 - 15 - 25 = 10.
  ASSERT_EQ(more->actions().size(), 26);
  EXPECT_EQ(more->actions()[0]->text(), QStringLiteral("t15.cube"));
  const QMenu* evenMore = more->actions()[25]->menu();
  ASSERT_TRUE(evenMore);
  ASSERT_EQ(evenMore->actions().size(), 10);
  EXPECT_EQ(describe(evenMore).last(), QStringLiteral("[x] t49.cube"));
  EXPECT_EQ(menu.currentFile, current);
}

TEST_F(FileChoiceMenuTest, ACurrentFileInTheBuiltInFolderTakesTheWorkingFolderFromTheRecentList) {
  const QString builtIn = QFileInfo(touch(QStringLiteral("samples/LUT/warm.cube"))).absolutePath();
  const QString own = touch(QStringLiteral("mine/own.cube"));
  touch(QStringLiteral("mine/other.cube"));
  // A recent file whose folder is gone gives no working folder; the next one does.
  const QString gone = dir.filePath(QStringLiteral("gone/x.cube"));
  recent.entries = QStringList{gone, own};
  const QString current = builtIn + QStringLiteral("/warm.cube");
  build(builtIn, current);

  const QStringList lines = describe(&menu);
  // The vanished file keeps its recent entry although its folder is passed over. The folder's
  // files come by name, other before own, even though own was created first.
  const QStringList expected{QStringLiteral("(Recent)"), QStringLiteral("-"),
                             shortenPath(gone), shortenPath(own),
                             QStringLiteral("-"), QStringLiteral("(From ") + shortenPath(QFileInfo(own).absolutePath()) + QLatin1Char(')'),
                             QStringLiteral("-"), QStringLiteral("other.cube"),
                             QStringLiteral("own.cube"), QStringLiteral("-"),
                             QStringLiteral("(Built-in)"), QStringLiteral("-"),
                             QStringLiteral("[x] warm.cube"), QStringLiteral("-")};
  EXPECT_EQ(lines, expected);

  // Resting on and choosing an entry call back with its path and section.
  emit entry(&menu, QStringLiteral("other.cube"))->hovered();
  // The [x] is added by describe(), so the entry's own text is plain warm.cube.
  entry(&menu, QStringLiteral("warm.cube"))->trigger();
  EXPECT_EQ(calls, (QStringList{QStringLiteral("hovered other.cube 1"), QStringLiteral("chosen warm.cube 2")}));
}

}  // namespace
