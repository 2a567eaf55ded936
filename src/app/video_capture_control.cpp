/*
 * Turns a request to record into one recorder call, then tells the frame loop how many video
 * frames to submit. Settings and hooks supply the rate, preset, audio and size. Whether a capture
 * is running is asked of the recorder; no flag is kept here. Each start resets the stopwatch
 * origin, next frame time, lag and interval, and videoFramesDue then advances from them.
 */
#include "app/video_capture_control.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>

#include "app/video_recorder.h"
#include "foundation/log.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "ui/ui_prompts.h"

namespace {

QString trApp(const char* text) { return QCoreApplication::translate("TesmorApp", text); }

int64_t steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

VideoCaptureControl::VideoCaptureControl(AppProps& app, SceneProps& scene, UiPrompts& prompts,
                                         QWidget* dialogParent, VideoRecorder& recorder, Hooks hooks)
    : app_(app), scene_(scene), prompts_(prompts), dialogParent_(dialogParent), recorder_(recorder),
      hooks_(std::move(hooks)) {
  // Both time hooks are called unchecked later, so empty ones get defaults here. The other hooks
  // may stay empty and are tested before use.
  if (!hooks_.now) hooks_.now = &QDateTime::currentDateTime;
  if (!hooks_.stopwatchMicros) hooks_.stopwatchMicros = &steadyMicros;
}

QString VideoCaptureControl::generatedFileName() const {
  QString base = scene_.filenameScene();
  // The suffix is 8 characters long and matches in any letter case; another extension stays in the
  // name.
  if (base.endsWith(QStringLiteral(".zescene"), Qt::CaseInsensitive)) base.chop(8);
  if (base.isEmpty()) base = QCoreApplication::applicationName();
  return base + hooks_.now().toString(QStringLiteral("_yy-MM-dd_HH-mm-ss-zzz")) + QStringLiteral(".mp4");
}

int VideoCaptureControl::frameRateThousandths(bool sequence) const {
  if (sequence) return int(app_.sequenceFPS() * 1000.0f);
  return app_.captureVideoFramerate() * 1000;
}

void VideoCaptureControl::startEncoding(bool useEngineResolution, const QString& fileName,
                                        bool generateFilename) {
  const QString name = generateFilename ? generatedFileName() : fileName;
  {
    QFile probe(name);
    // Opening for writing creates a missing file and empties an existing one. The enclosing block
    // closes the probe before the recorder gets the name.
    if (!probe.open(QIODevice::WriteOnly)) {
      if (hooks_.switchRecordActionOff) hooks_.switchRecordActionOff();
      prompts_.warning(dialogParent_, trApp("Video Encoding Error"), trApp("Can't write to file location"));
      return;
    }
  }
  const bool sequence = hooks_.sequenceRunning && hooks_.sequenceRunning();
  const bool audio = !sequence && app_.captureAudio();
  const int frameRate = frameRateThousandths(sequence);
  const int preset = app_.captureVideoPreset();
  QSize size(0, 0);
  if (useEngineResolution && hooks_.renderSize) size = hooks_.renderSize();

  const QByteArray utf8 = name.toUtf8();
  logMessage("Starting video capture: %s", utf8.constData());
  recorder_.startEncoding(utf8.toStdString(), size.width(), size.height(), preset, frameRate, audio);
  if (!recorder_.errorText().empty())
    prompts_.critical(dialogParent_, trApp("Video Encoding Error"), QString::fromStdString(recorder_.errorText()));

  stopwatchStart_ = hooks_.stopwatchMicros();
  nextVideoFrameTime_ = 0;
  videoLag_ = 0;
  // A rate that rounds to 0 or below would leave no interval: one frame a second then.
  const int rate = frameRate > 0 ? frameRate : 1000;
  // 1e9 divided by thousandths of a frame per second gives microseconds: 60000 yields 16666, the
  // fraction dropped.
  videoFrameInterval_ = int(1000000000LL / rate);
}

void VideoCaptureControl::endEncoding() {
  if (recorder_.isEncoding()) {
    logMessage("Ending video capture");
    recorder_.stopEncoding();
  } else if (recorder_.holdsFile()) {
    recorder_.stopEncoding();  // an encoder failure ended the capture: close its file
  }
}

int VideoCaptureControl::videoFramesDue() {
  if (!recorder_.isEncoding()) return 0;
  const int64_t elapsed = hooks_.stopwatchMicros() - stopwatchStart_;
  int frames = 0;
  // The first frame is due at 0. With interval 33333 and next time 66666, a call at 100000 counts
  // the frames at 66666 and 99999, returns 2 and leaves a lag of 1.
  while (nextVideoFrameTime_ <= elapsed) {
    nextVideoFrameTime_ += videoFrameInterval_;
    ++frames;
  }
  videoLag_ = int(elapsed - (nextVideoFrameTime_ - videoFrameInterval_));
  return frames;
}
