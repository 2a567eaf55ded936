// Viewport capture: video, audio and the encoder.
#include "app/tesmor_app.h"

#include "app/audio_capture.h"
#include "app/not_yet_built.h"

void TesmorApp::startEncoding(bool, const QString&, bool) { notAvailable("Viewport capture"); }
void TesmorApp::endEncoding() {}
bool TesmorApp::audioCaptureAvailable() {
  return AudioCapture::probe();
}
