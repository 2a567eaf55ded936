// The scene and settings file dialogs, the default settings file and the scene panel's
// file choice menus, as the window runs them.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "settings/builtin_defaults.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_menu_with_hover.h"
#include "ui/recent_file_list.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// Drives the window's file commands and choice menus with scripted prompts and a fake application
// that records its calls as text. A test queues the answers a user would give, runs a command or
// works a menu, then compares the recorded calls, the prompts asked, the status line, the
// remembered folders and the recent lists. Answers must be queued before the command that asks for
// them. The menu tests also need the window on screen and the event loop run, because part of a
// menu's closing work is queued.
QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns nothing because ASSERT_TRUE can only be used in a void function. A failed open ends this
// helper, not the test that called it.
void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

using FileDialogsTest = MainWindowFixture;

// Runs every dialog in the table through four situations and cancels each time, so the start
// folder, caption and filter are checked without a file being opened or saved.
TEST_F(FileDialogsTest, DialogsStartInTheRememberedFolderElseTheScenesElseNone) {
  const QString scene = touch(QStringLiteral("scenes/room.zescene"));
  // Canonical like the window's own answer; the two could differ as text if the temporary folder
  // were reached through a link.
  const QString sceneFolder = QFileInfo(scene).canonicalPath();
  const struct {
    const char* name;
    // A pointer to the member lets one loop set and read the right folder for each dialog. Opening
    // and saving settings name the same member, since they share one folder.
    QString TesmorQMainWindow::DialogLocations::*location;
    std::function<void(TesmorQMainWindow&)> run;
    const char* caption;
    const char* filter;
  } dialogs[] = {
      {"open scene", &TesmorQMainWindow::DialogLocations::openScene, [](auto& w) { w.openSceneDialog(); },
       "Open scene file", "Scenes (*.zescene *.prosket)"},
      {"open settings", &TesmorQMainWindow::DialogLocations::saveConfig, [](auto& w) { w.openSettingsFileDialog(); },
       "Open Prosket file", "Prosket file (*.prosket)"},
      {"save settings", &TesmorQMainWindow::DialogLocations::saveConfig, [](auto& w) { w.saveSceneAs(); },
       "Save Prosket file", "Prosket file (*.prosket)"},
      {"save image", &TesmorQMainWindow::DialogLocations::saveImage, [](auto& w) { w.saveImage(); }, "Save Image",
       "PNG (*.png)"},
      {"save video", &TesmorQMainWindow::DialogLocations::saveVideo, [](auto& w) { w.saveVideoDialog(6); },
       "Save Video", "MP4 (*.mp4);;Matroska (*.mkv)"},
      {"look-up table", &TesmorQMainWindow::DialogLocations::openLUT, [](auto& w) { w.openLutDialog(); },
       "Open LUT file", "Look up tables (*.cube *.3dl *.look)"},
      {"environment", &TesmorQMainWindow::DialogLocations::openEnv, [](auto& w) { w.openEnvironmentDialog(); },
       "Open environment image", "Images (*.exr *.hdr *.png *.jpg *.jpeg);;HDR Images (*.exr *.hdr)"},
      {"background", &TesmorQMainWindow::DialogLocations::openBackground,
       [](auto& w) { w.openBackgroundDialog(); }, "Open background image",
       "Images (*.exr *.hdr *.png *.jpg *.jpeg);;HDR Images (*.exr *.hdr)"},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.name);
    // In order: a remembered folder wins over the scene's, the scene's is used when none is
    // remembered, no scene gives an empty folder, and so does a scene whose file does not exist.
    for (const auto& [remembered, sceneFile, expected] :
         {std::tuple{QStringLiteral("/kept"), scene, QStringLiteral("/kept")},
          std::tuple{QString(), scene, sceneFolder}, std::tuple{QString(), QString(), QString()},
          std::tuple{QString(), filesDir.filePath(QStringLiteral("gone.zescene")), QString()}}) {
      window->dialogLocations.*d.location = remembered;
      app.scene.setFilenameScene(sceneFile);
      prompts.asked.clear();
      // An empty file name is what a cancelled dialog returns.
      prompts.answerFile(QString());
      d.run(*window);
      ASSERT_EQ(prompts.asked.size(), 1u);
      EXPECT_EQ(prompts.asked[0].folder, expected);
      EXPECT_EQ(prompts.asked[0].title, d.caption);
      EXPECT_EQ(prompts.asked[0].filter, d.filter);
      EXPECT_EQ(window->dialogLocations.*d.location, remembered);  // a cancel remembers nothing
    }
  }
  // Checked once after all the cancelled dialogs: none may have reached the application or left a
  // status message.
  EXPECT_TRUE(app.calls.isEmpty()) << app.calls.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(statusText(), QString());
}

