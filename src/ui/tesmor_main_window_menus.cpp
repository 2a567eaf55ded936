// The menu bar: File, Edit, Select, View, Tools, Live Link and Help, and the map from
// hot-key id to the action that stands for that command.
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QUrl>

#include "settings/app_props.h"
#include "ui/app_interface.h"
#include "ui/help_addresses.h"
#include "ui/main_window_bars.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_prefs_dialog.h"
#include "ui/tesmor_scene_stats_dialog.h"

namespace {

// An entry of a menu: its key sequence (none unless given) and, with a hot-key id, its
// place in the map the application's hot keys are attached through.
template <typename Slot>
QAction* addEntry(QMenu* menu, const QString& text, QObject* receiver, Slot slot, int keyId = 0,
                  QMap<int, QAction*>* byKeyId = nullptr, const QKeySequence& keys = QKeySequence()) {
  // The menu owns the action, so callers may ignore the returned pointer.
  QAction* action = menu->addAction(text);
  action->setShortcut(keys);
  QObject::connect(action, &QAction::triggered, receiver, slot);
  // An id of 0 means the command has no entry in the map. Ids must differ between commands, since
  // inserting an id a second time replaces the earlier action.
  if (keyId && byKeyId) byKeyId->insert(keyId, action);
  return action;
}

// The per-user application-data folder the default scene settings live in, named where
// the tips say "%APPDATA%".
QString withDataFolder(QString tip) {
  const QString folder = QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  // The tip is taken by value because replace() edits it in place. A translation must keep the
  // "%APPDATA%" text unchanged, or no folder is filled in.
  return tip.replace(QStringLiteral("%APPDATA%"), folder);
}

}  // namespace

