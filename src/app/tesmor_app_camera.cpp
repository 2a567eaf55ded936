// Camera slots, the viewport navigator, camera moves and animation playback.
#include "app/tesmor_app.h"

void TesmorApp::navigateWheel(Qt::KeyboardModifiers, QWheelEvent*) {}
void TesmorApp::onCamLoad(CameraConfig*, bool) {}
void TesmorApp::onCamOverwrite(CameraConfig*) {}
void TesmorApp::onCamDelete(CameraConfig*) {}
void TesmorApp::onCamRename(CameraConfig*, const QString&) {}
CameraAnimation* TesmorApp::newCameraAnimation(CameraConfig*) { return nullptr; }
CameraTransitionAnimation* TesmorApp::newCameraTransition(CameraAnimation*, CameraAnimation*) { return nullptr; }
NullAnimation* TesmorApp::newPauseAnimation() { return nullptr; }
void TesmorApp::onCamMovePosition(int from, int to) {
  if (from >= 0 && from < cameras.size() && to >= 0 && to < cameras.size()) cameras.move(from, to);
}
void TesmorApp::onFlipUpAxis() {}
void TesmorApp::onFrameView() {}
void TesmorApp::onFirstPerson(bool) {}
void TesmorApp::onToggleAnimation(bool) {}
void TesmorApp::setNavigatorPivotMode(int) {}
void TesmorApp::setNavigatorMouseFactor(float) {}
void TesmorApp::newCameraSlot(const QString&) {}
void TesmorApp::onRecordWalkthrough(bool) {}
void TesmorApp::endWalkthroughRecording() {}
void TesmorApp::onCamNew(CameraConfig* camera, bool) {
  if (camera && !cameras.contains(camera)) cameras.append(camera);
}
void TesmorApp::setViewCamera(const float*, float, double) {}
