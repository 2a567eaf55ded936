// File commands, images, snapshots, image sequences, the render resolution and live link.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <QAction>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/snapshot_file_names.h"
#include "foundation/log.h"
#include "renderer/gpu/async_task_manager.h"
#include "renderer/gpu/png_task.h"
#include "renderer/scene/import_services.h"
#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "ui/main_window_interface.h"
#include "ui/ui_prompts.h"
#include "zeth/valloc.h"

namespace {

// Carries out the file, live-link and resolution commands and drives offline rendering of
// snapshots and sequences. Opening a scene only leaves its path in pendingScenePath, and commands
// that arrive during a load are queued again. Offline rendering shares remainingSamples and
// sequenceRunning: beginSnapshot fills the count and switches to the snapshot settings, then
// beforeSnapshotFrame and afterSnapshotFrame must enclose each render pass. When the count reaches
// zero, finishSnapshot saves the image, and after the last frame of a sequence onFileAbortSnapshot
// closes the whole run and restores the viewport's settings.
constexpr int64_t kSynchronousAbove = 1073741824;  // 1 GiB of PNG data waiting
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;

// The live-link lock of the core's scene, held for a command; the lock is recursive, so
// the core's own port change may take it again inside.
class LiveLinkLock {
 public:
  // Blocks the calling thread, retrying each millisecond until the lock is free. A null link, or
  // one without services or a renderer, gives an object that holds nothing.
  explicit LiveLinkLock(zedx::PluginHostLink* link)
      : services_(link ? link->services : nullptr), renderer_(link ? link->distributedRenderer : nullptr) {
    if (!held()) return;
    while (!services_->tryLockLiveLink(renderer_)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LiveLinkLock() {
    if (held()) services_->unlockLiveLink(renderer_);
  }
  // A copy would release the same lock a second time in its destructor.
  LiveLinkLock(const LiveLinkLock&) = delete;
  LiveLinkLock& operator=(const LiveLinkLock&) = delete;
  bool clientConnected() const { return held() && services_->clientConnected(renderer_); }

 private:
  // Both pointers keep their values after construction, so the destructor unlocks exactly when the
  // constructor locked.
  bool held() const { return services_ && renderer_; }
  zedx::ImportServices* services_;
  ZUtils::ZethDistributedRenderer* renderer_;
};

// A load under way, for the requests that must wait for its end.
float seconds(ZUtils::Stopwatch& watch) { return float(double(watch.elapsed(ZUtils::kMicroseconds)) * 1e-6); }

}  // namespace

// Returns true when the request was queued, and the caller must then return at once. Callers pass
// a call to themselves, so the request checks loadDepth again when the event loop runs it and is
// queued once more if a load is still under way.
bool TesmorApp::deferWhileLoading(std::function<void()> request) {
  if (loadDepth <= 0) return false;
  QMetaObject::invokeMethod(this, std::move(request), Qt::QueuedConnection);
  return true;
}

// The render resolution.

void TesmorApp::onResolutionChange(int width, int height) {
  renderWidth = width;
  renderHeight = height;
  if (core && !core->setResolution(width, height) && environment.prompts)
    environment.prompts->critical(mainWindow ? mainWindow->widget() : nullptr, tr("Critical Error"),
                                  tr("Not enough memory to change render resolution!"));
  if (mainWindow) mainWindow->window().applyRenderResolution(QSize(width, height));
  // Keeps the time spent on the resolution change out of the next frameWatch reading.
  frameWatch.restart(ZUtils::kMicroseconds);
}

void TesmorApp::onPauseRender(bool pause) {
  // Resuming a running video capture's pacing comes with the capture part.
  paused = pause;
  // An automatic pause only stores the flag: the user's navigation is left alone and no feature
  // use is counted.
  if (autoPaused) return;
  // Paused by the user: the navigation drag ends and is recorded, the keys are cleared,
  // but first person and FPS navigation stay as they are.
  if (pause) focusLossSteps(false);
  telemetryFeatureUsed(&rirevezora::telemetrics::tesmor::FeaturesUsed::set_pause_render);
}

// Live link.

void TesmorApp::onStartLiveLinkServer() {
  if (!core) return;
  LiveLinkLock lock(core->scene().pluginHostLink);
  core->setLiveLinkPort(uint16_t(appSettings->liveLinkPort()));
}

void TesmorApp::onStopLiveLinkServer() {
  if (!core) return;
  zedx::PluginHostLink* link = core->scene().pluginHostLink;
  if (!link || !link->services) return;
  // The transport lets go of the lock while it is stopped, so the stop may hold it.
  LiveLinkLock lock(link);
  // A connected client keeps the server running; the stop is then ignored.
  if (!link->serverRunning || lock.clientConnected()) return;
  ZUtils::ErrorCode stopped = link->services->doneServer();
  stopped.reset();
  link->serverRunning = false;
  link->serverPort = 0;
}

void TesmorApp::onChangeLiveLinkPort() {
  const int initial = appSettings->liveLinkPort();
  // A cancelled dialog, or an environment without prompts, keeps the old port.
  int port = initial;
  if (environment.prompts)
    port = environment.prompts
               ->integer(mainWindow ? mainWindow->widget() : nullptr, tr("Enter Live Link Port"), tr("Port"), initial,
                         1024, 65535, 1)
               .value_or(initial);
  appSettings->setLiveLinkPort(port);
  if (!core) return;
  zedx::PluginHostLink* link = core->scene().pluginHostLink;
  LiveLinkLock lock(link);
  // A stopped server is not started by a port change; onStartLiveLinkServer reads the stored port
  // later.
  if (link && link->serverRunning) core->setLiveLinkPort(uint16_t(port));
}

// Files.

void TesmorApp::onFileOpen(const QString& fileName) {
  if (fileName.isEmpty()) return;
  if (deferWhileLoading([this, fileName] { onFileOpen(fileName); })) return;
  // A config is opened right here, while any other file waits in pendingScenePath, where a later
  // request replaces an earlier one that has not been taken yet.
  if (isConfigFile(fileName)) {
    onFileOpenConfig(fileName, true);
    return;
  }
  pendingScenePath = fileName;
}

void TesmorApp::onFileReloadScene() {
  const QString scene = sceneSettings->filenameScene();
  if (scene.isEmpty()) return;
  if (deferWhileLoading([this] { onFileReloadScene(); })) return;
  // A config goes through onFileOpen, so reloadRequested is raised only for other scenes.
  if (isConfigFile(scene)) {
    onFileOpen(scene);
    return;
  }
  reloadRequested = true;
  pendingScenePath = scene;
}

bool TesmorApp::onFileSaveConfig() {
  // The scene's whole document beside it (the one-argument form writes the settings alone).
  const bool saved = saveConfig(QString(), false, false, appSettings->saveCamInConfig());
  const QString scene = sceneSettings->filenameScene();
  if (saved) {
    // Both undo histories move their saved mark only after a successful write, so a failed save
    // does not make unsaved edits look saved.
    sceneUndo.markSaved();
    cameraUndo.markSaved();
  } else if (environment.prompts) {
    const QString text = isConfigFile(scene) ? tr("Couldn't save %1").arg(scene) : tr("Couldn't save next to\n%1").arg(scene);
    environment.prompts->warning(mainWindow ? mainWindow->widget() : nullptr, tr("Error saving Prosket file"), text);
  }
  return saved;
}

bool TesmorApp::onFileSaveConfigAs(const QString& fileName) {
  if (fileName.isEmpty()) return false;
  const bool saved = saveConfig(fileName, false, false, appSettings->saveCamInConfig());
  if (saved) {
    sceneUndo.markSaved();
    cameraUndo.markSaved();
  } else if (environment.prompts) {
    environment.prompts->warning(mainWindow ? mainWindow->widget() : nullptr, tr("Error saving Prosket file"),
                                 tr("Couldn't save to\n%1").arg(fileName));
  }
  return saved;
}

// Images.

bool TesmorApp::onFileSaveImage(const QString& fileName) {
  if (fileName.isEmpty()) return false;
  telemetryFeatureUsed(&rirevezora::telemetrics::tesmor::FeaturesUsed::set_quick_save_image);
  return saveImageAsync(fileName.toUtf8().toStdString(), false);
}

bool TesmorApp::onFileSaveImageInDir() {
  const QString scene = sceneSettings->filenameScene();
  if (scene.isEmpty()) return false;
  telemetryFeatureUsed(&rirevezora::telemetrics::tesmor::FeaturesUsed::set_quick_save_image);
  // The synchronous mode is used so that the result tells whether the file was really written.
  return saveImageAsync(imageNameBesideScene(scene, imageClock()).toUtf8().toStdString(), false);
}

// Saves the core's current image, either before returning or through a PNGTask on the core's
// queue. Only the synchronous mode reports failure in its result; an asynchronous caller gets true
// in every case, and failed writes or read-backs here go to the log.
bool TesmorApp::saveImageAsync(const std::string& path, bool async) {
  // No name: nothing to write (true for the asynchronous mode, as for every case of it).
  if (path.empty()) return async;
  // Writing in place when too much data waits bounds the memory held by queued images. One image
  // of 3840 by 2160 takes 33177600 bytes, so 32 waiting images stay below the limit, while 33
  // exceed it and the next one is written synchronously.
  if (!async || pendingImageBytes.load() > kSynchronousAbove || (core && !core->asyncTasks())) {
    const bool saved = core && core->saveImage(path.c_str());
    if (!saved) logMessage("Failed to save output to file %s", path.c_str());
    return async || saved;
  }
  if (!core) return true;
  ZUtils::ImageInfo info;
  info.width = uint32_t(core->width());
  info.height = uint32_t(core->height());
  info.bitsPerPixel = 32;
  info.channels = 4;
  info.bytesPerPixel = 4;
  info.bgrOrder = 1;  // the read-back is blue-first, as the synchronous save writes it
  // Widened to 64 bits before multiplying, so a very large image does not wrap the byte count.
  const uint64_t bytes = uint64_t(info.width) * info.height * 4;
  auto* pixels = static_cast<uint8_t*>(vmalloc(size_t(bytes)));
  if (!pixels || !core->readBackBeauty(pixels)) {
    vfree(pixels);
    logMessage("Failed to save output to file %s", path.c_str());
    return true;
  }
  // Counted before the submit, because the task receives the counter's address and may run before
  // submit returns.
  pendingImageBytes.fetch_add(int64_t(bytes));
  core->asyncTasks()->submit(new zedx::PNGTask(path.c_str(), info, pixels, bytes, &pendingImageBytes));
  return true;
}

// Snapshots and sequences.

bool TesmorApp::isSnapshotRendering() const { return remainingSamples > 0; }
bool TesmorApp::isSequenceCapturing() const { return sequenceRunning; }
// The frame step asks before the render; the count goes down after it.
bool TesmorApp::isLastSequenceSample() const { return sequenceRunning && remainingSamples == 1; }

void TesmorApp::onFileRenderSnapshot(const QString& fileName) {
  snapshotOutput = fileName.toUtf8().toStdString();
  if (!snapshotOutput.empty()) beginSnapshot();
}

void TesmorApp::onFileRenderSequence(const QString& imageFileName, const QString& videoFileName) {
  // An empty path makes finishSnapshot skip the image files, which is how a sequence with only a
  // video name runs.
  snapshotOutput.clear();
  if (!imageFileName.isEmpty()) snapshotOutput = sequencePattern(imageFileName).toUtf8().toStdString();
  else if (videoFileName.isEmpty()) return;
  renderSequence(videoFileName);
}

// Common start of single snapshots and sequences. For a sequence, sequenceRunning and the frame
// range must be set first, because the number of images given to the window is computed from them.
void TesmorApp::beginSnapshot() {
  onToggleAnimation(false);
  if (mainWindow) {
    mainWindow->beginSnapshotSequence(sequenceRunning ? sequenceEndFrame - sequenceFrame : 1);
    // A paused renderer resumes: the action is checked while rendering runs.
    QAction* render = mainWindow->window().renderAction();
    if (render && !render->isChecked()) {
      render->setChecked(true);
      mainWindow->window().onPause_internal(true);
    }
  }
  remainingSamples = appSettings->snapshotSamples();
  enterSnapshotMode();
  // Started after enterSnapshotMode, so the measured time leaves out the resolution change.
  snapshotWatch.restart(ZUtils::kMicroseconds);
}

void TesmorApp::renderSequence(const QString& videoFileName) {
  sequenceRunning = true;
  rootAnimation->setFps(appSettings->sequenceFPS(), false);
  sequenceFirstFrame = sequenceFrame = rootAnimation->startFrame() + rootAnimation->trimStartFrames();
  // The end is exclusive: a start frame of 0, 10 trimmed frames and a trimmed duration of 50 give
  // 10 and 60, so frames 10 to 59 are rendered.
  sequenceEndFrame = sequenceFirstFrame + rootAnimation->trimmedDurationFrames();
  beginSnapshot();
  // Must follow beginSnapshot: the video is recorded at the render size, which is the snapshot
  // resolution only from then on.
  if (!videoFileName.isEmpty()) startEncoding(true, videoFileName, false);
  sequenceWatch.restart(ZUtils::kMicroseconds);
  telemetrySequenceStarted(sequenceEndFrame - sequenceFrame);
}

// Ends one image. In a sequence it refills the sample count and stays in snapshot mode for the
// next image; a single snapshot leaves that mode and clears the count.
void TesmorApp::finishSnapshot(bool save) {
  if (sequenceRunning) {
    // beforeSnapshotFrame has already advanced sequenceFrame, so the image of animation frame 10
    // is passed on with number 11.
    if (save && !snapshotOutput.empty()) saveImageAsync(sequenceFrameName(snapshotOutput, sequenceFrame), true);
    remainingSamples = appSettings->snapshotSamples();
    if (mainWindow)
      mainWindow->endSnapshot(seconds(snapshotWatch), sequenceFrame - sequenceFirstFrame,
                              sequenceEndFrame - sequenceFirstFrame, !save);
    snapshotWatch.restart(ZUtils::kMicroseconds);
    return;
  }
  // Taken before the count is cleared: 100 samples with 40 remaining give 60. The lower bound of 0
  // covers a sample setting reduced during the render.
  const uint32_t samplesReached = uint32_t(std::max(0, appSettings->snapshotSamples() - remainingSamples));
  // The image must be saved before leaveSnapshotMode, which can change the core's resolution.
  if (save && !snapshotOutput.empty()) saveImageAsync(snapshotOutput, false);
  leaveSnapshotMode();
  remainingSamples = 0;
  const float renderSeconds = seconds(snapshotWatch);
  if (mainWindow) mainWindow->endSnapshot(renderSeconds, 0, 0, !save);
  telemetrySnapshotFinished(samplesReached, renderSeconds);
}

void TesmorApp::onFileAbortSnapshot() { onFileAbortSnapshot(false); }

void TesmorApp::onFileAbortSnapshotAndSave() {
  if (remainingSamples > 0) finishSnapshot(true);
}

// Ends a single snapshot or a whole sequence, and is also the regular end of a sequence, reached
// from afterSnapshotFrame with save set.
void TesmorApp::onFileAbortSnapshot(bool save) {
  if (remainingSamples <= 0 && !sequenceRunning) return;
  // The capture logs its own end.
  if (renderer && renderer->recordingActive()) endEncoding();
  // Runs while sequenceRunning is still set, so that the current image is treated as part of the
  // sequence and gets a numbered name.
  finishSnapshot(save);
  if (sequenceRunning) {
    sequenceSeconds = float(double(sequenceWatch.elapsed(ZUtils::kMilliseconds)) * 0.001);
    if (mainWindow)
      mainWindow->endSequence(sequenceSeconds, sequenceFrame - sequenceFirstFrame,
                              sequenceEndFrame - sequenceFirstFrame, !save);
    // finishSnapshot leaves snapshot mode only for a single image, so a sequence has to do it
    // here.
    leaveSnapshotMode();
    telemetrySequenceFinished(sequenceSeconds);
  }
  sequenceRunning = false;
  // Needed after a sequence, where finishSnapshot has just refilled the count; otherwise
  // isSnapshotRendering() would stay true.
  remainingSamples = 0;
  sequenceFirstFrame = sequenceFrame = sequenceEndFrame = 0;
}

void TesmorApp::enterSnapshotMode() {
  // Recorded before the changes below, as onResolutionChange overwrites renderWidth and
  // renderHeight.
  keptRenderState = {true, renderWidth, renderHeight, float(sceneSettings->postDenoiserAmount()),
                     sceneSettings->postMotionBlur()};
  if (mainWindow) mainWindow->setViewportMinimumSize(QSize(0, 0));
  const QSize size = appSettings->snapshotRes();
  onResolutionChange(size.width(), size.height());
  if (!appSettings->snapshotDenoise()) sceneSettings->setPostDenoiserAmount(0.0);
  sceneSettings->setPostMotionBlur(appSettings->snapshotMoblur());
  if (!core) return;
  zedx::ViewParams& view = core->scene().view.params;
  int32_t& flags = view.physical.cameraTypeAndFlags;
  const int type = appSettings->snapshotCameraType();
  // The camera type occupies the low four bits: flags 0x95 with type 3 become 0x93. A type outside
  // 0 to 15 leaves the current one in place.
  if (type >= 0 && type < 16) flags = (flags & ~0xF) | type;
  view.panoFovX = appSettings->snapshotFovX() * kDegreesToRadians;
  view.panoFovY = appSettings->snapshotFovY() * kDegreesToRadians;
  const float metersScale = core->scene().settings.metersScale;
  // Converts millimetres to scene units: 64 mm at a metersScale of 0.01 gives 0.064 / 0.01 = 6.4.
  // A scale of zero or less counts as 1, which avoids a division by zero.
  view.eyeDistance = float(appSettings->snapshotEyeDistMM()) * 0.001f / (metersScale > 0.0f ? metersScale : 1.0f);
  flags = appSettings->snapshotRotFocus() ? flags | 0x80 : flags & ~0x80;
  view.changed = 1;
}

void TesmorApp::leaveSnapshotMode() {
  if (mainWindow) mainWindow->setViewportMinimumSize(QSize(1, 1));
  // Once restored, the kept state is reset, so a further call does not overwrite settings changed
  // since.
  if (keptRenderState.kept) {
    const KeptRenderState kept = keptRenderState;
    if (kept.width != renderWidth || kept.height != renderHeight) onResolutionChange(kept.width, kept.height);
    sceneSettings->setPostDenoiserAmount(double(kept.denoiserAmount));
    sceneSettings->setPostMotionBlur(kept.motionBlur);
    keptRenderState = {};
  }
  if (!core) return;
  zedx::ViewParams& view = core->scene().view.params;
  view.physical.cameraTypeAndFlags &= ~0xF;
  view.changed = 1;
}

void TesmorApp::beforeSnapshotFrame() {
  // The count equals the full number of samples only before an image's first pass, so the
  // animation advances once per image and stands still for its other samples.
  if (!sequenceRunning || remainingSamples != appSettings->snapshotSamples()) return;
  rootAnimation->setCurrentFrame(sequenceFrame, true);
  ++sequenceFrame;
}

void TesmorApp::afterSnapshotFrame(bool frameOk) {
  if (remainingSamples <= 0) return;
  if (!frameOk) {
    // One failed pass ends everything, including the remaining frames of a sequence, and the
    // current image is not saved.
    onFileAbortSnapshot(false);
    return;
  }
  const int samples = appSettings->snapshotSamples();
  // Progress counts from 1: with 16 samples, 16 remaining shows 1 of 16 and 1 remaining shows 16
  // of 16.
  if (mainWindow)
    mainWindow->updateSnapshotProgress(sequenceRunning ? sequenceFrame - sequenceFirstFrame : 1,
                                       samples - remainingSamples + 1, samples);
  // The progress window's abort may have ended it meanwhile.
  if (remainingSamples <= 0) return;
  if (--remainingSamples == 0) {
    // sequenceFrame already points past the image just completed, so reaching the exclusive end
    // means that the last frame is done.
    if (sequenceRunning && sequenceFrame >= sequenceEndFrame)
      onFileAbortSnapshot(true);
    else
      finishSnapshot(true);
  }
  // Saving or ending above may take long; the restart keeps that time out of the next frameWatch
  // reading.
  frameWatch.restart(ZUtils::kMicroseconds);
}
