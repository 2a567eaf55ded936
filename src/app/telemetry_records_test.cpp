// The application's telemetry records, decoded by protoc against the schema: the
// feature flags from the properties' and the window's signals (and none when telemetry
// was off at start-up), the render settings, the scene save, the scene end with its
// statistics, the live-link time, snapshots and walkthroughs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/telemetry_feature_flags.h"
#include "app/telemetry_render_settings.h"
#include "app/telemetry_scene_records.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "telemetry/scene_render_stats.h"
#include "telemetry/telemetry_opt_in.h"
#include "telemetry/tesmor_telemetry.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/scripted_prompts.h"
#include "win/root.h"

namespace {

namespace tesmor = rirevezora::telemetrics::tesmor;

// Sets an environment variable for the life of the object and puts the old state back afterwards,
// including "not set at all". Objects for the same variable must end in reverse order of creation.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the uses here pass
  // literals.
  const char* name_;
  std::optional<std::string> previous_;
};

// protoc's text form of a record, from its wire form.
std::string decoded(const google::protobuf::Message& record) {
  QTemporaryFile wire;
  EXPECT_TRUE(wire.open());
  const std::string bytes = record.SerializeAsString();
  wire.write(bytes.data(), static_cast<qint64>(bytes.size()));
  // protoc opens the file by name in another process, so buffered bytes must be written out first.
  wire.flush();
  // The record's full type name selects the message in the schema. Error output is joined to the
  // text, so a failed decoding shows its reason in the expectation below.
  const std::string command = std::string(TELEMETRY_PROTOC) + " -I " + TELEMETRY_SCHEMA_DIR +
                              " --decode=" + record.GetDescriptor()->full_name() + " tesmor.proto < " +
                              wire.fileName().toStdString() + " 2>&1";
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
  EXPECT_EQ(pclose(pipe), 0) << text;
  return text;
}

