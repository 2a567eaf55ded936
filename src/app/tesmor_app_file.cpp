// File commands, images, snapshots, image sequences, the render resolution and live link.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include "app/not_yet_built.h"
#include "settings/app_props.h"

void TesmorApp::onResolutionChange(int, int) {}
bool TesmorApp::isSnapshotRendering() const { return false; }
void TesmorApp::onFileAbortSnapshot() {}
void TesmorApp::onFileAbortSnapshotAndSave() {}
void TesmorApp::onFileReloadScene() {}
void TesmorApp::onStartLiveLinkServer() {
  if (core) core->setLiveLinkPort(uint16_t(appSettings->liveLinkPort()));
}
void TesmorApp::onStopLiveLinkServer() {}
void TesmorApp::onChangeLiveLinkPort() {}
void TesmorApp::onFileOpen(const QString& fileName) {
  if (fileName.isEmpty()) return;
  if (isConfigFile(fileName)) {
    notAvailable("Opening a settings document");
    return;
  }
  pendingScenePath = fileName;
}
bool TesmorApp::onFileSaveConfig() {
  notAvailable("Saving the settings document");
  return false;
}
bool TesmorApp::onFileSaveConfigAs(const QString&) {
  notAvailable("Saving the settings document");
  return false;
}
bool TesmorApp::onFileSaveImage(const QString&) {
  notAvailable("Saving the image");
  return false;
}
bool TesmorApp::onFileSaveImageInDir() {
  notAvailable("Saving the image");
  return false;
}
void TesmorApp::onFileRenderSnapshot(const QString&) { notAvailable("The high-quality snapshot"); }
void TesmorApp::onFileRenderSequence(const QString&, const QString&) { notAvailable("The image sequence"); }
void TesmorApp::onPauseRender(bool pause) { paused = pause; }
