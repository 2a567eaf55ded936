// The window's settings file: what a run writes comes back in the next, the file is
// plain INI another reader understands, and bad values keep their defaults.
#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <set>
#include <string>

#include "settings/property_table.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_resolution_widget.h"
#include "ui/tesmor_side_bar.h"
#include "ui/tesmor_widget_auto_hider.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/qt_printers.h"

namespace {

// A value of the property's type that differs from the one it has.
QVariant otherValue(const QVariant& value) {
  // The new value also has to survive the trip through the file, so some cases are picked to be
  // hard to store.
  switch (value.userType()) {
    case QMetaType::Bool:
      return !value.toBool();
    case QMetaType::Int:
      return value.toInt() + 3;
    case QMetaType::Float:
      return value.toFloat() + 0.5f;
    case QMetaType::LongLong:
      // The step is larger than 32 bits can hold, so a value squeezed through an int on the way
      // would not come back.
      return value.toLongLong() + 1234567890123LL;
    case QMetaType::QString:
      // The comma matters: written without quotes, the text would be read back as a list.
      return QStringLiteral("driver 31.0.15, build 7");
    case QMetaType::QColor:
      // The alpha of 40 checks that transparency is stored along with the colour.
      return QColor(10, 20, 30, 40);
    case QMetaType::QSize:
      return QSize(1234, 567);
    default:
      // A preference of a new type fails the test here until it gets a case of its own.
      ADD_FAILURE() << "no other value for type " << value.typeName();
      return {};
  }
}

using WindowIniTest = MainWindowFixture;

TEST_F(WindowIniTest, TheTableHoldsTheThirtySevenPreferencesWithTheirTypes) {
  window->fillPersistedPreferences();
  std::set<std::string> kept;
  // The property table marks which settings belong in the file; the window's own map is checked
  // against those marks.
  for (const settings::PropertyInfo& info : settings::propertyTable("AppProps")) {
    if (!info.ini) continue;
    kept.insert(info.name);
    const int index = props.metaObject()->indexOfProperty(info.name);
    ASSERT_GE(index, 0) << info.name;
    // The fallback of -1 equals no property's type, so a name missing from the window's map fails
    // here.
    EXPECT_EQ(window->persistedPreferences.value(QString::fromLatin1(info.name), -1),
              props.metaObject()->property(index).userType())
        << info.name;
  }
  EXPECT_EQ(kept.size(), 37u);
  // With each marked property already found in the map, equal sizes rule out extra names in it.
  EXPECT_EQ(window->persistedPreferences.size(), 37);
}

TEST_F(WindowIniTest, EveryGroupComesBackInTheNextRun) {
  window->postInit();
  window->resize(900, 640);
  window->move(100, 200);
  // Unpins the right bar and leaves the left one alone, so the next run must tell the two keys
  // apart.
  window->rightSideBar->togglePinned();
  window->panel->camera.resolutionEditor->fillAction->trigger();  // off
  // Seven different texts, so two folders swapped between saving and loading would show.
  window->dialogLocations = {QStringLiteral("/s"), QStringLiteral("/e"), QStringLiteral("/b"), QStringLiteral("/l"),
                             QStringLiteral("/c"), QStringLiteral("/i"), QStringLiteral("/v")};
  std::array<QString, 6> firsts;
  const auto lists = window->recentLists();
  for (size_t i = 0; i < lists.size(); ++i) {
    // The files really exist, because a list does not keep an entry whose file is missing when it
    // loads.
    lists[i]->add(touch(QStringLiteral("older%1.file").arg(i)));
    firsts[i] = touch(QStringLiteral("newer%1.file").arg(i));
    // Added last, so it must come first in the list, both now and after loading.
    lists[i]->add(firsts[i]);
  }
  QHash<QString, QVariant> written;
  const QMetaObject* meta = props.metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (!window->persistedPreferences.contains(QString::fromLatin1(property.name()))) continue;
    // Every persisted property is moved away from its present value; otherwise a preference that
    // was not restored would look right by its default.
    const QVariant value = otherValue(property.read(&props));
    ASSERT_TRUE(property.write(&props, value)) << property.name();
    written.insert(QString::fromLatin1(property.name()), value);
  }
  ASSERT_EQ(written.size(), 37);
  window.reset();  // writes the file