// A plain substring search. Callers add a line end or the surrounding braces where a longer value
// or another place in the record could also match.
bool has(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

// A telemetry service whose opt-in is as given, in a simulated Windows and a data
// folder of its own; its sender reaches a closed local port.
struct Telemetry {
  explicit Telemetry(bool on) {
    // The members below are already set up when this body runs, so the opt-in and the service see
    // the simulated root and the changed environment.
    writeTelemetryOptIn(on);
    service = std::make_unique<TesmorTelemetry>();
  }
  win::ScopedRoot root;
  QTemporaryDir appData;
  // Must be declared after appData, whose path it reads. Members are destroyed in reverse: the
  // service goes first, then the variables are restored, then the folder is removed.
  ScopedEnv localAppData{"LOCALAPPDATA", appData.path().toStdString()};
  ScopedEnv url{"PROSKET_TELEMETRY_URL", "https://127.0.0.1:1"};
  std::unique_ptr<TesmorTelemetry> service;
};

// Joins real properties and a real window to the flag connections, so the tests drive them through
// setters and signals rather than by calling the handlers.
class FeatureFlagsTest : public ::testing::Test {
 protected:
  void connectFlags(TesmorTelemetry& telemetry) {
    connectTelemetryFeatureFlags(&context, telemetry, prefs, app.scene, window.get());
  }
  // Every signal that sets a flag, with the values that set one.
  void useEveryFeature() {
    // The property setters here must really change their value to send a signal, so they run once
    // on fresh properties.
    prefs.setShowTabsOnHover(true);
    app.scene.setCamCollisionsUI(true);
    prefs.setCurrentTool(3);
    prefs.setUseLocalSpace(true);
    prefs.setNavigationPreset(1);
    prefs.setAlwaysOnTop(true);
    emit window->fullscreenToggled(true);
    emit window->viewportStrechingDisabled();
    emit window->dialogAdvancedActivated();
    emit window->dialogOptionsActivated();
    emit window->lightModeUsed(LightUIMode::Advanced);
    emit window->animationEdited();
  }

  FakeApp app;
  AppProps prefs;
  ScriptedPrompts prompts;
  // Declared after the app, the properties and the prompts because it holds pointers to them; it
  // is therefore destroyed before them.
  std::unique_ptr<TesmorQMainWindow> window =
      std::make_unique<TesmorQMainWindow>(&app, &prefs, &app.scene, &prompts);
  // Last member, so it is destroyed first and takes the flag connections with it before the window
  // goes.
  QObject context;
};

TEST_F(FeatureFlagsTest, EachSignalSetsItsFlag) {
  Telemetry telemetry(true);
  connectFlags(*telemetry.service);
  useEveryFeature();
  // Decoding the whole session-end record checks the field names of the schema, not just the
  // generated accessors.
  const std::string text = decoded(telemetry.service->sessionEnd());
  for (const char* line : {"hover_tabs: true", "collisions: true", "tool_rotate: true",
                           "tool_local_space: true", "nav_preset: MAYA", "always_on_top: true",
                           "fullscreen: true", "disabled_stretching: true", "dialog_advanced_scene: true",
                           "dialog_global_options: true", "lightui_advanced: true", "anim_editor: true"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;
}

TEST_F(FeatureFlagsTest, ValuesWithoutAFlagSetNothing) {
  Telemetry telemetry(true);
  connectFlags(*telemetry.service);
  // Tool 5, the Basic light mode and preset 3 have no flag, and always-on-top counts only when
  // switched on. The empty text shows that no other flag was set by mistake.
  prefs.setCurrentTool(5);
  emit window->lightModeUsed(LightUIMode::Basic);
  prefs.setNavigationPreset(3);
  prefs.setAlwaysOnTop(false);
  EXPECT_EQ(decoded(telemetry.service->sessionEnd().features()), "");
}

TEST_F(FeatureFlagsTest, ValuedSignalsMapToTheirFlags) {
  const struct {
    int tool;
    const char* flag;
  } tools[] = {{1, "tool_select"}, {7, "tool_select"}, {2, "tool_move"},
               {3, "tool_rotate"}, {4, "tool_scale"},  {6, "tool_pick_focus"}};
  for (const auto& row : tools) {
    tesmor::FeaturesUsed features;
    setToolFlag(&features, row.tool);
    // Compares the full text, so a tool that set a second flag would fail as well.
    EXPECT_EQ(decoded(features), std::string(row.flag) + ": true\n") << row.tool;
  }
  const struct {
    int value;
    // The rows run past both ends of the range: 3 and -1 must not reach the enum.
    const char* text;
  } presets[] = {{0, "nav_preset: MAX\n"},
                 {1, "nav_preset: MAYA\n"},
                 {2, "nav_preset: SKETCHUP\n"},
                 {3, ""},
                 {-1, ""}},
    modes[] = {{1, "lightui_compact: true\n"}, {2, ""}, {3, "lightui_advanced: true\n"}, {0, ""}};
  for (const auto& row : presets) {
    tesmor::FeaturesUsed features;
    setNavigationPresetFlag(&features, row.value);
    EXPECT_EQ(decoded(features), row.text) << row.value;
  }
  for (const auto& row : modes) {
    tesmor::FeaturesUsed features;
    setLightModeFlag(&features, row.value);
    EXPECT_EQ(decoded(features), row.text) << row.value;
  }
}

TEST_F(FeatureFlagsTest, OffAtStartUpRecordsNoFlagEvenWhenTurnedOnLater) {
  Telemetry telemetry(false);
  connectFlags(*telemetry.service);
  // Turning telemetry on after connecting is the point: the connections were skipped earlier and
  // aren't made up for.
  telemetry.service->setEnabled(true);
  useEveryFeature();
  // Asks whether the features part exists at all, which is stricter than finding each flag false.
  EXPECT_FALSE(telemetry.service->sessionEnd().has_features());
}

TEST_F(FeatureFlagsTest, AlwaysOnTopAtStartUpCountsAtOnce) {
  Telemetry telemetry(true);
  // Set before connecting, so no signal can reach the flags; the value must be read while
  // connecting.
  prefs.setAlwaysOnTop(true);
  connectFlags(*telemetry.service);
  EXPECT_TRUE(telemetry.service->sessionEnd().features().always_on_top());
}

TEST_F(FeatureFlagsTest, TheUpdateLinkCountsWhenTelemetryIsOnAtTheClick) {
  Telemetry telemetry(false);
  connectFlags(*telemetry.service);
  emit window->updateLinkClicked();
  // Reading features() on a record without that part gives the defaults, so this is false without
  // creating anything.
  EXPECT_FALSE(telemetry.service->sessionEnd().features().update_notifier());
  telemetry.service->setEnabled(true);
  emit window->updateLinkClicked();
  EXPECT_TRUE(telemetry.service->sessionEnd().features().update_notifier());
}

TEST(TelemetryRenderSettings, EnvironmentTypeBySuffixAndMode) {
  // Suffixes match in any case. In mode 1 an empty file name counts as a plain colour and an
  // unknown suffix such as .tif as no environment; in mode 0 the file name plays no part.
  const struct {
    int envMode;
    const char* file;
    const char* env;  // "" for no env line (NONE, the default)
  } rows[] = {
      {1, "C:/maps/sky.HDR", "env: HDR"},
      {1, "sky.exr", "env: EXR"},
      {1, "sky.JPEG", "env: JPEG_PNG"},
      {1, "sky.jpg", "env: JPEG_PNG"},
      {1, "sky.Png", "env: JPEG_PNG"},
      {1, "sky.tif", ""},
      {1, "", "env: COLOR"},
      {0, "sky.hdr", "env: COLOR"},
  };
  for (const auto& row : rows) {
    // New properties and a new record for each row, because the function can leave the old
    // environment value in place.
    SceneProps scene;
    scene.setEnvMode(row.envMode);
    scene.setFilenameHDRI(QString::fromUtf8(row.file));
    tesmor::RenderSettings settings;
    fillTelemetryRenderSettings(scene, &settings);
    const std::string text = decoded(settings);
    SCOPED_TRACE(std::string(row.file) + " mode " + std::to_string(row.envMode));
    if (*row.env)
      EXPECT_TRUE(has(text, std::string(row.env) + "\n")) << text;
    else
      EXPECT_FALSE(has(text, "env: ")) << text;
  }
  // The sky keeps what the record held.
  SceneProps scene;
  scene.setEnvMode(2);
  tesmor::RenderSettings settings;
  // EXR isn't the default, so both a reset and a newly written value would show.
  settings.set_env(tesmor::RenderSettings::EXR);
  fillTelemetryRenderSettings(scene, &settings);
  EXPECT_EQ(settings.env(), tesmor::RenderSettings::EXR);
}

TEST(TelemetryRenderSettings, FieldsFollowTheSceneProperties) {
  // The values are picked to switch each on/off field: an amount of 0.5 turns the denoiser on, and
  // a field of view not in use means focal length is.
  SceneProps scene;
  scene.setPostDenoiserAmount(0.5);
  scene.setPostSpatialIterations(7);
  scene.setEnvAmbient(0.25);
  scene.setCamUseFov(false);
  scene.setCamHorShift(0.1);
  scene.setRenderBouncesGI(4);
  scene.setRenderLCSampleLimit(300);
  scene.setRenderRectSamplingMode(2);
  scene.setRenderMISMode(1);
  tesmor::RenderSettings settings;
  fillTelemetryRenderSettings(scene, &settings);
  const std::string text = decoded(settings);
  for (const char* line :
       {"denoiser_on: true", "denoiser_duration: 0.5", "denoiser_iterations: 7", "lights_ambient_on: true",
        "cam_use_focal_length: true", "cam_nondefault_tiltshift: true", "render_bounces_gi: 4",
        "lc_samples: 300", "area_sampling: REPROJECT", "mis_mode: DIRECT"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;

  // Off values, and modes outside their enums leave the record's value alone.
  scene.setPostDenoiserAmount(0);
  scene.setEnvAmbient(0);
  scene.setCamHorShift(0);
  scene.setRenderRectSamplingMode(3);
  scene.setRenderMISMode(-1);
  // Fills the same record again on purpose. The on/off fields must be written back to false, while
  // modes 3 and -1 match no enum value and leave REPROJECT and DIRECT from the first filling.
  fillTelemetryRenderSettings(scene, &settings);
  EXPECT_FALSE(settings.post().denoiser_on());
  EXPECT_FALSE(settings.lights_ambient_on());
  EXPECT_FALSE(settings.cam_nondefault_tiltshift());
  EXPECT_EQ(settings.adv().area_sampling(), tesmor::RenderSettings::AdvancedSettings::REPROJECT);
  EXPECT_EQ(settings.adv().mis_mode(), tesmor::RenderSettings::AdvancedSettings::DIRECT);
}

TEST(TelemetrySceneRecords, SceneSaveCountsTheChanges) {
  Telemetry telemetry(true);
  SceneProps scene;
  // The counts mostly differ from one another, so two swapped fields would show up in the text.
  SceneChangeCounts counts;
  counts.transforms = 3;
  counts.pivots = 1;
  counts.visibility = 2;
  counts.materials = 4;
  counts.lights = 5;
  counts.imports = 1;
  counts.deletedObjects = 6;
  // The record holds one camera less than the count: 3 becomes 2.
  counts.savedCameras = 3;
  QSignalSpy sent(telemetry.service.get(), &TesmorTelemetry::message);
  ASSERT_TRUE(sendSceneSaveRecord(*telemetry.service, "session-1", "scene-1", true, counts, scene));
  // One message signal for the one record sent.
  EXPECT_EQ(sent.count(), 1);
  const std::string text = decoded(telemetry.service->sceneSave());
  for (const char* line :
       {"session_id: \"session-1\"", "scene_id: \"scene-1\"", "no_save: true", "changed_positions: 3",
        "changed_pivots: 1", "changed_visibility: 2", "changed_mtls: 4", "changed_lights: 5",
        "merged_scenes: 1", "deleted_objects: 6", "saved_cameras: 2", "settings {"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;

  counts.savedCameras = 0;  // not below 0
  fillSceneSaveRecord(&telemetry.service->sceneSave(), "s", "c", false, counts, scene);
  EXPECT_EQ(telemetry.service->sceneSave().saved_cameras(), 0u);

  // A second service within the first one's life: its environment changes are undone when it ends,
  // before the outer ones.
  Telemetry off(false);
  EXPECT_FALSE(sendSceneSaveRecord(*off.service, "s", "c", false, counts, scene));
  // The settings part is missing, so with telemetry off the record isn't even filled.
  EXPECT_FALSE(off.service->sceneSave().has_settings());
}

TEST(TelemetrySceneRecords, SceneEndRatesAndDominantResolution) {
  SceneRenderStats stats;
  // Frame times are in microseconds: 10000 is 100 frames per second, the highest here, and the
  // single 40000 below is 25, the lowest.
  for (int i = 0; i < 60; ++i) stats.addFrame(i == 0 ? 10000 : 20000, 1.5f, 1920, 1080);
  for (int i = 0; i < 39; ++i) stats.addFrame(20000, 1.0f, 1280, 720);
  stats.addFrame(40000, 1.0f, 1280, 720);
  tesmor::EventSceneEnd record;
  // 60 of 100 frames at 1920 by 1080 give 0.6. The share counts frames, not time: by time it would
  // be 1.19 of 2.01 seconds, about 0.59. The length is whole seconds plus one, so 12345 ms gives
  // 13.
  fillSceneEndRecord(&record, "session", "scene", stats, 12345);
  const std::string text = decoded(record);
  for (const char* line : {"duration_sec: 13", "fps_max: 100", "fps_min: 25", "vram_gb_max: 1.5",
                           "dominant_res {\n  width: 1920\n  height: 1080\n  relative_time: 0.6\n}"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;

  // Three frames: the average is the frame count over the total time.
  SceneRenderStats three;
  for (int time : {10000, 20000, 40000}) three.addFrame(time, 0, 640, 480);
  fillSceneEndRecord(&record, "session", "scene", three, 0);
  EXPECT_EQ(record.fps_max(), 100.0f);
  EXPECT_EQ(record.fps_min(), 25.0f);
  // 3 frames in 70000 microseconds are about 42.9 per second; averaging the three rates 100, 50
  // and 25 would give 58.3.
  EXPECT_FLOAT_EQ(record.fps_avg(), 3.0f * 1000000.0f / 70000.0f);
  // A length of 0 ms still gives 1, by the same whole seconds plus one.
  EXPECT_EQ(record.duration_sec(), 1u);
}

TEST(TelemetrySceneRecords, ClosingASceneSendsTheSaveAndTheEnd) {
  Telemetry telemetry(true);
  SceneRenderStats stats;
  stats.addFrame(20000, 0, 1280, 720);
  bool startupScene = true;
  int saves = 0;
  // 2500 is the scene's length and 4321 the start-up scene's time, both in milliseconds: they come
  // out as 3 and 4.321 seconds.
  SceneEndFacts facts{"session", "scene", &stats, 2500, 1, &startupScene, 4321};
  QSignalSpy sent(telemetry.service.get(), &TesmorTelemetry::message);
  ASSERT_TRUE(sendSceneEndRecords(*telemetry.service, facts, [&] { ++saves; }));
  EXPECT_EQ(saves, 1);
  // The callback only counts here and sends nothing, so the one message is the scene end.
  EXPECT_EQ(sent.count(), 1);
  // The flag is cleared through the pointer, which marks the start-up scene's time as recorded.
  EXPECT_FALSE(startupScene);
  EXPECT_FLOAT_EQ(telemetry.service->sessionEnd().features().startup_scene_seconds(), 4.321f);
  EXPECT_TRUE(has(decoded(telemetry.service->sceneEnd()), "duration_sec: 3\n"));

  // No scene loaded, or telemetry off: nothing.
  facts.loadedScenes = 0;
  EXPECT_FALSE(sendSceneEndRecords(*telemetry.service, facts, [&] { ++saves; }));
  Telemetry off(false);
  // Back to one loaded scene and a set start-up flag, so that telemetry being off is the only
  // reason left for sending nothing and for the flag staying set.
  facts.loadedScenes = 1;
  startupScene = true;
  EXPECT_FALSE(sendSceneEndRecords(*off.service, facts, [&] { ++saves; }));
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(startupScene);
}

TEST(TelemetrySceneRecords, LiveLinkTimeAfterAClientLeaves) {
  tesmor::EventSceneEnd record;
  // Without a client that has left, the field stays out of the record although a time is given.
  recordLiveLinkTime(&record, false, 9000);
  EXPECT_FALSE(has(decoded(record), "livelink_duration_sec"));
  // 9000 ms become 10: whole seconds plus one, even for an exact number of seconds.
  recordLiveLinkTime(&record, true, 9000);
  EXPECT_TRUE(has(decoded(record), "livelink_duration_sec: 10\n"));
}

TEST(TelemetrySceneRecords, SnapshotsAndWalkthroughs) {
  AppProps app;
  SceneProps scene;
  app.setSnapshotRes(QSize(1920, 1080));
  app.setSnapshotSamples(64);
  app.setSnapshotCameraType(3);
  app.setSequenceFPS(24.0f);
  tesmor::EventSceneEnd record;
  // 40 samples reached out of a limit of 64 shows that the snapshot keeps both numbers apart.
  appendSnapshotRecord(&record, app, scene, 40, 12.5f);
  // 48 frames at 24 per second are a length of 2 seconds. This adds the entry; the next call
  // completes it with the render time and reports the full 64 samples as reached.
  appendWalkthroughRecord(&record, app, 48);
  finishWalkthroughRecord(&record, app, scene, 30.0f);
  const std::string text = decoded(record);
  // The indentation is part of the match and proves the nesting, for example that the snapshot
  // settings lie inside the walkthrough.
  for (const char* line :
       {"snapshots {\n  width: 1920\n  height: 1080\n  samples_max: 64\n  samples_reached: 40\n"
        "  render_time_sec: 12.5\n  settings {",
        "cam_type: SPHERE\n}", "walkthroughs {\n  snapshot_settings {\n    width: 1920",
        "    samples_reached: 64\n    render_time_sec: 30\n", "  fps: 24\n  duration_sec: 2\n}"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;

  // No rate: no length; a camera type outside the enum stays the default.
  app.setSequenceFPS(0.0f);
  app.setSnapshotCameraType(9);
  tesmor::EventSceneEnd other;
  // A rate of 0 gives a length of 0 instead of a division by zero.
  appendWalkthroughRecord(&other, app, 48);
  appendSnapshotRecord(&other, app, scene, 1, 1.0f);
  EXPECT_EQ(other.walkthroughs(0).duration_sec(), 0.0f);
  EXPECT_EQ(other.snapshots(0).cam_type(), tesmor::Snapshot::PERSPECTIVE);
}

}  // namespace
