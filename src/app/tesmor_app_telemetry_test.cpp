// The application's telemetry at its moments: session start, scene start, frames, the
// live-link time, scene end with the unwritten save, session end; nothing at all for a
// session that started with the opt-in off. The records go no further than a closed
// local port: the service's message signal is the boundary looked at.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>

#include <functional>

#include "app/testing/fake_app_window.h"
#include "settings/app_props.h"
#include "settings/camera_config.h"
#include "telemetry/telemetry_opt_in.h"
#include "win/root.h"

namespace {

// What the scene part reports of an opened scene file: its size and the load's time.
SceneStartFacts openedFacts(const QString& path, float loadSeconds) {
  SceneStartFacts facts;
  facts.loadSeconds = loadSeconds;
  facts.fileSizeMiB = float(double(QFileInfo(path).size()) / double(1 << 20));
  return facts;
}

// An application over a fake window in a simulated Windows whose opt-in is as given;
// telemetry started as init starts it.
struct TelemetryRig {
  explicit TelemetryRig(bool optIn) {
    // The service's folder and a sender that reaches nobody; both put back at the end.
    qputenv("LOCALAPPDATA", appData.path().toLocal8Bit());
    qputenv("PROSKET_TELEMETRY_URL", "https://127.0.0.1:1");
    writeTelemetryOptIn(optIn);
    AppEnvironment e;
    e.makeWindow = [](TesmorApp&) { return std::unique_ptr<AppWindow>(std::make_unique<FakeAppWindow>()); };
    app = std::make_unique<TesmorApp>(std::move(e));
    app->createMainWindow();
    app->startTelemetry();
    sent = std::make_unique<QSignalSpy>(app->telemetry.get(), &TesmorTelemetry::message);
  }
  ~TelemetryRig() {
    sent.reset();
    app.reset();
    restore("LOCALAPPDATA", localAppData);
    restore("PROSKET_TELEMETRY_URL", url);
  }
  static void restore(const char* name, const QByteArray& value) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  QString scene(const char* name, int bytes) {
    const QString path = QDir(folder.path()).filePath(QString::fromLatin1(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(bytes, 'z'));
    return path;
  }

  win::ScopedRoot root;
  QTemporaryDir appData;
  QTemporaryDir folder;
  const QByteArray localAppData = qgetenv("LOCALAPPDATA");
  const QByteArray url = qgetenv("PROSKET_TELEMETRY_URL");
  std::unique_ptr<TesmorApp> app;
  std::unique_ptr<QSignalSpy> sent;
};

TEST(TesmorAppTelemetry, AnOptedInSessionSendsEachRecordAtItsMoment) {
  TelemetryRig rig(true);
  TesmorApp& app = *rig.app;
  ASSERT_TRUE(app.telemetry->enabled());
  app.telemetrySessionStarted(true, 0.5f, SystemFacts{});
  ASSERT_EQ(1, rig.sent->count());
  const std::string session = app.telemetry->sessionStart().session_id();
  EXPECT_EQ(36u, session.size());
  EXPECT_FALSE(app.telemetry->sessionStart().init_failed());

  // Feature flags were connected at start: a valued signal sets only its own flag.
  app.appSettings->setCurrentTool(5);
  const auto& features = app.telemetry->sessionEnd().features();
  EXPECT_FALSE(features.tool_select() || features.tool_move() || features.tool_rotate() || features.tool_scale() ||
               features.tool_pick_focus());
  app.appSettings->setCurrentTool(3);
  EXPECT_TRUE(app.telemetry->sessionEnd().features().tool_rotate());

  app.startupScene = true;
  SceneStartFacts startup = openedFacts(rig.scene("a.zescene", 1 << 19), 0.25f);
  startup.startupScene = true;
  app.telemetrySceneOpened(startup);
  ASSERT_EQ(2, rig.sent->count());
  const auto& start = app.telemetry->sceneStart();
  EXPECT_EQ(session, start.session_id());
  EXPECT_EQ(36u, start.scene_id().size());
  EXPECT_TRUE(start.is_startup_scene());
  EXPECT_FLOAT_EQ(0.25f, start.load_time_sec());
  EXPECT_FLOAT_EQ(0.5f, start.scene_stats().file_size_mb());
  EXPECT_EQ(1u, app.telemetry->sessionEnd().loaded_scenes());

  // Interactive frames at two sizes; a client leaving the live link stamps its time.
  app.renderWidth = 1920;
  app.renderHeight = 1080;
  for (int64_t t : {10000, 20000, 40000}) app.telemetryFrame(true, t);
  app.renderWidth = 1280;
  app.renderHeight = 720;
  app.telemetryFrame(true, 20000);
  emit app.liveLinkToggled({1, 20701, true});
  EXPECT_GE(app.telemetry->sceneEnd().livelink_duration_sec(), 1u);
  app.telemetryFrame(false, 20000);
  EXPECT_TRUE(app.telemetry->sceneEnd().failed_broken_flag());
  EXPECT_EQ(2, rig.sent->count());

  // The end: the unwritten save, the scene end, the session end; once. The start-up
  // scene's time is counted in milliseconds: let one pass.
  QThread::msleep(3);
  app.telemetrySessionEnding();
  ASSERT_EQ(5, rig.sent->count());
  EXPECT_TRUE(app.telemetry->sceneSave().no_save());
  EXPECT_EQ(start.scene_id(), app.telemetry->sceneSave().scene_id());
  const auto& end = app.telemetry->sceneEnd();
  EXPECT_EQ(session, end.session_id());
  EXPECT_EQ(start.scene_id(), end.scene_id());
  EXPECT_FLOAT_EQ(100.0f, end.fps_max());
  EXPECT_FLOAT_EQ(25.0f, end.fps_min());
  EXPECT_EQ(1920u, end.dominant_res().width());
  EXPECT_FLOAT_EQ(0.6f, end.dominant_res().relative_time());
  EXPECT_FALSE(app.startupScene);
  EXPECT_GT(app.telemetry->sessionEnd().features().startup_scene_seconds(), 0.0f);
  EXPECT_EQ(session, app.telemetry->sessionEnd().session_id());
  EXPECT_GE(app.telemetry->sessionEnd().duration_sec(), 1u);
  app.telemetrySessionEnding();
  EXPECT_EQ(5, rig.sent->count());
}

// A second scene opened over the first ends the first: its end carries its own id.
TEST(TesmorAppTelemetry, ASceneOpenedOverAnotherEndsTheFirst) {
  TelemetryRig rig(true);
  TesmorApp& app = *rig.app;
  app.telemetrySceneOpened(openedFacts(rig.scene("a.zescene", 10), 0.1f));
  const std::string first = app.telemetry->sceneStart().scene_id();
  app.telemetryFrame(true, 10000);
  QSignalSpy ends(app.telemetry.get(), &TesmorTelemetry::message);
  app.telemetrySceneOpened(openedFacts(rig.scene("b.zescene", 10), 0.1f));
  // Save and end of the first, start of the second.
  EXPECT_EQ(3, ends.count());
  EXPECT_EQ(first, app.telemetry->sceneEnd().scene_id());
  EXPECT_NE(first, app.telemetry->sceneStart().scene_id());
  EXPECT_EQ(2u, app.telemetry->sessionEnd().loaded_scenes());
  EXPECT_EQ(0, app.sceneStats.frames);
}

// Off at start-up: no record at any moment, and switching on later connects no flag.
TEST(TesmorAppTelemetry, ASessionStartedWithTheOptInOffSendsNothing) {
  TelemetryRig rig(false);
  TesmorApp& app = *rig.app;
  app.telemetrySessionStarted(true, 0.5f, SystemFacts{});
  app.telemetrySceneOpened(openedFacts(rig.scene("a.zescene", 10), 0.1f));
  app.telemetryFrame(false, 10000);
  app.telemetrySetEnabled(true);
  EXPECT_TRUE(app.telemetry->enabled());
  app.appSettings->setCurrentTool(3);
  EXPECT_FALSE(app.telemetry->sessionEnd().features().tool_rotate());
  EXPECT_EQ(0, rig.sent->count());
}

// Every save of the scene's document sends a scene-save record, written or not, with
// what the document holds; the defaults document sends none.
TEST(TesmorAppTelemetry, EachSceneDocumentSaveSendsItsSaveRecord) {
  TelemetryRig rig(true);
  TesmorApp& app = *rig.app;
  app.telemetrySceneOpened(openedFacts(rig.scene("a.zescene", 10), 0.1f));
  const std::string scene = app.telemetry->sceneStart().scene_id();
  for (const char* name : {"Original Camera", "Saved"}) {
    auto* slot = new CameraConfig(&app);
    slot->setObjectName(QString::fromLatin1(name));
    slot->addKeyframe(CameraKeyframe{});
    app.cameras.append(slot);
  }
  const QDir folder(rig.folder.path());
  const struct {
    const char* what;
    std::function<bool()> save;
    bool written;
    int records;
  } cases[] = {
      {"save as", [&] { return app.onFileSaveConfigAs(folder.filePath(QStringLiteral("a.prosket"))); }, true, 1},
      {"not writable",
       [&] { return app.onFileSaveConfigAs(folder.filePath(QStringLiteral("missing/a.prosket"))); }, false, 1},
      {"defaults", [&] { return app.saveConfig(folder.filePath(QStringLiteral("defaults.prosket"))); }, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.telemetry->sceneSave().Clear();
    QSignalSpy records(app.telemetry.get(), &TesmorTelemetry::message);
    EXPECT_EQ(c.written, c.save());
    ASSERT_EQ(c.records, records.count());
    if (!c.records) continue;
    const auto& save = app.telemetry->sceneSave();
    EXPECT_FALSE(save.no_save());
    EXPECT_EQ(scene, save.scene_id());
    EXPECT_EQ(1u, save.saved_cameras());  // "Original Camera" is not counted
  }
}

// A snapshot's record holds the samples it reached, a sequence's its frames; the
// sequence state answers the capture's questions while it runs.
TEST(TesmorAppTelemetry, SnapshotsAndSequencesLeaveTheirRecordsInTheSceneEnd) {
  TelemetryRig rig(true);
  TesmorApp& app = *rig.app;
  app.telemetrySceneOpened(openedFacts(rig.scene("a.zescene", 10), 0.1f));
  app.appSettings->setSnapshotSamples(4);
  const QDir folder(rig.folder.path());

  app.onFileRenderSnapshot(folder.filePath(QStringLiteral("shot.png")));
  EXPECT_FALSE(app.isSequenceCapturing());
  for (int i = 0; i < 3; ++i) app.afterSnapshotFrame(true);
  app.onFileAbortSnapshot();
  const auto& end = app.telemetry->sceneEnd();
  ASSERT_EQ(1, end.snapshots_size());
  EXPECT_EQ(4u, end.snapshots(0).samples_max());
  EXPECT_EQ(3u, end.snapshots(0).samples_reached());

  app.onFileRenderSequence(folder.filePath(QStringLiteral("frame.png")), QString());
  ASSERT_TRUE(app.isSequenceCapturing());
  ASSERT_EQ(1, end.walkthroughs_size());
  const bool lastSample[] = {false, false, false, true};
  for (bool last : lastSample) {
    EXPECT_EQ(last, app.isLastSequenceSample());
    if (!last) app.afterSnapshotFrame(true);
  }
  app.onFileAbortSnapshot();
  EXPECT_FALSE(app.isSequenceCapturing());
  EXPECT_FALSE(app.isLastSequenceSample());
  ASSERT_EQ(1, end.walkthroughs_size());
  EXPECT_EQ(4u, end.walkthroughs(0).snapshot_settings().samples_reached());
  EXPECT_EQ(1, end.snapshots_size());
}

// The slots' feature flags: each slot sets its own flag, and only that one.
TEST(TesmorAppTelemetry, EachSlotSetsItsOwnFeatureFlag) {
  using Features = rirevezora::telemetrics::tesmor::FeaturesUsed;
  const struct {
    const char* what;
    std::function<void(TesmorApp&)> use;
    bool (Features::*flag)() const;
  } cases[] = {
      {"pause", [](TesmorApp& a) { a.onPauseRender(true); }, &Features::pause_render},
      {"resume", [](TesmorApp& a) { a.onPauseRender(false); }, &Features::pause_render},
      {"flip axis", [](TesmorApp& a) { a.onFlipUpAxis(); }, &Features::flip_axis},
      {"free look", [](TesmorApp& a) { a.onFirstPerson(true); }, &Features::free_look},
      {"play", [](TesmorApp& a) { a.onToggleAnimation(true); }, &Features::anim_play_pause},
      {"image", [](TesmorApp& a) { a.onFileSaveImage(QStringLiteral("/nonexistent/view.png")); },
       &Features::quick_save_image},
      {"select by material", [](TesmorApp& a) { a.onMaterialSelectBy(3); }, &Features::select_by_mtl},
  };
  TelemetryRig rig(true);
  TesmorApp& app = *rig.app;
  const Features& features = *app.telemetry->sessionEnd().mutable_features();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.telemetry->sessionEnd().mutable_features()->Clear();
    c.use(app);
    EXPECT_TRUE((features.*c.flag)());
    for (const auto& other : cases)
      if (other.flag != c.flag) EXPECT_FALSE((features.*other.flag)()) << other.what;
  }
  // An automatic pause on focus loss is no user's pause.
  app.onPauseRender(false);
  app.telemetry->sessionEnd().mutable_features()->Clear();
  app.autoPaused = true;
  app.onPauseRender(true);
  EXPECT_FALSE(features.pause_render());
}

}  // namespace
