// The scene and settings file dialogs, the image saves and the default settings file.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "settings/builtin_defaults.h"
#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/recent_file_list.h"
#include "ui/tesmor_main_window.h"
#include "ui/ui_prompts.h"

namespace {

// Runs the window's commands for opening and saving files: a prompt yields a path, the application
// does the reading or writing, and the window then updates its remembered folder, recent list,
// modified flag or status line. An empty path means the dialog was cancelled, and the command ends
// there with nothing changed. The default settings live in one file under the application data
// folder, which is replaced only after a Yes.
constexpr int kStatusTimeout = 10000;

// Works on the path alone, so it also answers for a file that does not exist: "/out/a.prosket"
// gives "/out".
QString absoluteFolderOf(const QString& path) {
  return QFileInfo(path).absolutePath();
}

// Empty for a file that is not there (Qt 5 answers "." then).
QString canonicalFolderOf(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.canonicalPath() : QString();
}

// A Yes/No question; anything but Yes (No, or the box closed) says no.
bool answeredYes(UiPrompts* prompts, QWidget* parent, const QString& title, const QString& text) {
  return prompts->question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

// Empty both when no scene is set and when its file is gone. The save commands use that as the
// sign that there is no folder to save beside, and ask for a path instead.
QString TesmorQMainWindow::sceneFolder() const {
  const QString scene = sceneProps->filenameScene();
  return scene.isEmpty() ? QString() : canonicalFolderOf(scene);
}

QString TesmorQMainWindow::dialogStartFolder(const QString& remembered) const {
  return remembered.isEmpty() ? sceneFolder() : remembered;
}

void TesmorQMainWindow::openSceneDialog() {
  const QString fileName = prompts->openFileName(this, tr("Open scene file"), dialogStartFolder(dialogLocations.openScene),
                                                 tr("Scenes (*.zescene *.prosket)"));
  if (fileName.isEmpty()) return;
  app->onFileOpen(fileName);
  // Canonical, so links and ".." are resolved. If the file does not exist the result is empty, and
  // the next dialog falls back to the scene's folder.
  dialogLocations.openScene = canonicalFolderOf(fileName);
}

// The look-up table, environment and background dialogs: a chosen file goes to the
// application, its folder is remembered and it heads the dialog's recent list.
void TesmorQMainWindow::openImageFileDialog(const QString& title, const QString& filter, QString& folder,
                                            RecentFileList& recent, void (AppInterface::*open)(const QString&)) {
  const QString fileName = prompts->openFileName(this, title, dialogStartFolder(folder), filter);
  if (fileName.isEmpty()) return;
  (app->*open)(fileName);
  folder = canonicalFolderOf(fileName);
  recent.add(fileName);
}

void TesmorQMainWindow::openLutDialog() {
  openImageFileDialog(tr("Open LUT file"), tr("Look up tables (*.cube *.3dl *.look)"), dialogLocations.openLUT,
                      recentLUTs, &AppInterface::onPostLUTOpen);
}

void TesmorQMainWindow::openEnvironmentDialog() {
  openImageFileDialog(tr("Open environment image"), tr("Images (*.exr *.hdr *.png *.jpg *.jpeg);;HDR Images (*.exr *.hdr)"),
                      dialogLocations.openEnv, recentEnvs, &AppInterface::onEnvOpen);
}

void TesmorQMainWindow::openBackgroundDialog() {
  openImageFileDialog(tr("Open background image"),
                      tr("Images (*.exr *.hdr *.png *.jpg *.jpeg);;HDR Images (*.exr *.hdr)"),
                      dialogLocations.openBackground, recentBackgrounds, &AppInterface::onBackgroundOpen);
}

void TesmorQMainWindow::openSettingsFileDialog() {
  const QString fileName = prompts->openFileName(this, tr("Open Prosket file"),
                                                 dialogStartFolder(dialogLocations.saveConfig),
                                                 tr("Prosket file (*.prosket)"));
  if (fileName.isEmpty()) return;
  app->onFileOpenConfig(fileName, false);
  // Shared with saveSceneAs, so a later save dialog starts where the settings were last opened.
  dialogLocations.saveConfig = canonicalFolderOf(fileName);
}

bool TesmorQMainWindow::saveSceneAs() {
  const QString fileName = prompts->saveFileName(this, tr("Save Prosket file"),
                                                 dialogStartFolder(dialogLocations.saveConfig),
                                                 tr("Prosket file (*.prosket)"));
  if (fileName.isEmpty()) return false;
  const bool saved = app->onFileSaveConfigAs(fileName);
  showStatusMessage(saved ? tr("Config saved") : tr("ERROR: Failed to save Prosket file"), kStatusTimeout);
  // Remembered even when the save failed. The file may not exist then, and canonicalFolderOf would
  // answer with an empty string and lose the folder.
  dialogLocations.saveConfig = absoluteFolderOf(fileName);
  // After a failed save the scene still counts as modified.
  if (saved) setSceneModified(false);
  return saved;
}

bool TesmorQMainWindow::saveScene() {
  // Without a scene file on disk there is no place to save beside, so the user picks one.
  if (sceneFolder().isEmpty()) return saveSceneAs();
  const bool saved = app->onFileSaveConfig();
  showStatusMessage(saved ? tr("Prosket file saved") : tr("ERROR: Failed to save Prosket file"), kStatusTimeout);
  if (saved) setSceneModified(false);
  return saved;
}

void TesmorQMainWindow::saveImage() {
  saveChosenImage();
}

bool TesmorQMainWindow::saveChosenImage() {
  const QString fileName = saveImageDialog();
  if (fileName.isEmpty()) return false;
  const bool saved = app->onFileSaveImage(fileName);
  // Success fades after the timeout, but a failure is shown with 0, which keeps it until another
  // message replaces it or the line is cleared.
  if (saved)
    showStatusMessage(tr("Saved ") + fileName, kStatusTimeout);
  else
    showStatusMessage(tr("ERROR: Failed to save image ") + fileName, 0);
  return saved;
}

bool TesmorQMainWindow::saveImageInSceneFolder() {
  // The fallback asks for a path and reports with the messages of saveChosenImage.
  if (sceneFolder().isEmpty()) return saveChosenImage();
  const bool saved = app->onFileSaveImageInDir();
  if (saved)
    showStatusMessage(tr("Image saved in scene folder"), kStatusTimeout);
  else
    showStatusMessage(tr("ERROR: Failed to save image in scene folder"), 0);
  return saved;
}

QString TesmorQMainWindow::defaultSettingsPath() const {
  return appDataFolder + QStringLiteral("/defaults.prosket");
}

void TesmorQMainWindow::saveDefaultSettings() {
  if (!answeredYes(prompts, this, tr("Confirm Settings Overwrite"),
                   tr("Overwrite default scene settings file with current settings?")))
    return;
  const QString path = defaultSettingsPath();
  // If the file exists its folder does too, so the folder is created only for a first save.
  if (!QFileInfo::exists(path)) QDir().mkpath(appDataFolder);
  if (app->saveConfig(path)) {
    fillCameraPanelValues();
  } else {
    prompts->warning(this, tr("Error"), tr("Failed to write settings"));
  }
}

// Replaces the default file with the built-in document and then loads it. The log names the step
// that failed, while the user sees one warning for either failure.
void TesmorQMainWindow::resetDefaultSettings() {
  if (!answeredYes(prompts, this, tr("Confirm Settings Reset"),
                   tr("Overwrite default scene settings file with application defaults?")))
    return;
  const QString path = defaultSettingsPath();
  // With the old file gone, the write below creates a new one instead of opening one whose
  // permissions might forbid it.
  if (QFileInfo::exists(path)) QFile::remove(path);
  QDir().mkpath(appDataFolder);
  // Written from the resource's bytes, not copied: a copy out of Qt's resources is
  // read-only, and saving over it as the default would then fail.
  const QByteArray document = settings::builtinDefaultsDocument();
  QFile copy(path);
  // The checks run in order: an empty document fails before the file is opened, a short write
  // counts as a failure, and the flush brings out errors that buffering would otherwise hide.
  const bool copied = !document.isEmpty() && copy.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                      copy.write(document) == document.size() && copy.flush();
  // Closed before the path is handed to loadConfig, so this object no longer holds the file open.
  copy.close();
  bool loaded = false;
  if (!copied) {
    app->log(QStringLiteral("Error: Failed to restore default config file."));
  } else if (!app->loadConfig(path)) {
    app->log(QStringLiteral("Error: Restored default config file, but failed to load it."));
  } else {
    loaded = true;
    fillCameraPanelValues();
    app->log(QStringLiteral("Original default settings successfully restored."));
  }
  if (!loaded) prompts->warning(this, tr("Error"), tr("Failed to reset settings"));
}