// The menu bar and appProps must exist before this runs, since both are used right away. The
// dialogs and the application interface are reached only inside the handlers, when an entry is
// chosen.
void TesmorQMainWindow::buildMenuEntries() {
  MainWindowBars& b = *bars;
  QMap<int, QAction*>* byKey = &b.actionsByKeyId;

  b.fileMenu = b.menuBar->addMenu(tr("&File"));
  QMenu* file = b.fileMenu;
  // The 0 and nullptr only fill the places before the key sequence. The standard key names resolve
  // to the platform's own shortcuts.
  addEntry(file, tr("&Open Scene..."), this, [this] { openSceneDialog(); }, 0, nullptr,
           QKeySequence(QKeySequence::Open));
  addEntry(file, tr("Open Scene as Config Only..."), this, [this] { openSettingsFileDialog(); });
  addEntry(file, tr("&Reload Scene"), this, [this] { app->onFileReloadScene(); });
  file->addSeparator();
  b.recentFilesMenu = file->addMenu(QStringLiteral("R&ecent Files"));
  b.recentFilesMenu->setToolTipsVisible(true);
  // The list is filled each time the submenu is about to open, so it needs no update when the list
  // of recent files changes.
  connect(b.recentFilesMenu, &QMenu::aboutToShow, this, [this] { fillRecentMenu(); });
  file->addSeparator();
  addEntry(file, tr("Ad&vanced Scene Settings..."), this, [this] {
    // Values are loaded before showing, so the dialog opens with current settings and not those
    // from its last use.
    advSettingsDialog->fillValues();
    advSettingsDialog->show();
    emit dialogAdvancedActivated();
  });
  addEntry(file, tr("Scene S&tats..."), this, [this] { sceneStatsDialog->show(); });
  file->addSeparator();
  addEntry(file, tr("&Save Scene"), this, [this] { saveScene(); }, 0, nullptr, QKeySequence(QKeySequence::Save));
  addEntry(file, tr("Save Scene &As..."), this, [this] { saveSceneAs(); });
  // The platform's "Save As" keys belong to this entry, and "Save Scene As" above has none. Giving
  // both the same keys would make the shortcut ambiguous, and neither would be triggered by it.
  addEntry(file, tr("Save &Image..."), this, [this] { saveImage(); }, 0, nullptr,
           QKeySequence(QKeySequence::SaveAs));
  addEntry(file, tr("Save Image in Scene &Folder"), this, [this] { saveImageInSceneFolder(); });
  file->addSeparator();
  // Through the close prompt: the program ends once the window has closed.
  b.quitAction = addEntry(file, tr("&Quit"), this, [this] { close(); }, 0, nullptr, QKeySequence(QKeySequence::Quit));

  b.editMenu = b.menuBar->addMenu(tr("&Edit"));
  QMenu* edit = b.editMenu;
  // Qt menus don't show tool tips unless asked to; the two default-settings entries below rely on
  // this.
  edit->setToolTipsVisible(true);
  // The argument selects the history: false for scene edits, true for the camera. These four
  // entries start disabled, and the only record of them kept here is in the map, under ids 26 to
  // 29.
  addEntry(edit, tr("&Undo"), this, [this] { app->onEditUndo(false); }, 26, byKey)->setEnabled(false);
  addEntry(edit, tr("&Redo"), this, [this] { app->onEditRedo(false); }, 27, byKey)->setEnabled(false);
  edit->addSeparator();
  addEntry(edit, tr("Undo Camera"), this, [this] { app->onEditUndo(true); }, 28, byKey)->setEnabled(false);
  addEntry(edit, tr("Redo Camera"), this, [this] { app->onEditRedo(true); }, 29, byKey)->setEnabled(false);
  edit->addSeparator();
  addEntry(edit, tr("&Preferences..."), this, [this] {
    prefsDialog->show();
    emit dialogOptionsActivated();
  });
  edit->addSeparator();
  addEntry(edit, tr("Save Scene Settings as Default"), this, [this] { saveDefaultSettings(); })
      ->setToolTip(withDataFolder(
          tr("The default scene settings are stored in %APPDATA%\nand loaded before opening a scene.\nThe scene "
             "may then overwrite some of them if it\ncomes with its own prosket file")));
  addEntry(edit, tr("Reset Default Scene Settings"), this, [this] { resetDefaultSettings(); })
      ->setToolTip(withDataFolder(
          tr("This will restore the default settings file in %APPDATA%\nto the original file that Prosket "
             "installs.")));

  b.selectMenu = b.menuBar->addMenu(tr("&Select"));
  addEntry(b.selectMenu, tr("Select &Parent"), this, [this] { app->onSelectParents(); }, 17, byKey);

  b.viewMenu = b.menuBar->addMenu(tr("&View"));
  addEntry(b.viewMenu, tr("&Fullscreen"), this, [this] { toggleFullscreen(); }, 9, byKey);
  addEntry(b.viewMenu, tr("Flip &Up Axis Y<->Z"), this, [this] { app->onFlipUpAxis(); }, 10, byKey);
  addEntry(b.viewMenu, tr("Frame &Selected/Scene"), this, [this] { app->onFrameView(); }, 15, byKey);

  // Free actions of the window: the first three also stand in the animation bar.
  b.snapshotAction = new QAction(QIcon(QStringLiteral(":/res/icons/offline_render_snapshots.svg")),
                                 tr("Render High Quality &Snapshot..."), this);
  // The same dialog serves both render commands: false opens it for a snapshot, true for a
  // sequence.
  connect(b.snapshotAction, &QAction::triggered, this, [this] { openSnapshotDialog(false); });
  b.sequenceAction =
      new QAction(QIcon(QStringLiteral(":/res/icons/render.svg")), tr("Render High Quality Se&quence..."), this);
  b.sequenceAction->setEnabled(false);
  connect(b.sequenceAction, &QAction::triggered, this, [this] { openSnapshotDialog(true); });
  b.recordCameraAction =
      new QAction(QIcon(QStringLiteral(":/res/icons/record.svg")), tr("&Record Camera Movement"), this);
  // The check mark follows the recording state. The triggered signal is not sent by setChecked(),
  // so code can correct the mark without starting or stopping a recording.
  b.recordCameraAction->setCheckable(true);
  connect(b.recordCameraAction, &QAction::triggered, this, &TesmorQMainWindow::onRecord_internal);
  // Actions made without addEntry() have to be put into the hot-key map by hand, here and for id
  // 19 below.
  b.actionsByKeyId.insert(18, b.recordCameraAction);
  b.quickRecordAction = new QAction(tr("Quick Record Viewport"), this);
  b.quickRecordAction->setCheckable(true);
  connect(b.quickRecordAction, &QAction::triggered, this, &TesmorQMainWindow::onQuickRecordVideo);
  b.actionsByKeyId.insert(19, b.quickRecordAction);
  b.recordToFileAction = new QAction(tr("Record Viewport to Video File..."), this);
  connect(b.recordToFileAction, &QAction::triggered, this, [this] { recordViewportToFile(); });
  b.toolsMenu = b.menuBar->addMenu(tr("&Tools"));
  // Adding an existing action doesn't hand it to the menu: the window stays its owner, and
  // enabling or checking it shows wherever it is placed.
  b.toolsMenu->addAction(b.snapshotAction);
  b.toolsMenu->addAction(b.sequenceAction);
  b.toolsMenu->addSeparator();
  b.toolsMenu->addAction(b.recordCameraAction);
  b.toolsMenu->addSeparator();
  b.toolsMenu->addAction(b.quickRecordAction);
  b.toolsMenu->addAction(b.recordToFileAction);

  b.liveLinkMenu = b.menuBar->addMenu(tr("&Live Link"));
  QMenu* link = b.liveLinkMenu;
  b.startLiveLinkAction = addEntry(link, tr("&Start Server"), this, [this] { app->onStartLiveLinkServer(); });
  b.stopLiveLinkAction = addEntry(link, tr("S&top Server"), this, [this] { app->onStopLiveLinkServer(); });
  // Start with the server stopped: Start can be chosen, Stop can't, in agreement with the status
  // text below.
  b.stopLiveLinkAction->setEnabled(false);
  b.changePortAction = addEntry(link, tr("&Change Port..."), this, [this] { app->onChangeLiveLinkPort(); });
  b.liveLinkOnStartAction = link->addAction(tr("St&art Server on Application Start"));
  b.liveLinkOnStartAction->setCheckable(true);
  // Set before the connections are made, so the initial state isn't written back to the settings.
  b.liveLinkOnStartAction->setChecked(appProps->startLiveLinkServerWithApp());
  connect(b.liveLinkOnStartAction, &QAction::toggled, appProps, &AppProps::setStartLiveLinkServerWithApp);
  // Together with the line above this keeps setting and entry equal in both directions. A click
  // sends toggled(true) to the setting, whose change signal calls setChecked(true); the entry
  // already has that state, sends nothing more, and the loop ends.
  connect(appProps, &AppProps::startLiveLinkServerWithAppChanged, b.liveLinkOnStartAction, &QAction::setChecked);
  link->addSeparator();
  b.liveLinkStatusAction = link->addAction(tr("Status: server not running"));
  // Disabled because the entry only displays text and has no command behind it.
  b.liveLinkStatusAction->setEnabled(false);

  b.helpMenu = b.menuBar->addMenu(tr("&Help"));
  QMenu* help = b.helpMenu;
  // Returns a handler that keeps the pointer, not a copy of the text, so the address passed in
  // must live as long as the menu. Constants do.
  const auto openPage = [](const char* address) {
    return [address] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(address))); };
  };
  // The local variable "help" doesn't hide the namespace here, because a name before "::" is
  // looked up only among namespaces and types.
  addEntry(help, tr("Documentation Homepage"), this, openPage(help::kDocumentationHome));
  addEntry(help, tr("\"Getting Started\" Tutorials"), this, openPage(help::kGettingStarted));
  addEntry(help, tr("Support Forums"), this, openPage(help::kSupportForums));
  help->addSeparator();
  addEntry(help, tr("Mouse and Key &Shortcuts..."), this, [this] { showShortcutsWindow(); });
  help->addSeparator();
  addEntry(help, tr("Open Debug &Log..."), this, [this] { showDebugLogWindow(); });
  help->addSeparator();
  addEntry(help, tr("Check for &Updates"), this, [this] {
    // Set before the signal, because directly connected slots run inside the emit and would
    // otherwise read the old value.
    updateCheckAsked = true;
    emit updateCheckRequested();
  });
  addEntry(help, tr("&About..."), this, [this] { showAboutBox(); });
}