// The panels' three load buttons: a chosen image goes to the application, its folder is
// remembered and it heads its recent list.
TEST_F(FileDialogsTest, ThePanelsLoadButtonsOpenTheirImage) {
  wire();
  const struct {
    QAbstractButton* button;
    const char* file;
    const char* call;
    QString TesmorQMainWindow::DialogLocations::*location;
    RecentFileList* recent;
  } buttons[] = {
      {window->panel->post.loadLutButton, "looks/warm.cube", "onPostLUTOpen",
       &TesmorQMainWindow::DialogLocations::openLUT, &window->recentLUTs},
      {lights().loadEnvButton, "skies/noon.hdr", "onEnvOpen", &TesmorQMainWindow::DialogLocations::openEnv,
       &window->recentEnvs},
      {lights().loadBackgroundButton, "plates/street.jpg", "onBackgroundOpen",
       &TesmorQMainWindow::DialogLocations::openBackground, &window->recentBackgrounds},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.call);
    const QString file = touch(QString::fromLatin1(b.file));
    // With an older entry already in the list, finding the chosen file at position 0 shows that it
    // was put in front and not appended.
    b.recent->add(touch(QStringLiteral("older/kept.file")));
    app.calls.clear();
    prompts.answerFile(file);
    b.button->click();
    // Compared as a whole list, so a second call or a call for another kind of image would fail
    // too.
    EXPECT_EQ(app.calls, QStringList{QStringLiteral("%1(\"%2\")").arg(b.call, file)});
    EXPECT_EQ(window->dialogLocations.*b.location, QFileInfo(file).canonicalPath());
    EXPECT_EQ(b.recent->entries.value(0), file);
  }
}

TEST_F(FileDialogsTest, OpeningHandsTheFileOnAndRemembersItsFolder) {
  touch(QStringLiteral("scenes/room.zescene"));
  // The path takes a detour through "..". The application must get it exactly as chosen, while the
  // remembered folder must come out resolved.
  const QString scene = filesDir.filePath(QStringLiteral("scenes/../scenes/room.zescene"));
  const QString settings = touch(QStringLiteral("docs/room.prosket"));
  prompts.answerFile(scene);
  window->openSceneDialog();
  prompts.answerFile(settings);
  window->openSettingsFileDialog();
  EXPECT_EQ(app.calls, (QStringList{QStringLiteral("onFileOpen(\"%1\")").arg(scene),
                                    QStringLiteral("onFileOpenConfig(\"%1\", false)").arg(settings)}));
  EXPECT_EQ(window->dialogLocations.openScene, QFileInfo(scene).canonicalPath());
  EXPECT_EQ(window->dialogLocations.saveConfig, QFileInfo(settings).canonicalPath());
}

