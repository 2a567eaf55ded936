// The record slots through the application: a real presentation object on the software
// device with a core on a built-in scene, the encoder library stand-in, the file read
// back by ffprobe and libavcodec.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/app_renderer.h"
#include "app/av_probe_test_support.h"
#include "app/testing/fake_app_window.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "settings/app_props.h"
#include "ui/testing/scripted_prompts.h"
#include "win/root.h"

namespace {

// The stand-in keeps its sessions in a registry of its own: loaded once for the run.
bool standInLoaded() {
  static void* library = dlopen(PROSKET_TEST_NVENC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return library != nullptr;
}

// An application over a fake window with the presentation object and a core of the
// viewport's size, on the sphere scene.
class CaptureRig : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PROSKET_NVENC_LIBRARY", PROSKET_TEST_NVENC_LIBRARY, 1);
    unsetenv("PROSKET_AUDIO_BACKEND");
    av_log_set_level(AV_LOG_ERROR);
    ASSERT_TRUE(standInLoaded());
    ASSERT_TRUE(folder.isValid());
    AppEnvironment e;
    e.prompts = &prompts;
    e.makeWindow = [this](TesmorApp&) {
      auto made = std::make_unique<FakeAppWindow>();
      window = made.get();
      return std::unique_ptr<AppWindow>(std::move(made));
    };
    app = std::make_unique<TesmorApp>(std::move(e));
    ASSERT_TRUE(app->createMainWindow());
    window->calls.clear();
    window->fake.calls.clear();
    SystemFacts facts;
    facts.kernelRelease = "test";
    app->renderer = std::make_unique<AppRenderer>(&window->mailbox, kWidth, kHeight, ZE::Table<int>(), facts);
    ASSERT_TRUE(app->renderer->errorText.empty()) << app->renderer->errorText;
    app->renderWidth = 96;
    app->renderHeight = 54;
    app->appSettings->setCaptureAudio(false);
    app->appSettings->setCaptureVideoFramerate(30);
  }
  void TearDown() override {
    if (!app) return;  // the test ended the application itself
    if (app->core) {
      app->core->shutdown();
      app->core.reset();
    }
    app->renderer->release();
    app.reset();
  }

  void makeCore() {
    app->core = std::make_unique<zedx::TesmorCore>(kWidth, kHeight, app->renderer->deviceList(),
                                                   app->renderer->presentQueue(), &importer);
    const QString scene = QDir(folder.path()).filePath(QStringLiteral("sphere.zescene"));
    if (FILE* f = std::fopen(scene.toUtf8().constData(), "wb")) std::fclose(f);
    ASSERT_TRUE(app->core->loadScene(scene.toUtf8().constData(), 255, nullptr, nullptr, 0));
  }
  std::filesystem::path file(const char* name) const {
    return std::filesystem::path(folder.path().toStdString()) / name;
  }

  static constexpr unsigned kWidth = 64, kHeight = 36;
  ScriptedPrompts prompts;
  QTemporaryDir folder;
  FakeAppWindow* window = nullptr;
  std::unique_ptr<TesmorApp> app;
  zedx::testing::BuiltinImporter importer;
};

// Each presented frame goes to the encoder as often as its video frames say: 3, 0 and 2
// give 5 pictures of the viewport's size; nothing is counted while nothing records.
TEST_F(CaptureRig, PresentedFramesAreSubmittedAsOftenAsTheirVideoFramesSay) {
  makeCore();
  EXPECT_EQ(0, app->videoFramesToEncode());
  const auto path = file("frames.mp4");
  app->startEncoding(false, QString::fromStdString(path.string()), false);
  ASSERT_TRUE(app->renderer->recordingActive()) << app->renderer->encoderErrorText();
  for (int frames : {3, 0, 2}) EXPECT_TRUE(app->renderer->renderAndPresent(nullptr, app->core.get(), frames));
  // The frame step counts the intervals passed on the capture's stopwatch.
  std::this_thread::sleep_for(std::chrono::milliseconds(110));
  EXPECT_GE(app->videoFramesToEncode(), 3);
  EXPECT_EQ(0, app->videoFramesToEncode());
  app->endEncoding();
  EXPECT_FALSE(app->renderer->recordingActive());
  EXPECT_EQ(0, app->videoFramesToEncode());
  EXPECT_TRUE(prompts.asked.empty());

  const ProbedFile probed = probe(path);
  ASSERT_EQ(1u, probed.streams.size());
  EXPECT_EQ(64, probed.streams[0].width);
  EXPECT_EQ(36, probed.streams[0].height);
  EXPECT_EQ(5u, probed.of(0).size());
  EXPECT_EQ(5, decodeAll(path, 0));
}

