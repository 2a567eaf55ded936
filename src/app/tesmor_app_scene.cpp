// Scene opening, settings documents, the object hierarchy and closing.
#include "app/tesmor_app.h"

#include "app/not_yet_built.h"

void TesmorApp::onSelectParents() {}
bool TesmorApp::onFileOpenConfig(const QString&, bool) {
  notAvailable("Opening a settings document");
  return false;
}
void TesmorApp::onPostLUTOpen(const QString&) { notAvailable("Loading a look-up table"); }
void TesmorApp::onEnvOpen(const QString&) { notAvailable("Loading an environment image"); }
void TesmorApp::onBackgroundOpen(const QString&) { notAvailable("Loading a background image"); }
bool TesmorApp::saveConfig(const QString&) {
  notAvailable("Saving the settings document");
  return false;
}
bool TesmorApp::loadConfig(const QString&) {
  notAvailable("Loading a settings document");
  return false;
}
bool TesmorApp::isSceneFile(const QString& name) {
  return name.endsWith(QLatin1String(".zescene"), Qt::CaseInsensitive);
}
bool TesmorApp::isConfigFile(const QString& name) {
  return name.endsWith(QLatin1String(".prosket"), Qt::CaseInsensitive) ||
         name.endsWith(QLatin1String(".zedx"), Qt::CaseInsensitive);
}
void TesmorApp::closeScene() {}
void TesmorApp::reportLoadStats() {}
