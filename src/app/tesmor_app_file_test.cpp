// The file commands, images, snapshots and image sequences of TesmorApp, over a fake
// window, scripted prompts and a core on the built-in "primitives" scene at 64 x 36.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

#include "app/app_renderer.h"
#include "app/snapshot_file_names.h"
#include "app/testing/app_rig.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/null_animation.h"
#include "settings/scene_props.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"
#include "win/root.h"

namespace {

// The chosen name is put in front of a printf-style number field, so each percent sign of its own
// has to be doubled or the formatter would take it for a field. For "100%_final.png" the suffix
// comes off, the text becomes "100%%_final", and frame 7 prints as "100%_final_00007.png". The
// suffix matches in either case, and a dot in a folder name, as in "a.b/c", cuts nothing.
TEST(SnapshotFileNames, SequencePatternsKeepTheNameAsTextAndCutOnlyAPngSuffix) {
  struct Case {
    const char* chosen;
    const char* pattern;
    // The pattern filled in with frame 7; here the doubled percent signs must have become single
    // again.
    const char* frameSeven;
  };
  const Case cases[] = {
      {"frame.png", "frame_%05d.png", "frame_00007.png"},
      {"FRAME.PNG", "FRAME_%05d.png", "FRAME_00007.png"},
      {"shot", "shot_%05d.png", "shot_00007.png"},
      {"C:/out/shot", "C:/out/shot_%05d.png", "C:/out/shot_00007.png"},
      {"a.b/c", "a.b/c_%05d.png", "a.b/c_00007.png"},
      {"100%_final.png", "100%%_final_%05d.png", "100%_final_00007.png"},
      {"%s%n%d.png", "%%s%%n%%d_%05d.png", "%s%n%d_00007.png"},
      {".png", "_%05d.png", "_00007.png"},
  };
  for (const Case& c : cases) {
    const QString pattern = sequencePattern(QString::fromUtf8(c.chosen));
    EXPECT_EQ(QString::fromUtf8(c.pattern), pattern) << c.chosen;
    EXPECT_EQ(c.frameSeven, sequenceFrameName(pattern.toStdString(), 7)) << c.chosen;
  }
  // A name longer than the buffer is cut, never overrun.
  EXPECT_EQ(255u, sequenceFrameName(std::string(400, 'x') + "_%05d.png", 1).size());
}

TEST(SnapshotFileNames, AnImageBesideTheSceneLosesOnlyADocumentOrSceneSuffix) {
  // A fixed time with one-digit parts and milliseconds: 5 March 2021, 14:07:09.123 must print as
  // 21-03-05_14-07-09-123, with the zeros kept.
  const QDateTime when(QDate(2021, 3, 5), QTime(14, 7, 9, 123));
  struct Case {
    const char* scene;
    const char* image;
  };
  // The first three suffixes are dropped in either case of letters; ".abc" is not a known one, so
  // it stays in the name as "room.abc_...".
  const Case cases[] = {
      {"/s/room.zescene", "/s/room_21-03-05_14-07-09-123.png"},
      {"/s/ROOM.ZEDX", "/s/ROOM_21-03-05_14-07-09-123.png"},
      {"/s/room.prosket", "/s/room_21-03-05_14-07-09-123.png"},
      {"/s/room.abc", "/s/room.abc_21-03-05_14-07-09-123.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QString::fromUtf8(c.image), imageNameBesideScene(QString::fromUtf8(c.scene), when)) << c.scene;
}

// An application over a fake window and scripted prompts, with a presentation object
// and a core on the built-in "primitives" scene at 64 x 36.
class FileActions : public ::testing::Test {
 protected:
  // The order matters: `window` is null until the application's set-up fills it through the
  // address passed here, and attachCore dereferences it, so the main window has to be created
  // first. The scene is opened last, on the attached core.
  FileActions() {
    app = std::make_unique<TesmorApp>(fakeWindowEnvironment(&window, &prompts));
    app->createMainWindow();
    attachCore(*app, *window, 64, 36, &importer);
    // Four samples make one image, and each rendered frame adds one sample. The frame counts the
    // tests expect follow from this: 4 for a snapshot, 40 for a sequence of ten images.
    app->appSettings->setSnapshotSamples(4);
    // Differs from the core's 64 x 36, so a test can tell the snapshot size from the restored one.
    app->appSettings->setSnapshotRes(QSize(80, 45));
    app->appSettings->setSequenceFPS(24.0f);
    scenePath = dir.filePath(QStringLiteral("primitives.zescene"));
    // The file is left empty: it gives the path something to point at, while the geometry comes
    // from the built-in importer.
    QFile file(scenePath);
    file.open(QIODevice::WriteOnly);
    file.close();
    app->openScene(scenePath);
    EXPECT_FALSE(app->lastLoadFailed);
    // Drops the calls recorded during set-up, since several tests compare the complete list of
    // calls that match a filter.
    window->calls.clear();
  }
  // Queued images are waited for first, because they are written into `dir`, which is removed when
  // the members are destroyed. The renderer is released while the application that holds it still
  // exists.
  ~FileActions() override {
    waitForImages();
    app->renderer->release();
    app.reset();
  }

  // Frames until the snapshot or sequence ends (at most `limit`).
  int renderUntilIdle(int limit) {
    // The count returned tells the caller whether the work ended by itself: a result equal to
    // `limit` can mean that it was cut off. The tests that check the count therefore pass a limit
    // well above it, such as 100 for an expected 40.
    int frames = 0;
    while (frames < limit && (app->remainingSamples > 0 || app->sequenceRunning)) {
      app->renderFrame();
      ++frames;
    }
    return frames;
  }
  // Polls the application's count of image bytes not yet written, every 2 ms and for at most 10
  // seconds. A timeout is not reported here; the checks on the files that follow would show it.
  void waitForImages() {
    QElapsedTimer waited;
    waited.start();
    while (TesmorApp::pendingImageBytes.load() > 0 && waited.elapsed() < 10000) QThread::msleep(2);
  }
  // A timeline of `frames` frames from frame 0.
  void timeline(int frames) {
    // An animation without content of its own serves to give the timeline its length. Its 24
    // frames per second equal the sequence rate set in the constructor, so each timeline frame
    // yields one image.
    auto* item = new NullAnimation(app.get());
    item->setFps(24.0, false);
    item->setSpanFrames(0, frames);
    app->rootAnimation->insertAnimation(item, -1);
  }
  QString out(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  // Sorted by name, which is also frame order because the numbers are padded with zeros to five
  // digits. Subfolders are not searched.
  QStringList pngs() const { return QDir(dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name); }
  // The filter keeps every call that contains the text at any position, so the text has to be
  // distinctive enough not to match other calls.
  QStringList windowCalls(const char* prefix) const { return window->calls.filter(QString::fromLatin1(prefix)); }

  // Members are destroyed in reverse order. `dir`, `prompts` and `importer` stand before `app`
  // because the application works with them and must be gone before they are.
  win::ScopedRoot root;
  QTemporaryDir dir;
  ScriptedPrompts prompts;
  zedx::testing::BuiltinImporter importer;
  // Filled in through its address during the application's set-up and not deleted by the fixture.
  FakeAppWindow* window = nullptr;
  std::unique_ptr<TesmorApp> app;
  QString scenePath;
};

// Reads the image size with ImageMagick's `identify` command, so the file is decoded by something
// other than the code under test. The result looks like "80 x 45"; if the program can't be started
// the result is empty and the comparison fails.
QString identify(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w x %h"), path});
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(FileActions, ASnapshotWritesItsImageAtTheSnapshotSizeAndPutsTheRenderStateBack) {
  // The scene gets a denoiser amount and motion blur while the snapshot settings turn both off.
  // The two must differ, or the test could not see them change for the snapshot and come back
  // after it.
  app->sceneSettings->setPostDenoiserAmount(0.5);
  app->sceneSettings->setPostMotionBlur(true);
  app->appSettings->setSnapshotDenoise(false);
  app->appSettings->setSnapshotMoblur(false);
  app->appSettings->setSnapshotCameraType(2);
  app->appSettings->setSnapshotFovX(90.0f);
  app->appSettings->setSnapshotFovY(45.0f);
  app->appSettings->setSnapshotEyeDistMM(65);
  app->appSettings->setSnapshotRotFocus(true);
  // A reference into the core's live scene, so the checks below read the values of the moment: the
  // snapshot's first, then the restored ones.
  const zedx::ViewParams& view = app->core->scene().view.params;
  // Masks out the low four bits and bit 0x80, which the snapshot is expected to set. With camera
  // type 2 the result must be 0x82 plus these other bits, unchanged.
  const int32_t otherFlags = view.physical.cameraTypeAndFlags & ~0x8F;
  const QString png = out("snap.png");
  app->onFileRenderSnapshot(png);
  EXPECT_TRUE(app->isSnapshotRendering());
  EXPECT_EQ(0x82 | otherFlags, view.physical.cameraTypeAndFlags);
  // The settings are in degrees and the view is in radians: 90 becomes pi / 2 and 45 becomes pi /
  // 4.
  EXPECT_FLOAT_EQ(3.1415927f / 2, view.panoFovX);
  EXPECT_FLOAT_EQ(3.1415927f / 4, view.panoFovY);
  // 65 mm is 0.065 m, and dividing by the scene's metres per unit gives scene units. At 0.01
  // metres per unit that would be 6.5 units.
  EXPECT_FLOAT_EQ(0.065f / app->core->scene().settings.metersScale, view.eyeDistance);
  EXPECT_EQ(80, app->core->width());
  EXPECT_EQ(0.0, app->sceneSettings->postDenoiserAmount());
  EXPECT_FALSE(app->sceneSettings->postMotionBlur());
  EXPECT_EQ(4, renderUntilIdle(20));
  // There is no wait for queued images here: a single snapshot must be on disk by the time its
  // last frame returns.
  EXPECT_EQ(QStringLiteral("80 x 45"), identify(png));
  EXPECT_EQ(0, view.physical.cameraTypeAndFlags & 0xF);
  EXPECT_EQ(64, app->core->width());
  EXPECT_EQ(36, app->core->height());
  EXPECT_EQ(0.5, app->sceneSettings->postDenoiserAmount());
  EXPECT_TRUE(app->sceneSettings->postMotionBlur());
  EXPECT_FALSE(app->keptRenderState.kept);
  // The viewport's minimum size is lifted before the first sample and put back before the window
  // hears that the snapshot ended. The progress arguments are the image, the sample and the
  // samples per image.
  EXPECT_EQ((QStringList{"beginSnapshotSequence(1)", "setViewportMinimumSize(0, 0)",
                         "updateSnapshotProgress(1, 1, 4)", "updateSnapshotProgress(1, 2, 4)",
                         "updateSnapshotProgress(1, 3, 4)", "updateSnapshotProgress(1, 4, 4)",
                         "setViewportMinimumSize(1, 1)", "endSnapshot(0, 0, done)"}),
            window->calls.filter(QRegularExpression(QStringLiteral("Snapshot|Viewport"))));
  // The render size changes exactly twice, once to the snapshot's and once back, however many
  // samples are rendered.
  EXPECT_EQ((QStringList{"applyRenderResolution(80, 45)", "applyRenderResolution(64, 36)"}),
            window->fake.calls.filter(QStringLiteral("applyRenderResolution")));
}

TEST_F(FileActions, ASnapshotAbortedWithoutSavingWritesNothing) {
  app->onFileRenderSnapshot(out("aborted.png"));
  // Two of the four samples, so the abort comes while the image is unfinished.
  app->renderFrame();
  app->renderFrame();
  app->onFileAbortSnapshot();
  EXPECT_FALSE(app->isSnapshotRendering());
  EXPECT_TRUE(pngs().isEmpty());
  EXPECT_EQ(64, app->core->width());
  EXPECT_EQ(QStringList{"endSnapshot(0, 0, aborted)"}, windowCalls("endSnapshot"));
  // Further frames are interactive ones again.
  app->renderFrame();
  // Still the two calls from before the abort: the frame just rendered must not count as a
  // snapshot sample.
  EXPECT_EQ(2, windowCalls("updateSnapshotProgress").size());
}

TEST_F(FileActions, ASequenceWritesOneNumberedImagePerTimelineFrame) {
  timeline(10);
  app->onFileRenderSequence(out("shot"), QString());
  EXPECT_TRUE(app->sequenceRunning);
  // Ten images of four samples each.
  EXPECT_EQ(40, renderUntilIdle(100));
  waitForImages();
  QStringList expected;
  // File numbers start at 1 although the timeline starts at frame 0, so ten frames end at
  // shot_00010.png.
  for (int i = 1; i <= 10; ++i) expected << QStringLiteral("shot_%1.png").arg(i, 5, 10, QLatin1Char('0'));
  EXPECT_EQ(expected, pngs());
  EXPECT_EQ(QStringLiteral("80 x 45"), identify(out("shot_00010.png")));
  EXPECT_EQ(QStringList{"beginSnapshotSequence(10)"}, windowCalls("beginSnapshotSequence"));
  EXPECT_EQ(QStringList{"endSequence(10, 10, done)"}, windowCalls("endSequence"));
  EXPECT_EQ(64, app->core->width());
  EXPECT_FALSE(app->isSnapshotRendering());
}

TEST_F(FileActions, APercentSignInTheSequenceNameIsWrittenAsItIs) {
  timeline(2);
  // This takes the name all the way through the escaping and the number formatting to the disk. A
  // single percent sign left in the pattern would spoil the file name.
  app->onFileRenderSequence(out("100%_final.png"), QString());
  renderUntilIdle(20);
  waitForImages();
  EXPECT_EQ((QStringList{"100%_final_00001.png", "100%_final_00002.png"}), pngs());
}

TEST_F(FileActions, AnAbortFromTheProgressWindowWritesNoFileForTheUnfinishedImage) {
  timeline(10);
  // The callback runs inside renderFrame, so the abort arrives while a frame of the sequence is
  // still being handled, and the frame has to cope with its sequence ending underneath it.
  window->onSnapshotProgress = [this](int frame, int sample) {
    if (frame == 3 && sample == 2) app->onFileAbortSnapshot();
  };
  app->onFileRenderSequence(out("shot.png"), QString());
  // Two complete images of four samples plus two samples of the third: 4 + 4 + 2 = 10 frames.
  EXPECT_EQ(10, renderUntilIdle(100));
  waitForImages();
  EXPECT_EQ((QStringList{"shot_00001.png", "shot_00002.png"}), pngs());
  EXPECT_EQ(QStringList{"endSequence(3, 10, aborted)"}, windowCalls("endSequence"));
  EXPECT_FALSE(app->sequenceRunning);
  EXPECT_EQ(0, app->sequenceFrame);
  EXPECT_EQ(64, app->core->width());
}

TEST_F(FileActions, WithMoreThanAGibibyteQueuedASequenceImageIsOnDiskBeforeTheNextStarts) {
  timeline(2);
  constexpr int64_t kQueued = int64_t(3) << 30;
  // Raises the counter by 3 GiB to imitate a long queue without rendering one. The counter is
  // static and shared with other tests, so the same amount has to come off again below.
  TesmorApp::pendingImageBytes.fetch_add(kQueued);
  QStringList onDiskAtSecondImage;
  window->onSnapshotProgress = [&](int frame, int sample) {
    // The first sample of the second image is the earliest progress call at which the first file
    // has to exist.
    if (frame == 2 && sample == 1) onDiskAtSecondImage = pngs();
  };
  app->onFileRenderSequence(out("shot"), QString());
  renderUntilIdle(20);
  // Taken off before the fixture is torn down; otherwise waitForImages would sit out its full 10
  // seconds.
  TesmorApp::pendingImageBytes.fetch_sub(kQueued);
  EXPECT_EQ(QStringList{"shot_00001.png"}, onDiskAtSecondImage);
  EXPECT_EQ((QStringList{"shot_00001.png", "shot_00002.png"}), pngs());
}

TEST_F(FileActions, EmptyNamesDoNothing) {
  // Without this, saving beside the scene and reloading would find the name of the scene opened by
  // the constructor.
  app->sceneSettings->setFilenameScene(QString());  // no scene file
  EXPECT_FALSE(app->onFileSaveImage(QString()));
  EXPECT_FALSE(app->onFileSaveImageInDir());  // no scene file name
  EXPECT_FALSE(app->onFileSaveConfigAs(QString()));
  app->onFileRenderSnapshot(QString());
  app->onFileRenderSequence(QString(), QString());
  app->onFileOpen(QString());
  app->onFileReloadScene();
  EXPECT_FALSE(app->isSnapshotRendering());
  EXPECT_FALSE(app->sequenceRunning);
  EXPECT_TRUE(app->pendingScenePath.isEmpty());
  EXPECT_TRUE(window->calls.filter(QRegularExpression(QStringLiteral("Snapshot|Sequence"))).isEmpty());
  // An empty name is dropped silently: no prompt, no call to the window and no file.
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_TRUE(pngs().isEmpty());
}

TEST_F(FileActions, SavedImagesGoWhereTheyAreNamed) {
  EXPECT_TRUE(app->onFileSaveImage(out("view.png")));
  // A saved view has the core's current size, 64 x 36, and not the 80 x 45 of the snapshot
  // settings.
  EXPECT_EQ(QStringLiteral("64 x 36"), identify(out("view.png")));
  app->sceneSettings->setFilenameScene(out("room.ZEDX"));
  // Replaces the clock so that the time in the file name is known in advance.
  app->imageClock = [] { return QDateTime(QDate(2021, 3, 5), QTime(14, 7, 9, 123)); };
  EXPECT_TRUE(app->onFileSaveImageInDir());
  EXPECT_TRUE(QFileInfo::exists(out("room_21-03-05_14-07-09-123.png")));
  // A folder that does not exist: the failure is reported and logged.
  EXPECT_FALSE(app->onFileSaveImage(out("missing/view.png")));
  EXPECT_TRUE(app->logCopy().contains("Failed to save output to file"));
}

// The File menu's saves write the scene's whole document (its slots and main scene), not
// the settings alone as the defaults command does.
TEST_F(FileActions, TheSavesWriteTheWholeDocumentAndMarkTheStacksClean) {
  app->sceneSettings->setFilenameScene(out("room.zescene"));
  app->sceneSettings->setFilenameMainZEScene(out("room.zescene"));
  // The first slot is the scene's own camera; the document keeps the ones after it.
  if (app->cameras.isEmpty()) app->newCameraSlot(QStringLiteral("Original Camera"));
  app->newCameraSlot(QStringLiteral("Kept view"));
  // One slot for the scene's own camera and one added here. The checks below need the second, as
  // the first is not written.
  ASSERT_EQ(2, app->cameras.size());
  const QString slot = app->cameras.last()->objectName();
  struct Case {
    const char* saveAs;  // null: save beside the scene
    const char* written;
  };
  // The first case passes no name, so room.zescene is saved beside itself as room.prosket; the
  // second names its own file.
  for (const Case& c : {Case{nullptr, "room.prosket"}, Case{"other.prosket", "other.prosket"}}) {
    SCOPED_TRACE(c.written);
    EXPECT_TRUE(c.saveAs ? app->onFileSaveConfigAs(out(c.saveAs)) : app->onFileSaveConfig());
    QFile file(out(c.written));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("\"cameras\"")) << text.left(200).constData();
    EXPECT_TRUE(text.contains(slot.toUtf8()));
    EXPECT_TRUE(text.contains("\"root_filename\""));
    // A successful save has to mark the present state of the undo stack as the saved one.
    EXPECT_FALSE(app->sceneUndo.isModified());
    EXPECT_TRUE(prompts.asked.empty());
  }
}

TEST_F(FileActions, AFailedSaveSaysWhereItWasToGoAndKeepsTheCleanMarks) {
  struct Case {
    const char* scene;
    const char* saveAs;  // null: save beside the scene
    const char* text;
  };
  // The wording depends on the route: beside a scene file, over the document that is itself the
  // scene's file, or to a name the user chose. The folder does not exist, so each of these writes
  // fails.
  const Case cases[] = {
      {"/nonexistent/room.zescene", nullptr, "Couldn't save next to\n/nonexistent/room.zescene"},
      {"/nonexistent/room.prosket", nullptr, "Couldn't save /nonexistent/room.prosket"},
      {"/nonexistent/room.zescene", "/nonexistent/other.prosket", "Couldn't save to\n/nonexistent/other.prosket"},
  };
  for (const Case& c : cases) {
    app->sceneSettings->setFilenameScene(QString::fromUtf8(c.scene));
    // The answer is queued before the save, because the warning comes up during the call.
    prompts.answerButton(QMessageBox::Ok);
    EXPECT_FALSE(c.saveAs ? app->onFileSaveConfigAs(QString::fromUtf8(c.saveAs)) : app->onFileSaveConfig());
    ASSERT_FALSE(prompts.asked.empty());
    EXPECT_EQ(QStringLiteral("warning"), prompts.asked.back().call);
    EXPECT_EQ(QStringLiteral("Error saving Prosket file"), prompts.asked.back().title);
    EXPECT_EQ(QString::fromUtf8(c.text), prompts.asked.back().text);
    // An index of -1 means that no saved state is recorded, so the failed attempt must not have
    // set one.
    EXPECT_EQ(-1, app->sceneUndo.savedIndex());
    EXPECT_EQ(-1, app->cameraUndo.savedIndex());
  }
}

TEST_F(FileActions, ReloadMakesTheSceneThePendingOpenAgain) {
  app->sceneSettings->setFilenameScene(scenePath);
  app->onFileReloadScene();
  // Reloading merely queues the path; the load itself happens in the next idle tick, which also
  // empties the path.
  EXPECT_EQ(scenePath, app->pendingScenePath);
  EXPECT_TRUE(app->reloadRequested);
  app->onIdleTick();
  EXPECT_TRUE(app->pendingScenePath.isEmpty());
  EXPECT_FALSE(app->lastLoadFailed);
}

TEST_F(FileActions, OpenQueuesScenesAndHandsDocumentsToTheirLoader) {
  app->onFileOpen(out("other.zescene"));
  EXPECT_EQ(out("other.zescene"), app->pendingScenePath);
  app->pendingScenePath.clear();
  // The suffix decides, in either case of letters. None of these files exists, as the test looks
  // at the route taken: a document must never become a pending scene.
  for (const char* document : {"a.zedx", "b.ZEDX", "c.prosket"}) {
    app->onFileOpen(out(document));
    EXPECT_TRUE(app->pendingScenePath.isEmpty()) << document;
  }
  // A document as the scene's file reloads through the document.
  app->sceneSettings->setFilenameScene(out("c.prosket"));
  app->onFileReloadScene();
  EXPECT_TRUE(app->pendingScenePath.isEmpty());
  EXPECT_FALSE(app->reloadRequested);
}

TEST_F(FileActions, APauseByTheUserKeepsFirstPersonAndSetsNoAutomaticPause) {
  app->firstPersonMode = true;
  app->fpsNavigationMode = true;
  // Goes in as the user's own pause, so `paused` is set while `autoPaused` and both navigation
  // flags keep their values.
  app->onPauseRender(true);
  EXPECT_TRUE(app->paused);
  EXPECT_TRUE(app->firstPersonMode);
  EXPECT_TRUE(app->fpsNavigationMode);
  EXPECT_FALSE(app->autoPaused);
  app->onPauseRender(false);
  EXPECT_FALSE(app->paused);
  EXPECT_TRUE(app->firstPersonMode);
}

TEST_F(FileActions, ASnapshotResumesAPausedRendererAndIgnoresAStrayAbort) {
  window->fake.renderToggle.setChecked(false);
  // With no snapshot running, both ways of ending one must leave the window alone.
  app->onFileAbortSnapshot();
  app->onFileAbortSnapshotAndSave();
  EXPECT_TRUE(window->calls.filter(QStringLiteral("Snapshot")).isEmpty());
  app->onFileRenderSnapshot(out("resumed.png"));
  EXPECT_TRUE(window->fake.renderToggle.isChecked());
  EXPECT_EQ(QStringList{"onPause_internal(true)"}, window->fake.calls.filter(QStringLiteral("onPause_internal")));
  // Saving the image so far ends the snapshot with it.
  app->renderFrame();
  // One sample of four is enough: the image is written at its full 80 x 45 from what has been
  // gathered so far.
  app->onFileAbortSnapshotAndSave();
  EXPECT_FALSE(app->isSnapshotRendering());
  EXPECT_EQ(QStringLiteral("80 x 45"), identify(out("resumed.png")));
  EXPECT_EQ(64, app->core->width());
}

// A scene load that reports progress, as a large one does: the progress pumps the
// event queue, where the command server's request to open a document waits.
class SlowImporter : public zedx::testing::BuiltinImporter {
 public:
  ZUtils::ErrorCode parseScene(zedx::Scene& scene, const char* path, zedx::SceneImportContext& context) override {
    // Counts the loads that are under way. A peak of 1 means that no load started inside another;
    // a nested one would make it 2.
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    if (during) during();
    ZUtils::ErrorCode result = BuiltinImporter::parseScene(scene, path, context);
    --depth;
    return result;
  }
  // Called on entry to parseScene, before the scene is read, which puts it in the middle of a
  // load.
  std::function<void()> during;
  int depth = 0;
  int maxDepth = 0;
};

// A request that arrives while a scene loads (the command server's open, a document,
// image or table chosen meanwhile) runs once the load has ended, not inside it.
TEST(FileActionsNested, ARequestMadeDuringALoadRunsAfterItNotInsideIt) {
  const QByteArray notice = "Error loading Prosket file";  // the document is not there
  const struct {
    const char* what;
    std::function<void(TesmorApp&, const QString&)> request;
    // Tells whether the request took effect, judged by what it leaves behind: a log line for a
    // document that isn't there, or the new file name in the scene settings for an image or table.
    std::function<bool(TesmorApp&, const QString&)> ran;
  } cases[] = {
      {"command server open", [](TesmorApp& a, const QString& f) { a.onFileOpen(f + ".prosket"); },
       [&](TesmorApp& a, const QString&) { return a.logCopy().contains(notice); }},
      {"document", [](TesmorApp& a, const QString& f) { a.onFileOpenConfig(f + ".prosket", false); },
       [&](TesmorApp& a, const QString&) { return a.logCopy().contains(notice); }},
      {"environment", [](TesmorApp& a, const QString& f) { a.onEnvOpen(f + ".hdr"); },
       [](TesmorApp& a, const QString& f) { return a.sceneSettings->filenameHDRI() == f + ".hdr"; }},
      {"table", [](TesmorApp& a, const QString& f) { a.onPostLUTOpen(f + ".cube"); },
       [](TesmorApp& a, const QString& f) { return a.sceneSettings->filenameLUT() == f + ".cube"; }},
      {"background", [](TesmorApp& a, const QString& f) { a.onBackgroundOpen(f + ".png"); },
       [](TesmorApp& a, const QString& f) { return a.sceneSettings->filenameBackground() == f + ".png"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its own application. The first two look for the same log line, so a shared
    // log would let one case pass on the other's message.
    win::ScopedRoot root;
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    SlowImporter importer;
    FakeAppWindow* window = nullptr;
    TesmorApp app(fakeWindowEnvironment(&window, &prompts));
    app.createMainWindow();
    attachCore(app, *window, 64, 36, &importer);
    const QString scene = dir.filePath(QStringLiteral("primitives.zescene"));
    QFile(scene).open(QIODevice::WriteOnly);
    const QString requested = dir.filePath(QStringLiteral("requested"));
    // Set directly instead of through openScene, so that the load starts inside the onIdleTick
    // call below, after the request has been queued.
    app.pendingScenePath = scene;
    // The request's signal arrives while the scene loads.
    QMetaObject::invokeMethod(
        &app, [&] { c.request(app, requested); }, Qt::QueuedConnection);
    bool requestRanDuringLoad = false;
    // Each progress call pumps the event queue, so the queued request is delivered here, within
    // the load. It must be held back, and `loadDepth` must show that a load is running.
    importer.during = [&] {
      for (int i = 0; i < 3; ++i) app.onCoreProgress("Parsing", uint64_t(i), 3);
      requestRanDuringLoad = c.ran(app, requested) || app.loadDepth == 0;
    };
    app.onIdleTick();
    EXPECT_FALSE(requestRanDuringLoad);
    EXPECT_EQ(1, importer.maxDepth);
    EXPECT_EQ(0, app.loadDepth);
    // The held-back request has to run within these two passes over the event queue, without
    // starting a nested load.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.ran(app, requested));
    EXPECT_EQ(1, importer.maxDepth);
    EXPECT_EQ(0, app.loadDepth);
    app.renderer->release();
  }
}

}  // namespace