// The frame step through renderFrame: frames are paced while recording, at the render
// size when asked, and a viewport resize does not stop a capture of a fixed size.
TEST_F(CaptureRig, TheFrameStepRecordsAtTheRenderSizeThroughAResize) {
  makeCore();
  const auto path = file("render.mkv");
  app->startEncoding(true, QString::fromStdString(path.string()), false);
  ASSERT_TRUE(app->renderer->recordingActive());
  for (int i = 0; i < 4; ++i) {
    app->renderFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_FALSE(app->resizePresentation(80, 44));
  EXPECT_TRUE(app->renderer->recordingActive());
  app->endEncoding();
  const ProbedFile probed = probe(path);
  ASSERT_EQ(1u, probed.streams.size());
  EXPECT_EQ(96, probed.streams[0].width);
  EXPECT_EQ(54, probed.streams[0].height);
  EXPECT_GE(probed.of(0).size(), 4u);
  EXPECT_TRUE(prompts.asked.empty());
}

// A capture at the viewport's size stops when the viewport changes; the file is whole.
TEST_F(CaptureRig, AResizeStopsACaptureAtTheViewportSize) {
  makeCore();
  const auto path = file("viewport.mp4");
  app->startEncoding(false, QString::fromStdString(path.string()), false);
  app->renderer->renderAndPresent(nullptr, app->core.get(), 2);
  EXPECT_TRUE(app->resizePresentation(80, 44));
  EXPECT_FALSE(app->renderer->recordingActive());
  app->endEncoding();
  EXPECT_EQ(2, decodeAll(path, 0));
}

// Start failures reach the user: an unwritable name switches the record action off and
// warns; a missing encoder library shows the encoder's text; neither counts frames.
TEST_F(CaptureRig, StartFailuresAreShownAndRecordNothing) {
  prompts.answerButton(QMessageBox::Ok);
  prompts.answerButton(QMessageBox::Ok);
  app->startEncoding(false, QDir(folder.path()).filePath(QStringLiteral("missing/folder/x.mp4")), false);
  ASSERT_EQ(1u, prompts.asked.size());
  EXPECT_EQ(QStringLiteral("warning"), prompts.asked[0].call);
  EXPECT_EQ(QStringLiteral("Video Encoding Error"), prompts.asked[0].title);
  EXPECT_EQ(QStringLiteral("Can't write to file location"), prompts.asked[0].text);
  EXPECT_EQ((QStringList{"setRecordVideoChecked(false)", "onStopVideo()"}), window->fake.calls);

  setenv("PROSKET_NVENC_LIBRARY", "/nonexistent/libnvEncodeAPI64.so", 1);
  app->renderer->release();
  SystemFacts facts;
  facts.kernelRelease = "test";
  app->renderer = std::make_unique<AppRenderer>(&window->mailbox, kWidth, kHeight, ZE::Table<int>(), facts);
  app->startEncoding(false, QString::fromStdString(file("nolib.mp4").string()), false);
  ASSERT_EQ(2u, prompts.asked.size());
  EXPECT_EQ(QStringLiteral("critical"), prompts.asked[1].call);
  EXPECT_EQ(QStringLiteral("Video Encoding Error"), prompts.asked[1].title);
  EXPECT_EQ(QStringLiteral("Failed to initailize"), prompts.asked[1].text);
  EXPECT_FALSE(app->renderer->recordingActive());
  EXPECT_EQ(0, app->videoFramesToEncode());
  // Shown once: frames that count no video frames say nothing more.
  app->reportVideoEncoderError(0);
  EXPECT_EQ(2u, prompts.asked.size());
}

// Releasing the presentation object during a capture ends it and closes the file.
TEST_F(CaptureRig, ReleasingThePresentationEndsACaptureWithAWholeFile) {
  makeCore();
  const auto path = file("release.mp4");
  app->startEncoding(false, QString::fromStdString(path.string()), false);
  app->renderer->renderAndPresent(nullptr, app->core.get(), 3);
  app->core->shutdown();
  app->core.reset();
  app->renderer->release();
  EXPECT_FALSE(app->renderer->recordingActive());
  EXPECT_EQ(3, decodeAll(path, 0));
}

// Replacing the scene or ending the program while recording ends the capture, and the
// file holds every frame presented before.
TEST_F(CaptureRig, ASceneReplacedOrTheProgramEndedWhileRecordingEndsAWholeFile) {
  const struct {
    const char* what;
    const char* file;
    std::function<void(TesmorApp&, const QString&)> end;
  } cases[] = {
      {"another scene opened", "replaced.mp4", [](TesmorApp& a, const QString& scene) { a.openScene(scene); }},
      {"the program ended", "ended.mp4", [this](TesmorApp&, const QString&) { app.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!app) SetUp();
    makeCore();
    const auto path = file(c.file);
    app->startEncoding(false, QString::fromStdString(path.string()), false);
    ASSERT_TRUE(app->renderer->recordingActive()) << app->renderer->encoderErrorText();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(app->renderer->renderAndPresent(nullptr, app->core.get(), 1));
    c.end(*app, QDir(folder.path()).filePath(QStringLiteral("sphere.zescene")));
    if (app) EXPECT_FALSE(app->renderer->recordingActive());
    EXPECT_EQ(3, decodeAll(path, 0));
    EXPECT_TRUE(prompts.asked.empty());
    TearDown();
    app.reset();
  }
}

}  // namespace
