/*
 * Checks RecentFileList with real files and a real INI file in a temporary folder. Paths are
 * created on disk first, because add ignores a path with no file behind it, and then go through
 * add, save and load. The tests compare the resulting entries, newest first, or read the stored
 * keys directly.
 */
#include "ui/recent_file_list.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "ui/testing/qt_printers.h"

namespace {

class RecentFileListTest : public ::testing::Test {
 protected:
  // An existing file "name" in the temporary folder.
  QString file(const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    // Opening for writing creates the file, and closing it on return leaves it empty, which is
    // enough for the existence check in add.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
  }
  QStringList files(int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) paths << file(QStringLiteral("f%1.zescene").arg(i));
    return paths;
  }

  QTemporaryDir dir;
  RecentFileList list{QStringLiteral("RecentFiles")};
};

TEST_F(RecentFileListTest, AddingMovesToTheFrontOnceAndDropsTheOldestPastTen) {
  const QStringList paths = files(11);
  for (int i = 0; i < 3; ++i) list.add(paths[i]);
  ASSERT_EQ(list.entries, (QStringList{paths[2], paths[1], paths[0]}));

  list.add(paths[0]);  // third: to the front, not twice
  EXPECT_EQ(list.entries, (QStringList{paths[0], paths[2], paths[1]}));

  // Eight more files on top of three make eleven: 10 down to 3, then 0, 2, 1. The last one,
  // paths[1], falls off, while paths[0] stays because it was added again.
  for (int i = 3; i < 11; ++i) list.add(paths[i]);
  ASSERT_EQ(list.entries.size(), 10);
  EXPECT_EQ(list.entries.first(), paths[10]);
  EXPECT_FALSE(list.entries.contains(paths[1]));  // the oldest went
  EXPECT_TRUE(list.entries.contains(paths[0]));
}

TEST_F(RecentFileListTest, MissingOrEmptyPathsAndFoldersChangeNothing) {
  list.add(file(QStringLiteral("a.zescene")));
  const QStringList before = list.entries;
  // A null string, a name with no file, and a folder, which exists but is not a file.
  for (const QString& path : {QString(), dir.filePath(QStringLiteral("gone.zescene")), dir.path()}) {
    list.add(path);
    EXPECT_EQ(list.entries, before) << path.toStdString();
  }
}

TEST_F(RecentFileListTest, LoadKeepsTheFilesThatStillExistInStoredOrder) {
  const QStringList paths = files(3);
  for (const QString& path : paths) list.add(path);
  const QString iniPath = dir.filePath(QStringLiteral("prosket.ini"));
  {
    // The block ends the writer's life, which flushes the INI file before it is read below.
    QSettings settings(iniPath, QSettings::IniFormat);
    list.save(settings);
  }
  QFile::remove(paths[1]);  // deleted between runs

  RecentFileList loaded(QStringLiteral("RecentFiles"));
  QSettings settings(iniPath, QSettings::IniFormat);
  loaded.load(settings);
  EXPECT_EQ(loaded.entries, (QStringList{paths[2], paths[0]}));
}

TEST_F(RecentFileListTest, ASavedShorterListLeavesNoOldElementsBehind) {
  const QStringList paths = files(3);
  const QString iniPath = dir.filePath(QStringLiteral("prosket.ini"));
  for (const QString& path : paths) list.add(path);
  {
    QSettings settings(iniPath, QSettings::IniFormat);
    list.save(settings);
    list.entries = QStringList{paths[0]};
    list.save(settings);
  }
  QSettings settings(iniPath, QSettings::IniFormat);
  // Array elements are stored counting from one, so the second old entry would sit under "2".
  EXPECT_EQ(settings.value(QStringLiteral("RecentFiles/size")).toInt(), 1);
  EXPECT_FALSE(settings.contains(QStringLiteral("RecentFiles/2/Filename")));
}

TEST_F(RecentFileListTest, LastFolderIsTheCanonicalFolderOfTheFirstEntry) {
  EXPECT_EQ(list.lastFolder(), QString());
  // Opening a file does not create its folder, so the folder comes first.
  QDir(dir.path()).mkdir(QStringLiteral("scenes"));
  const QString path = file(QStringLiteral("scenes/room.zescene"));
  list.add(dir.filePath(QStringLiteral("scenes/../scenes/room.zescene")));
  EXPECT_EQ(list.lastFolder(), QFileInfo(path).canonicalPath());
}

}  // namespace