// Walks through success, failure and cancel for the save commands, with and without a scene on
// disk. A scene decides whether a save goes beside it or asks for a path first.
TEST_F(FileDialogsTest, SavesReportEachOutcomeInTheStatusLine) {
  const QString scene = touch(QStringLiteral("scenes/room.zescene"));
  const struct {
    const char* name;
    bool withScene;
    const char* answer;  // the save dialog's, nullptr: none is asked
    const char* failing;  // the application call that fails, or nullptr
    // The image cases wrap saveImage, which returns nothing, and always answer true; only their
    // status text and timeout tell the outcome.
    std::function<bool(TesmorQMainWindow&)> run;
    bool result;
    const char* status;
    // 0 covers two situations: an image error that stays on the line, and a cancelled dialog that
    // shows no message at all.
    int timeout;
  } cases[] = {
      {"save as", false, "/out/a.prosket", nullptr, [](auto& w) { return w.saveSceneAs(); }, true, "Config saved",
       10000},
      {"save as fails", false, "/out/a.prosket", "onFileSaveConfigAs", [](auto& w) { return w.saveSceneAs(); }, false,
       "ERROR: Failed to save Prosket file", 10000},
      {"save without a scene is save as", false, "/out/b.prosket", nullptr, [](auto& w) { return w.saveScene(); },
       true, "Config saved", 10000},
      {"save without a scene, cancelled", false, "", nullptr, [](auto& w) { return w.saveScene(); }, false, "", 0},
      {"save beside the scene", true, nullptr, nullptr, [](auto& w) { return w.saveScene(); }, true,
       "Prosket file saved", 10000},
      {"save beside the scene fails", true, nullptr, "onFileSaveConfig", [](auto& w) { return w.saveScene(); }, false,
       "ERROR: Failed to save Prosket file", 10000},
      {"image", false, "/out/shot.png", nullptr, [](auto& w) { w.saveImage(); return true; }, true,
       "Saved /out/shot.png", 10000},
      {"image fails", false, "/out/shot.png", "onFileSaveImage", [](auto& w) { w.saveImage(); return true; }, true,
       "ERROR: Failed to save image /out/shot.png", 0},
      {"image cancelled", false, "", nullptr, [](auto& w) { w.saveImage(); return true; }, true, "", 0},
      {"image in the scene folder", true, nullptr, nullptr, [](auto& w) { return w.saveImageInSceneFolder(); }, true,
       "Image saved in scene folder", 10000},
      {"image in the scene folder fails", true, nullptr, "onFileSaveImageInDir",
       [](auto& w) { return w.saveImageInSceneFolder(); }, false, "ERROR: Failed to save image in scene folder", 0},
      {"image in the scene folder without a scene", false, "/out/shot.png", nullptr,
       [](auto& w) { return w.saveImageInSceneFolder(); }, true, "Saved /out/shot.png", 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the empty status expected after a cancel cannot be confused with a message
    // left by the case before.
    window->bars->statusBar->clearMessage();
    app.results.clear();
    // Only the named call is made to fail; with no entry in the results the fake's calls succeed,
    // as the other cases expect.
    if (c.failing) app.results.insert(QString::fromLatin1(c.failing), false);
    app.scene.setFilenameScene(c.withScene ? scene : QString());
    window->setSceneModified(true);
    // An empty string is still an answer, namely a cancel. Only a null pointer means that no
    // dialog is expected.
    if (c.answer) prompts.answerFile(QString::fromUtf8(c.answer));
    EXPECT_EQ(c.run(*window), c.result);
    EXPECT_EQ(statusText(), c.status);
    EXPECT_EQ(statusTimeout(), c.timeout);
    // An answer left over would mean that the dialog was never shown.
    EXPECT_EQ(prompts.pendingAnswers(), 0);
  }
}

TEST_F(FileDialogsTest, ASuccessfulSaveClearsTheModifiedFlag) {
  // The failing save comes first and must leave the flag set; the second round succeeds and must
  // clear it.
  for (const bool saves : {false, true}) {
    app.results.insert(QStringLiteral("onFileSaveConfigAs"), saves);
    window->setSceneModified(true);
    prompts.answerFile(QStringLiteral("/out/a.prosket"));
    // No scene is set here, so this goes through saveSceneAs and uses up the queued path.
    window->saveScene();
    EXPECT_EQ(window->isSceneModified(), !saves);
    EXPECT_EQ(window->dialogLocations.saveConfig, "/out");  // remembered after a failure too
  }
}

TEST_F(FileDialogsTest, TheRecentFilesMenuOpensItsEntries) {
  const QString older = touch(QStringLiteral("a/older.zescene"));
  const QString newer = touch(QStringLiteral("b/newer.zescene"));
  window->recentFiles.add(older);
  window->recentFiles.add(newer);
  // Called directly in place of opening the menu, whose aboutToShow signal leads to the same
  // method.
  window->fillRecentMenu();
  const QList<QAction*> entries = window->bars->recentFilesMenu->actions();
  ASSERT_EQ(entries.size(), 2);
  // The file added last is listed first. The text is the bare file name, so the tool tip is where
  // the full path can be read.
  EXPECT_EQ(entries[0]->text(), "newer.zescene");
  EXPECT_EQ(entries[0]->toolTip(), newer);
  EXPECT_TRUE(entries[0]->shortcut().isEmpty());
  // The second entry is triggered, not the first, to show that an entry opens its own file.
  entries[1]->trigger();
  EXPECT_EQ(app.calls, QStringList{QStringLiteral("onFileOpen(\"%1\")").arg(older)});
}

TEST_F(FileDialogsTest, AnsweringNoLeavesTheDefaultSettingsFileUntouched) {
  const QString defaults = window->defaultSettingsPath();
  // Known contents, so that any write or removal by the two commands would show.
  write(defaults, "mine");
  // Both commands have the same signature, so one loop can run them through a member pointer:
  // first the save, then the reset.
  for (const auto run : {&TesmorQMainWindow::saveDefaultSettings, &TesmorQMainWindow::resetDefaultSettings}) {
    prompts.answerButton(QMessageBox::No);
    (window.get()->*run)();
  }
  EXPECT_EQ(contentsOf(defaults), "mine");
  EXPECT_TRUE(app.calls.isEmpty());
  // The prompts of both rounds are kept in order, so index 0 is the question of the save and index
  // 1 that of the reset.
  ASSERT_EQ(prompts.asked.size(), 2u);
  EXPECT_EQ(prompts.asked[0].title, "Confirm Settings Overwrite");
  EXPECT_EQ(prompts.asked[0].text, "Overwrite default scene settings file with current settings?");
  EXPECT_EQ(prompts.asked[1].title, "Confirm Settings Reset");
  EXPECT_EQ(prompts.asked[1].text, "Overwrite default scene settings file with application defaults?");
}

TEST_F(FileDialogsTest, ResetCopiesTheBuiltInDocumentLoadsItAndItCanBeSavedOver) {
  // Several missing levels, so the reset has to create the whole path before it can write the
  // file.
  window->appDataFolder = dataDir.filePath(QStringLiteral("not/yet/made"));
  const QString defaults = window->defaultSettingsPath();
  prompts.answerButton(QMessageBox::Yes);
  window->resetDefaultSettings();
  EXPECT_EQ(contentsOf(defaults), settings::builtinDefaultsDocument());
  EXPECT_EQ(app.calls, (QStringList{QStringLiteral("loadConfig(\"%1\")").arg(defaults),
                                    QStringLiteral("log(Original default settings successfully restored.)")}));
  // A file copied straight out of Qt's resources would be read-only; this one is written from
  // bytes and must stay writable for the save that follows.
  EXPECT_TRUE(QFileInfo(defaults).isWritable());

  app.calls.clear();
  prompts.answerButton(QMessageBox::Yes);
  window->saveDefaultSettings();
  EXPECT_EQ(app.calls, QStringList{QStringLiteral("saveConfig(\"%1\")").arg(defaults)});
  // These are the contents the fake application's saveConfig leaves, which shows that the restored
  // file really could be written over.
  EXPECT_EQ(contentsOf(defaults), "saved\n");
  EXPECT_EQ(prompts.asked.size(), 2u);  // the two questions, no error
}

// Each command asks twice, first the question and then the warning, so two answers are queued per
// run. In the list of prompts the questions are at 0 and 2 and the warnings at 1 and 3.
TEST_F(FileDialogsTest, FailedDefaultSettingsSayWhat) {
  app.results.insert(QStringLiteral("loadConfig"), false);
  prompts.answerButton(QMessageBox::Yes);
  prompts.answerButton(QMessageBox::Ok);
  window->resetDefaultSettings();
  // The file itself was written, so the log must blame the loading and not the restoring.
  EXPECT_EQ(app.calls.last(), "log(Error: Restored default config file, but failed to load it.)");

  app.results.insert(QStringLiteral("saveConfig"), false);
  prompts.answerButton(QMessageBox::Yes);
  prompts.answerButton(QMessageBox::Ok);
  window->saveDefaultSettings();
  ASSERT_EQ(prompts.asked.size(), 4u);
  EXPECT_EQ(prompts.asked[1].call, "warning");
  EXPECT_EQ(prompts.asked[1].title, "Error");
  EXPECT_EQ(prompts.asked[1].text, "Failed to reset settings");
  EXPECT_EQ(prompts.asked[3].text, "Failed to write settings");
}

// The scene panel's menus, popped up and worked as a user does.
class FileChoiceMenusTest : public MainWindowFixture {
 protected:
  // Shows the window, since the menus are popped up over it and worked with real key events.
  // EXPECT is used because the ASSERT macros contain a return that a constructor does not allow.
  FileChoiceMenusTest() {
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    app.calls.clear();  // the viewport's first sizes
    // All three files share one folder: with the current file set as the table in use, the menu
    // offers its neighbours as entries.
    current = touch(QStringLiteral("work/current.cube"));
    first = touch(QStringLiteral("work/a.cube"));
    second = touch(QStringLiteral("work/b.cube"));
  }

  // Looks an entry up by the text it displays. ADD_FAILURE records a missing one, since ASSERT
  // cannot be used in a function that returns a value.
  QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
      if (action->text() == text) return action;
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
  }
  void popUp(QMenu* menu) {
    menu->popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  }
  // Escape, or Return on the active entry; then the event loop runs the closing check.
  void close(QMenu* menu, Qt::Key key) {
    QTest::keyClick(menu, key);
    // The window's check on a closing menu is a queued connection, so it may not have run when the
    // key click returns. Without these rounds a test could look at the calls too early.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
  }

  QString current, first, second;
};

