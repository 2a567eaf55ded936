// The record slots over a recording stand-in for the presentation object: the names
// they generate, the writability check, what a sequence asks for, and the pacing.
#include "app/video_capture_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/capture_test_support.h"
#include "app/video_recorder.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "ui/testing/scripted_prompts.h"

namespace {

// Keeps the arguments of each start and counts the stops, but writes no file. Tests set the error
// or file members directly to put it in a failed state.
class RecordingRecorder : public VideoRecorder {
 public:
  struct Start {
    std::string fileName;
    int width, height, preset, frameRate;
    bool audio;
  };
  bool startEncoding(const std::string& fileName, int width, int height, int preset, int frameRate,
                     bool captureAudio) override {
    starts.push_back({fileName, width, height, preset, frameRate, captureAudio});
    // An error text set beforehand makes the start fail, though its arguments are still kept in
    // starts.
    encoding = error.empty();
    return encoding;
  }
  bool stopEncoding() override {
    // Counts calls even when nothing runs, so a test can tell whether endEncoding reached the
    // recorder at all.
    ++stops;
    const bool was = encoding;
    encoding = false;
    file = false;
    return was;
  }
  bool isEncoding() const override { return encoding; }
  // A running capture implies an open file; the file flag alone stands for a capture that an
  // encoder failure ended.
  bool holdsFile() const override { return file || encoding; }
  const std::string& errorText() const override { return error; }

  std::vector<Start> starts;
  int stops = 0;
  bool encoding = false;
  bool file = false;
  std::string error;
};

class VideoCaptureControlTest : public ::testing::Test {
 protected:
  // Replaces both time sources, so names and pacing come out the same on every run. Lambdas that
  // read members let a test change sequence_ or micros_ after the control has been built.
  void SetUp() override {
    QCoreApplication::setApplicationName("Prosket");
    ASSERT_TRUE(folder_.isValid());
    VideoCaptureControl::Hooks hooks;
    hooks.sequenceRunning = [this] { return sequence_; };
    hooks.renderSize = [] { return QSize(1280, 720); };
    hooks.switchRecordActionOff = [this] { ++actionSwitchedOff_; };
    hooks.now = [] { return QDateTime(QDate(2021, 2, 3), QTime(14, 5, 9, 123)); };
    hooks.stopwatchMicros = [this] { return micros_; };
    control_ = std::make_unique<VideoCaptureControl>(app_, scene_, prompts_, nullptr, recorder_, hooks);
  }

  QString inFolder(const QString& name) const { return QDir(folder_.path()).filePath(name); }

