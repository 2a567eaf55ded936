// The idle tick and its frame step: everything time-dependent happens here, on the GUI
// thread, whenever the event queue is empty.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QThread>

#include <cstdio>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/live_link_probe.h"
#include "app/tesmor_gui.h"
#include "app/thumbnail_bitmap.h"
#include "foundation/log.h"
#include "settings/camera_config.h"
#include "ui/status_figures.h"

// Runs in a fixed order: the live link, a pending scene, a pending append, then one frame.
// pumpingEvents is false while the tick works and true again on both ways out.
void TesmorApp::onIdleTick() {
  pumpingEvents = false;
  readLiveLink();
  if (!pendingScenePath.isEmpty()) {
    // The path is copied and cleared before the load, so a request that arrives while the scene is
    // loading is kept for a later tick instead of being wiped afterwards.
    const QString path = pendingScenePath;
    pendingScenePath.clear();
    ++loadDepth;  // requests pumped by the load's progress wait for its end
    openScene(path);
    --loadDepth;
    // Restarting here keeps the loading time out of the next frame's measured time.
    frameWatch.restart(ZUtils::kMicroseconds);
  }
  if (!pendingAppendPath.isEmpty()) {
    const QString path = pendingAppendPath;
    pendingAppendPath.clear();
    appendScene(path, pendingAppendTransform, true);
    frameWatch.restart(ZUtils::kMicroseconds);
  }
  // While paused, presents are held to one per 16 ms, about 62 a second, and the 1 ms sleep keeps
  // the empty event loop from spinning a processor core. This path also skips the screenshot
  // check.
  if (paused && frameWatch.elapsed(ZUtils::kMilliseconds) < 16) {
    QThread::msleep(1);
    pumpingEvents = true;
    return;
  }
  renderFrame();
  if (framesSinceOpen > 3 && mainWindow) mainWindow->setViewportFrameVisible(true);
  pumpingEvents = true;
  maybeTakeScreenshot();
}

// tryLock() keeps the GUI thread from waiting for the link: when it is busy, nothing changes and
// the next tick tries again. The lock is held until the end, so openScene() and the slots of the
// signal run under it.
void TesmorApp::readLiveLink() {
  if (!liveLink || !liveLink->tryLock()) return;
  const LiveLinkReading r = liveLink->read();
  const int32_t state = !r.serverRunning ? 0 : r.clientConnected ? 2 : 1;
  const int32_t port = int32_t(r.port);
  if (state == 2 && liveLinkState != 2 && autoPaused) autoPaused = false;  // resuming comes with focus handling
  // A delivery counts as new when its number is ahead of the loaded one, for example received 5
  // and loaded 4. The scene opens before liveLinkState is updated, so the load still sees the
  // previous state.
  if (r.clientConnected && r.sceneDelivered && r.received > r.loaded) openScene(QString(), QString(), false, true);
  if (state != liveLinkState || port != liveLinkPort) {
    // Must be read before liveLinkState is overwritten. Both fields are updated ahead of the
    // signal, so a slot that reads them sees the new values.
    const bool wasConnected = liveLinkState == 2;
    liveLinkState = state;
    liveLinkPort = port;
    emit liveLinkToggled({state, port, wasConnected});
  }
  liveLink->unlock();
}

void TesmorApp::renderFrame() {
  if (!renderer) return;
  drawOverlayWindow();
  TesmorGUI* shownOverlay = overlayShown() ? overlay.get() : nullptr;
  if (paused) {
    // With no core and no video frames, this redraws the overlay over the last image. The frame
    // counters stay put.
    renderer->renderAndPresent(shownOverlay, nullptr, 0);
    frameWatch.restart(ZUtils::kMicroseconds);
    return;
  }
  if (!core) return;
  ++frameCounter;
  frameBookkeeping();
  ++framesSinceOpen;
  beforeSnapshotFrame();
  const int videoFrames = videoFramesToEncode();
  // Camera steps: the smooth move, the timeline, the walkthrough sample.
  stepCameraMove();
  stepPlayback();
  sampleWalkthrough();
  pumpingEvents = true;
  const bool ok = renderer->renderAndPresent(shownOverlay, core.get(), videoFrames);
  pumpingEvents = false;
  // The stopwatch runs from the end of one frame to the end of the next, so the figure includes
  // event handling between ticks as well as rendering.
  const int64_t frameTime = frameWatch.restart(ZUtils::kMicroseconds);
  ++renderedFrames;
  if (!ok) {
    // The message is sent on the first failed frame of a run, and an empty one on the first good
    // frame after it. This relies on previousFrameFailed being updated at the very end.
    if (!previousFrameFailed && mainWindow)
      mainWindow->showStatusMessage(
          tr("RENDER ERROR! Most likely insufficient GPU memory. Check debug log for error messages."), 0);
  } else if (previousFrameFailed && mainWindow) {
    mainWindow->showStatusMessage(QString(), 10000);
  }
  reportVideoEncoderError(videoFrames);
  pushStatistics();
  afterSnapshotFrame(ok);
  telemetryFrame(ok, frameTime);
  if (framesSinceOpen > 5 && !activeCameraAction) takeThumbnail();
  previousFrameFailed = !ok;
}