TEST_F(FileChoiceMenusTest, LookUpTablesArePreviewedAndEscapeRestoresTheOneInUse) {
  app.scene.setFilenameLUT(current);
  popUp(window->lutMenu);
  // Resting on an entry loads it at once as a preview, so two hovers give two calls before
  // anything is chosen.
  entry(window->lutMenu, QStringLiteral("a.cube"))->hover();
  entry(window->lutMenu, QStringLiteral("b.cube"))->hover();
  close(window->lutMenu, Qt::Key_Escape);
  // The third call comes from closing without a choice: fillFlag is still unset, so the file in
  // use is loaded again and the preview of b.cube is undone.
  EXPECT_EQ(app.calls, (QStringList{QStringLiteral("onPostLUTOpen(\"%1\")").arg(first),
                                    QStringLiteral("onPostLUTOpen(\"%1\")").arg(second),
                                    QStringLiteral("onPostLUTOpen(\"%1\")").arg(current)}));

  app.calls.clear();
  popUp(window->lutMenu);
  window->lutMenu->setActiveAction(entry(window->lutMenu, QStringLiteral("b.cube")));
  close(window->lutMenu, Qt::Key_Return);
  // Making an entry active may preview it before Return chooses it, so only the last call is
  // pinned down.
  EXPECT_EQ(app.calls.last(), QStringLiteral("onPostLUTOpen(\"%1\")").arg(second));
  // Choosing sets fillFlag before the queued check runs, so the old table must not be loaded over
  // the new one.
  EXPECT_FALSE(app.calls.contains(QStringLiteral("onPostLUTOpen(\"%1\")").arg(current)));
  EXPECT_EQ(window->recentLUTs.entries, QStringList{second});  // found in the folder
}