  // A new settings object still has the defaults, so the changed values can reach it only through
  // the file.
  AppProps fresh;
  TesmorQMainWindow next(&app, &fresh, &app.scene, &prompts);
  next.appDataFolder = dataDir.path();
  next.postInit();
  EXPECT_EQ(next.size(), QSize(900, 640));
  EXPECT_EQ(next.pos(), QPoint(100, 200));
  EXPECT_TRUE(next.leftSideBar->autoHider->pinned);
  EXPECT_FALSE(next.rightSideBar->autoHider->pinned);
  const TesmorResolutionWidget& editor = *next.panel->camera.resolutionEditor;
  EXPECT_FALSE(editor.fillAction->isChecked());
  // The zoom box is switched by the fill action's triggered signal, so this shows that loading
  // sent the signal and did not merely set the check mark.
  EXPECT_FALSE(editor.zoomBox->isEnabled());
  EXPECT_EQ(next.dialogLocations.openScene, "/s");
  EXPECT_EQ(next.dialogLocations.openEnv, "/e");
  EXPECT_EQ(next.dialogLocations.openBackground, "/b");
  EXPECT_EQ(next.dialogLocations.openLUT, "/l");
  EXPECT_EQ(next.dialogLocations.saveConfig, "/c");
  EXPECT_EQ(next.dialogLocations.saveImage, "/i");
  EXPECT_EQ(next.dialogLocations.saveVideo, "/v");
  const auto nextLists = next.recentLists();
  for (size_t i = 0; i < nextLists.size(); ++i) {
    ASSERT_EQ(nextLists[i]->entries.size(), 2) << nextLists[i]->name.toStdString();
    EXPECT_EQ(nextLists[i]->entries.first(), firsts[i]);
  }
  for (auto it = written.cbegin(); it != written.cend(); ++it) {
    const QVariant read = fresh.property(it.key().toLatin1().constData());
    // Compared separately, as two variants of different numeric types can still be equal.
    EXPECT_EQ(read.userType(), it.value().userType()) << it.key().toStdString();
    EXPECT_EQ(read, it.value()) << it.key().toStdString();
  }
}

TEST_F(WindowIniTest, TheFileIsPlainIniWithTheWindowPlaceLessItsFrame) {
  window->postInit();
  window->move(100, 200);
  window->recentFiles.add(touch(QStringLiteral("room.zescene")));
  window->saveIniSettings();

  QSettings settings(window->iniSettingsPath(), QSettings::IniFormat);
  // The window's (100, 200) less the frame's (1, 31).
  EXPECT_EQ(settings.value(QStringLiteral("WindowState/Pos")).toPoint(), QPoint(99, 169));

  // Read by another program's INI reader: the groups, the arrays' "size" and "1\Filename".
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  // The test needs python3 on the path and fails without it.
  ASSERT_FALSE(python.isEmpty());
  // The parser would lower-case keys and expand "%" by default; both are turned off so that keys
  // and values are seen as they stand in the file.
  const char* script = R"(
import configparser, json, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
print(json.dumps({"groups": sorted(c.sections()), "size": c["RecentFiles"]["size"],
                  "first": c["RecentFiles"]["1\\Filename"], "port": c["Preferences"]["liveLinkPort"]}))
)";
  QProcess reader;
  // A separate process reads what is on disk, whereas a second QSettings here could answer from
  // the values this process still holds.
  reader.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), window->iniSettingsPath()});
  ASSERT_TRUE(reader.waitForFinished(20000));
  ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  const QJsonObject read = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
  QStringList groups;
  for (const auto& group : read[QStringLiteral("groups")].toArray()) groups << group.toString();
  // All ten groups: one for each recent list and four more. Python sorts by character code, so
  // "RecentLUTs" comes before "RecentLightTexture".
  EXPECT_EQ(groups, (QStringList{"DialogLocations", "Preferences", "RecentBackgrounds", "RecentEnvs", "RecentFiles",
                                 "RecentLUTs", "RecentLightTexture", "RecentPhotometricFiles", "ResolutionWidgetState",
                                 "WindowState"}));
  EXPECT_EQ(read[QStringLiteral("size")].toString(), "1");
  EXPECT_EQ(read[QStringLiteral("first")].toString(), window->recentFiles.entries.first());
  // Nothing here changes the port, so this also shows that defaults are written, and as plain
  // digits.
  EXPECT_EQ(read[QStringLiteral("port")].toString(), "20701");
}