  QTemporaryDir folder_;
  AppProps app_;
  SceneProps scene_;
  ScriptedPrompts prompts_;
  RecordingRecorder recorder_;
  // Holds references to the members above, so it is declared after them and destroyed before them.
  std::unique_ptr<VideoCaptureControl> control_;
  bool sequence_ = false;
  int actionSwitchedOff_ = 0;
  // Starts away from zero, so pacing is right only if the start time is subtracted.
  int64_t micros_ = 5000000;
};

TEST_F(VideoCaptureControlTest, GeneratedNamesSitBesideTheScene) {
  struct Case {
    QString scene;
    QString expected;
  };
  // Covers the suffix in both letter cases, a foreign extension that is kept, and an empty scene
  // name, which falls back to the application name set in SetUp.
  const Case cases[] = {
      {"/scenes/house.zescene", "/scenes/house_21-02-03_14-05-09-123.mp4"},
      {"/scenes/HOUSE.ZESCENE", "/scenes/HOUSE_21-02-03_14-05-09-123.mp4"},
      {"/scenes/house.prosket", "/scenes/house.prosket_21-02-03_14-05-09-123.mp4"},
      {"", "Prosket_21-02-03_14-05-09-123.mp4"},
  };
  for (const Case& c : cases) {
    scene_.setFilenameScene(c.scene);
    EXPECT_EQ(control_->generatedFileName(), c.expected) << c.scene.toStdString();
  }
}

TEST_F(VideoCaptureControlTest, StartsTheRecorderWithTheSettings) {
  scene_.setFilenameScene(inFolder("StartSceneSimple.zescene"));
  app_.setCaptureVideoFramerate(60);
  app_.setCaptureVideoPreset(2);
  app_.setCaptureAudio(true);
  // The last argument asks for a generated name, so the name passed here must not reach the
  // recorder.
  control_->startEncoding(false, "ignored.mp4", true);
  ASSERT_EQ(recorder_.starts.size(), 1u);
  const auto& start = recorder_.starts[0];
  EXPECT_EQ(QString::fromStdString(start.fileName), inFolder("StartSceneSimple_21-02-03_14-05-09-123.mp4"));
  // The recorder double writes nothing; the file exists because the writability probe created it.
  EXPECT_TRUE(QFile::exists(QString::fromStdString(start.fileName)));
  // Without the engine resolution the size stays 0 x 0, although the renderSize hook would offer
  // 1280 x 720.
  EXPECT_EQ(start.width, 0);
  EXPECT_EQ(start.height, 0);
  EXPECT_EQ(start.preset, 2);
  EXPECT_EQ(start.frameRate, 60000);
  EXPECT_TRUE(start.audio);
  EXPECT_EQ(control_->videoFrameInterval(), 16666);
  EXPECT_TRUE(prompts_.asked.empty());
}

TEST_F(VideoCaptureControlTest, ASequenceRecordsAtItsRateAndTheRenderSizeWithoutAudio) {
  sequence_ = true;
  app_.setSequenceFPS(30.0f);
  // Audio is switched on so that the false expected below can only come from the running sequence.
  app_.setCaptureAudio(true);
  control_->startEncoding(true, inFolder("sequence.mp4"), false);
  ASSERT_EQ(recorder_.starts.size(), 1u);
  const auto& start = recorder_.starts[0];
  EXPECT_EQ(start.frameRate, 30000);
  EXPECT_EQ(start.width, 1280);
  EXPECT_EQ(start.height, 720);
  EXPECT_FALSE(start.audio);
  EXPECT_EQ(control_->videoFrameInterval(), 33333);
}

TEST_F(VideoCaptureControlTest, AnUnwritableLocationUnchecksTheActionAndStartsNothing) {
  // The first target lacks its parent folder and the second is itself a folder, so neither can be
  // opened for writing.
  for (const QString& target : {inFolder("missing/clip.mp4"), folder_.path()}) {
    SCOPED_TRACE(target.toStdString());
    prompts_.answerButton(QMessageBox::Ok);
    control_->startEncoding(false, target, false);
    ASSERT_FALSE(prompts_.asked.empty());
    EXPECT_EQ(prompts_.asked.back().call, "warning");
    EXPECT_EQ(prompts_.asked.back().title, "Video Encoding Error");
    EXPECT_EQ(prompts_.asked.back().text, "Can't write to file location");
  }
  // One switch-off for each of the two targets.
  EXPECT_EQ(actionSwitchedOff_, 2);
  EXPECT_TRUE(recorder_.starts.empty());

  // A read-only folder, where permissions hold (not for root).
  QDir(folder_.path()).mkdir("locked");
  QFile::setPermissions(inFolder("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  if (::geteuid() != 0) {
    prompts_.answerButton(QMessageBox::Ok);
    control_->startEncoding(false, inFolder("locked/clip.mp4"), false);
    EXPECT_EQ(actionSwitchedOff_, 3);
    EXPECT_TRUE(recorder_.starts.empty());
  }
  QFile::setPermissions(inFolder("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(VideoCaptureControlTest, TheEncodersErrorIsShown) {
  recorder_.error = "Failed to initailize";
  prompts_.answerButton(QMessageBox::Ok);
  control_->startEncoding(false, inFolder("clip.mp4"), false);
  ASSERT_EQ(prompts_.asked.size(), 1u);
  EXPECT_EQ(prompts_.asked[0].call, "critical");
  EXPECT_EQ(prompts_.asked[0].title, "Video Encoding Error");
  EXPECT_EQ(prompts_.asked[0].text, "Failed to initailize");
  // The start sets up pacing even after an error, and at elapsed 0 a running capture would owe one
  // frame. The answer is 0 because the recorder is not encoding.
  EXPECT_EQ(control_->videoFramesDue(), 0);
}

TEST_F(VideoCaptureControlTest, FramesArePacedByTheStopwatch) {
  control_->startEncoding(false, inFolder("paced.mp4"), false);  // 30 fps
  struct Step {
    int64_t after;  // microseconds since the start
    int frames;
  };
  // With interval 33333, the call at 100000 takes the frames at 66666 and 99999, and the one at
  // 199999 takes three more, up to 199998. The last takes numbers 7 to 29, since number 30 falls
  // due at 999990, one microsecond later.
  const Step steps[] = {{0, 1}, {10000, 0}, {33333, 1}, {34000, 0}, {100000, 2}, {199999, 3}, {999989, 23}};
  int total = 0;
  for (const Step& s : steps) {
    micros_ = 5000000 + s.after;
    EXPECT_EQ(control_->videoFramesDue(), s.frames) << s.after;
    total += s.frames;
  }
  EXPECT_EQ(total, 30);  // the frames due at 0, 33333, ..., 29 x 33333 us
  // Frame 29 was due at 966657, so the lag is 33332, the largest possible before another frame
  // falls due.
  EXPECT_EQ(control_->videoLag(), 999989 - 29 * 33333);

  // Three seconds give 90 frames.
  micros_ = 5000000 + 89 * 33333 + 10;
  // Adds frames 30 to 89, which is 60 more in a single call.
  total += control_->videoFramesDue();
  EXPECT_EQ(total, 90);

  // A rate of 0 records one frame a second rather than dividing by zero.
  app_.setCaptureVideoFramerate(0);
  control_->startEncoding(false, inFolder("zero.mp4"), false);
  // The rate of 0 is replaced by 1000 thousandths, and 1e9 / 1000 is 1000000 microseconds.
  EXPECT_EQ(control_->videoFrameInterval(), 1000000);
}

TEST_F(VideoCaptureControlTest, EndStopsARunningCaptureAndClosesAFailedOnesFile) {
  LogLines log;
  control_->endEncoding();
  // With no capture and no open file, endEncoding must not call the recorder.
  EXPECT_EQ(recorder_.stops, 0);

  control_->startEncoding(false, inFolder("clip.mp4"), false);
  control_->endEncoding();
  EXPECT_EQ(recorder_.stops, 1);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().find("Ending video capture"), 0u);

  // The stop above cleared encoding, so only the open file can lead endEncoding to stop the
  // recorder again.
  recorder_.file = true;  // the encoder failed; its file is still open
  control_->endEncoding();
  EXPECT_EQ(recorder_.stops, 2);
  EXPECT_FALSE(recorder_.holdsFile());
  // The first line being the start message also shows that the idle endEncoding at the top logged
  // nothing.
  EXPECT_EQ(log.lines().front().find("Starting video capture: "), 0u);
}

}  // namespace