TEST_F(FileChoiceMenusTest, AFolderChoiceGoesFirstInTheRecentListARecentOneKeepsTheOrder) {
  const QString older = touch(QStringLiteral("old/older.exr"));
  const QString newer = touch(QStringLiteral("new/newer.exr"));
  const QString inFolder = touch(QStringLiteral("work/sky.exr"));
  // Added oldest first, so the list reads newer, older before the menu is opened.
  window->recentEnvs.add(older);
  window->recentEnvs.add(newer);
  app.scene.setFilenameHDRI(touch(QStringLiteral("work/current.exr")));

  popUp(window->envMenu);
  window->envMenu->setActiveAction(entry(window->envMenu, QStringLiteral("sky.exr")));
  close(window->envMenu, Qt::Key_Return);
  // The chosen file was found in the folder of the current image, so it goes in front of both.
  EXPECT_EQ(window->recentEnvs.entries, (QStringList{inFolder, newer, older}));

  popUp(window->envMenu);
  // Recent files appear under their shortened path, not their bare name, so the lookup needs the
  // same shortening.
  window->envMenu->setActiveAction(entry(window->envMenu, shortenPath(older)));
  close(window->envMenu, Qt::Key_Return);
  EXPECT_EQ(window->recentEnvs.entries, (QStringList{inFolder, newer, older}));
  // Two calls in all: this menu has no preview, so making an entry active loads nothing.
  EXPECT_EQ(app.calls, (QStringList{QStringLiteral("onEnvOpen(\"%1\")").arg(inFolder),
                                    QStringLiteral("onEnvOpen(\"%1\")").arg(older)}));
}

