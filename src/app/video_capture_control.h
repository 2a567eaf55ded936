// The application's record slots: startEncoding chooses the file name (generated
// beside the scene on request), checks that it can be written, picks frame rate,
// resolution, preset and audio, starts the recorder and sets up the pacing that the
// frame step reads through videoFramesDue; endEncoding stops a running capture.
#pragma once

#include <QDateTime>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>

class AppProps;
class QWidget;
class SceneProps;
class UiPrompts;
class VideoRecorder;

class VideoCaptureControl {
 public:
  // What the application supplies. The clock and the stopwatch are injected so that
  // names and pacing can be tested.
  struct Hooks {
    std::function<bool()> sequenceRunning;  // an image sequence is being rendered
    std::function<QSize()> renderSize;      // the application's render resolution
    std::function<void()> switchRecordActionOff;  // the window's setVideoCapture(true)
    std::function<QDateTime()> now;               // default: the local time
    std::function<int64_t()> stopwatchMicros;     // default: a steady clock
  };

  VideoCaptureControl(AppProps& app, SceneProps& scene, UiPrompts& prompts, QWidget* dialogParent,
                      VideoRecorder& recorder, Hooks hooks);

  void startEncoding(bool useEngineResolution, const QString& fileName, bool generateFilename);
  void endEncoding();

  // For the frame step while a capture runs outside a sequence: the video frame
  // intervals that have passed since the last call (the frames to submit), 0 while
  // nothing is captured.
  int videoFramesDue();

  // "<scene without .zescene, or the application name>_yy-MM-dd_HH-mm-ss-zzz.mp4".
  QString generatedFileName() const;

  int64_t nextVideoFrameTime() const { return nextVideoFrameTime_; }
  int videoLag() const { return videoLag_; }
  int videoFrameInterval() const { return videoFrameInterval_; }

 private:
  int frameRateThousandths(bool sequence) const;

  AppProps& app_;
  SceneProps& scene_;
  UiPrompts& prompts_;
  QWidget* dialogParent_;
  VideoRecorder& recorder_;
  Hooks hooks_;
  int64_t stopwatchStart_ = 0;
  int64_t nextVideoFrameTime_ = 0;
  int videoLag_ = 0;
  int videoFrameInterval_ = 33333;
};