TEST_F(WindowIniTest, ValuesOfTheWrongKindKeepTheDefaults) {
  const AppProps defaults;
  {
    // The inner scope closes the file, so its text is on disk before a window reads it.
    QFile file(dataDir.filePath(QStringLiteral("prosket.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each value fails in its own way: sizes and places beyond the limit, words for numbers, a
    // fraction for an int, a number past 64 bits, numbers that are not finite, a negative size,
    // lists where text belongs and an empty value.
    file.write(
        "[WindowState]\nSize=@Size(100000 100000)\nPos=@Point(2147483647 -2147483647)\nIsMaximized=perhaps\n"
        "LeftPinned=3\n"
        "[DialogLocations]\nOpenScene=a, b\n"
        "[RecentFiles]\nsize=2000000000\n1\\Filename=/no/such/file\n"
        "[Preferences]\nliveLinkPort=twenty\niconSize=12.5\nselectionOutlining=maybe\n"
        "camTransitionTime=nan\nmouseSensitivity=inf\nsnapshotResDefault=@Size(-5 3)\n"
        "selectionColor=notacolor\nuntestedDriverWarned=a, b\nlastVersionCheckTime=99999999999999999999\n"
        "dropBehavior=\nselectionOpacity=40\n");
  }
  // A second window with an empty data folder shows what size and place a window takes without a
  // file, so the test needs no fixed numbers for them.
  QTemporaryDir emptyDir;
  auto plain = newWindow();
  plain->appDataFolder = emptyDir.path();
  plain->postInit();
  window->postInit();
  EXPECT_EQ(window->size(), plain->size());
  EXPECT_EQ(window->pos(), plain->pos());
  EXPECT_FALSE(window->isMaximized());
  // "3" is no bool, so the bar is not toggled and stays pinned.
  EXPECT_TRUE(window->leftSideBar->autoHider->pinned);
  EXPECT_EQ(window->dialogLocations.openScene, QString());
  // The claimed size of two billion entries must not be believed, and the one file that is named
  // does not exist.
  EXPECT_TRUE(window->recentFiles.entries.isEmpty());
  for (const char* name : {"liveLinkPort", "iconSize", "selectionOutlining", "camTransitionTime", "mouseSensitivity",
                           "snapshotResDefault", "selectionColor", "untestedDriverWarned", "lastVersionCheckTime",
                           "dropBehavior"})
    EXPECT_EQ(props.property(name), defaults.property(name)) << name;
  EXPECT_EQ(props.selectionOpacity(), 40);  // a good value beside them is taken
}

TEST_F(WindowIniTest, AWindowThatNeverReadTheFileLeavesItAlone) {
  {
    // The scope ends the settings object, which writes the value to disk before the window goes.
    QSettings settings(window->iniSettingsPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Preferences/liveLinkPort"), 20800);
  }
  // postInit() was not called, so the window has not loaded the file and its destructor must not
  // save over it.
  window.reset();
  QSettings settings(dataDir.filePath(QStringLiteral("prosket.ini")), QSettings::IniFormat);
  // 20800 differs from the default of 20701, so a file rewritten with defaults would be noticed.
  EXPECT_EQ(settings.value(QStringLiteral("Preferences/liveLinkPort")).toInt(), 20800);
}

}  // namespace