TEST_F(FileChoiceMenusTest, ClosingTheEnvironmentMenuHandsTheOldFileBack) {
  const QString inUse = touch(QStringLiteral("work/current.hdr"));
  app.scene.setFilenameHDRI(inUse);
  // Opened by a click on the label and not by popUp, which also covers the connection between the
  // label and its menu.
  uitest::click(window->panel->lights.envFileLabel, QPoint(2, 2));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->envMenu));
  close(window->envMenu, Qt::Key_Escape);
  // Nothing was previewed, yet the file is handed back all the same: the closing check looks only
  // at whether a choice was made.
  EXPECT_EQ(app.calls, QStringList{QStringLiteral("onEnvOpen(\"%1\")").arg(inUse)});
}

}  // namespace

// The three scene-panel menus row by row: what a hovered entry calls, what a chosen folder
// entry calls and adds to its recent list, and what closing without a choice hands back.
TEST_F(FileChoiceMenusTest, EachMenuHoversChoosesAndHidesByItsRow) {
  const struct {
    const char* name;
    TesmorMenuWithHover* menu;
    void (SceneProps::*setCurrent)(QString);
    RecentFileList* recent;
    const char* call;
    const char* extension;
    // Set for the look-up table only, the one menu that is built with a preview callback.
    bool previews;
  } rows[] = {
      {"LUT", window->lutMenu, &SceneProps::setFilenameLUT, &window->recentLUTs, "onPostLUTOpen", "cube", true},
      {"environment", window->envMenu, &SceneProps::setFilenameHDRI, &window->recentEnvs, "onEnvOpen", "exr", false},
      {"background", window->backgroundMenu, &SceneProps::setFilenameBackground, &window->recentBackgrounds,
       "onBackgroundOpen", "png", false},
  };
  for (const auto& row : rows) {
    const QString ext = QString::fromLatin1(row.extension);
    // Each kind of file gets a folder of its own, so a menu offers just the files made for it
    // here.
    const QString inUse = touch("menus/" + ext + "/in-use." + ext);
    const QString pick = touch("menus/" + ext + "/pick." + ext);
    const auto called = [&row](const QString& path) { return QStringLiteral("%1(\"%2\")").arg(row.call, path); };
    (app.scene.*row.setCurrent)(inUse);
    // Cleared once more after the setup, so that the comparison below sees the hover alone.
    app.calls.clear();

    popUp(row.menu);
    entry(row.menu, "pick." + ext)->hover();
    // Without a preview the hover must leave the list empty, not merely lack this one file.
    EXPECT_EQ(app.calls, row.previews ? QStringList{called(pick)} : QStringList()) << row.name;
    close(row.menu, Qt::Key_Escape);
    EXPECT_EQ(app.calls.last(), called(inUse)) << row.name;

    app.calls.clear();
    popUp(row.menu);
    row.menu->setActiveAction(entry(row.menu, "pick." + ext));
    close(row.menu, Qt::Key_Return);
    EXPECT_EQ(app.calls.last(), called(pick)) << row.name;
    EXPECT_FALSE(app.calls.contains(called(inUse))) << row.name;
    // The mark of a choice is still set after the menu has closed; it is what held back the reload
    // of the old file.
    EXPECT_TRUE(row.menu->fillFlag) << row.name;
    // Exactly one entry: the earlier hover and Escape must not have added anything to the list.
    EXPECT_EQ(row.recent->entries, QStringList{pick}) << row.name;
  }
}

TEST_F(FileChoiceMenusTest, ABuiltInLookUpTableLoadsWithoutJoiningTheRecentList) {
  // Creating the file also creates its folder, which then stands in for the built-in one. It lies
  // apart from the current table's folder, so the entry cannot count as found beside that file.
  window->builtInLutFolder = QFileInfo(touch(QStringLiteral("builtin/warm.cube"))).absolutePath();
  app.scene.setFilenameLUT(current);
  popUp(window->lutMenu);
  window->lutMenu->setActiveAction(entry(window->lutMenu, QStringLiteral("warm.cube")));
  close(window->lutMenu, Qt::Key_Return);
  EXPECT_EQ(app.calls.last(),
            QStringLiteral("onPostLUTOpen(\"%1\")").arg(window->builtInLutFolder + QStringLiteral("/warm.cube")));
  // The menu reports such an entry with an origin other than the folder, and only folder files are
  // added to the recent list.
  EXPECT_TRUE(window->recentLUTs.entries.isEmpty());
}