void TesmorApp::pushStatistics() {
  core->getStatistics(*lastStatistics);
  const int64_t now = sessionWatch.elapsed(ZUtils::kMilliseconds);
  // Statistics are read each frame, but the window is updated only when more than 30 ms have
  // passed since the last push.
  if (!mainWindow || now - lastStatisticsPush <= 30) return;
  const double seconds = double(now - lastStatisticsPush) * 0.001;
  StatusFigures figures;
  figures.samples = lastStatistics->samples;
  // Frames since the last push over the time they took: 3 frames in 0.05 s give 60. A negative
  // lastStatisticsPush means nothing was pushed yet, and the rate is then 0.
  figures.fps = lastStatisticsPush < 0 || seconds <= 0 ? 0.0f : float(double(renderedFrames - framesAtLastPush) / seconds);
  figures.renderTime = lastStatistics->secondsSinceRestart;
  figures.postProcessTime = lastStatistics->postFrameTime;
  // A negative figure would turn into a huge number when cast to unsigned, so it is raised to 0
  // first.
  figures.memoryUsed = uint64_t(std::max<int64_t>(0, lastStatistics->videoMemoryUsage));
  figures.memoryBudget = uint64_t(std::max<int64_t>(0, lastStatistics->videoMemoryBudget));
  figures.memoryTotal = uint64_t(std::max<int64_t>(0, lastStatistics->dedicatedVideoMemory));
  figures.deviceCount = std::min(lastStatistics->deviceCount, StatusFigures::kMaxDevices);
  for (int d = 0; d < figures.deviceCount; ++d) figures.deviceBalance[d] = int32_t(lastStatistics->shares[d] * 100.0f);
  mainWindow->updateStatusInfo(figures);
  lastStatisticsPush = now;
  framesAtLastPush = renderedFrames;
}

void TesmorApp::takeThumbnail() {
  if (!thumbnailPending) return;
  std::vector<uint8_t> bitmap = makeThumbnailBitmap(uint32_t(core->width()), uint32_t(core->height()));
  std::vector<uint8_t> rgba(size_t(core->width()) * size_t(core->height()) * 4);
  if (core->readBackBeauty(rgba.data())) {
    fillThumbnailPixels(bitmap, rgba.data(), rgba.size() / 4);
    QPixmap pixmap;
    if (pixmap.loadFromData(bitmap.data(), uint(bitmap.size()), "BMP")) thumbnailPending->setThumbnail(pixmap);
  }
  // Cleared even when the read-back or the decoding failed, so each request gets a single attempt.
  thumbnailPending.clear();
}

void TesmorApp::maybeTakeScreenshot() {
  if (screenshotPath.isEmpty() || !mainWindow || framesSinceOpen < uint64_t(std::max(1, screenshotFrames))) return;
  if (core) core->waitForGpus();
  // The last presented frame reaches the viewport through a posted repaint.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  const QString path = screenshotPath;
  // Clearing the path prevents a second screenshot, since quit() takes effect only once control is
  // back in the event loop.
  screenshotPath.clear();
  const bool saved = mainWindow->grab().save(path, "PNG");
  std::printf("%s\n", saved ? path.toLocal8Bit().constData() : "screenshot not saved");
  std::fflush(stdout);
  emit screenshotTaken(saved ? path : QString());
  QCoreApplication::quit();
}
