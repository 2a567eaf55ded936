// Viewport capture: the record slots, the frame step's video frames and the encoder's
// failures, over the presentation object's capture.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "app/tesmor_app.h"

#include <QSize>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/audio_capture.h"
#include "app/video_capture.h"
#include "app/video_capture_control.h"
#include "ui/main_window_interface.h"
#include "ui/ui_prompts.h"

// Ties the application's recording commands to the capture of the current presentation object. The
// control is built on first use and rebuilt when renderer points to another object; starting and
// frame counting go through this getter, while endEncoding accepts only a control already bound to
// the current renderer. Without a renderer or prompts the getter returns null, so a start does
// nothing and no video frames are counted. An encoder failure is shown only for a frame that
// counts at least one video frame.
VideoCaptureControl* TesmorApp::videoCaptureControl() {
  if (!renderer || !environment.prompts) return nullptr;
  // A new presentation object brings a new capture: the slots follow it.
  if (!videoControl || videoControlRenderer != renderer.get()) {
    VideoCaptureControl::Hooks hooks;
    hooks.sequenceRunning = [this] { return isSequenceCapturing(); };
    hooks.renderSize = [this] { return QSize(renderWidth, renderHeight); };
    hooks.switchRecordActionOff = [this] {
      // What the window's setVideoCapture(true) does: the action unchecked, its stop run.
      if (!mainWindow) return;
      mainWindow->window().setRecordVideoChecked(false);
      mainWindow->window().onStopVideo();
    };
    videoControl = std::make_unique<VideoCaptureControl>(*appSettings, *sceneSettings, *environment.prompts,
                                                         mainWindow ? mainWindow->widget() : nullptr,
                                                         renderer->videoCapture(), std::move(hooks));
    videoControlRenderer = renderer.get();
  }
  return videoControl.get();
}

void TesmorApp::startEncoding(bool useEngineResolution, const QString& fileName, bool generateName) {
  if (VideoCaptureControl* control = videoCaptureControl())
    control->startEncoding(useEngineResolution, fileName, generateName);
}

void TesmorApp::endEncoding() {
  // Checks the existing binding instead of calling videoCaptureControl(), so that ending a capture
  // does not build a new control just to stop it.
  if (!renderer || renderer.get() != videoControlRenderer || !videoControl) return;
  videoControl->endEncoding();
}

bool TesmorApp::audioCaptureAvailable() { return AudioCapture::probe(); }

int TesmorApp::videoFramesToEncode() {
  if (!renderer || !renderer->recordingActive()) return 0;
  // A sequence is paced by samples, not by the clock: with 64 samples per image, 63 passes give 0
  // and the last gives 1, so each finished image enters the video once.
  if (isSequenceCapturing()) return isLastSequenceSample() ? 1 : 0;
  VideoCaptureControl* control = videoCaptureControl();
  return control ? control->videoFramesDue() : 0;
}

void TesmorApp::reportVideoEncoderError(int videoFrames) {
  if (videoFrames < 1 || !renderer || renderer->encoderErrorText().empty() || !environment.prompts) return;
  environment.prompts->critical(mainWindow ? mainWindow->widget() : nullptr, tr("Video Encoding Error"),
                                QString::fromStdString(renderer->encoderErrorText()));
  // The abort discards the image and also ends the recording if it is still active.
  if (isSnapshotRendering() || isSequenceCapturing()) onFileAbortSnapshot();
}
