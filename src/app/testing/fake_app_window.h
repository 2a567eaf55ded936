// An AppWindow for the application core's tests: a FakeWindow for the window operations,
// a mailbox for the frames, and every other call recorded as "name(arguments)".
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

#include "app/app_window.h"
#include "app/testing/fake_scene_window.h"
#include "settings/camera_config.h"
#include "ui/frame_mailbox.h"
#include "ui/testing/fake_window.h"

// Calls fall into three groups: some hand out the member fakes, some add a line to `calls`, and
// some keep a value that a getter returns later. Tests set the public fields to choose answers and
// read them to see what the application did.
class FakeAppWindow : public AppWindow {
 public:
  MainWindowInterface& window() override { return fake; }
  SceneWindow& sceneWindow() override { return sceneUi; }
  // There is no real window behind this object, so code under test has to cope with a null widget.
  QWidget* widget() override { return nullptr; }
  // The same mailbox the test rigs pass to the renderer, so presented frames arrive where the
  // application looks for them.
  FrameMailbox& frames() override { return mailbox; }
  // Answers the `size` field, which a test may change. setViewportMinimumSize only records its
  // request and leaves this value alone.
  QSize viewportSize() const override { return size; }
  void showStatusMessage(const QString& text, int timeout) override {
    calls.append(QStringLiteral("showStatusMessage(%1, %2)").arg(text).arg(timeout));
  }
  void showProgress(int permille) override { calls.append(QStringLiteral("showProgress(%1)").arg(permille)); }
  // The figures are left out of the text, so expected lists do not depend on them.
  void updateStatusInfo(const StatusFigures&) override { calls.append(QStringLiteral("updateStatusInfo()")); }
  void setGpuNames(const QStringList& names) override {
    calls.append(QStringLiteral("setGpuNames(%1)").arg(names.join(QStringLiteral(", "))));
  }
  void updateActionShortcut(int entry, int key) override {
    // The key is written in hexadecimal, and the cast to unsigned keeps a sign out of it: entry 3
    // with key 0x1000034 gives "updateActionShortcut(3, 0x1000034)".
    calls.append(QStringLiteral("updateActionShortcut(%1, 0x%2)").arg(entry).arg(uint(key), 0, 16));
  }
  void refreshShortcutTables() override { calls.append(QStringLiteral("refreshShortcutTables()")); }
  void setViewportFrameVisible(bool visible) override {
    calls.append(QStringLiteral("setViewportFrameVisible(%1)").arg(visible ? "true" : "false"));
  }
  void setSupportedLightModes(int flags) override {
    calls.append(QStringLiteral("setSupportedLightModes(0x%1)").arg(flags, 0, 16));
  }
  void postInit() override { calls.append(QStringLiteral("postInit()")); }
  void activate() override { calls.append(QStringLiteral("activate()")); }
  // Answers a null image and leaves no entry in `calls`.
  QImage grab() override { return QImage(); }
  void beginSnapshotSequence(int images) override {
    calls.append(QStringLiteral("beginSnapshotSequence(%1)").arg(images));
  }
  void updateSnapshotProgress(int frame, int sample, int maxSamples) override {
    calls.append(QStringLiteral("updateSnapshotProgress(%1, %2, %3)").arg(frame).arg(sample).arg(maxSamples));
    // Runs after the call is recorded, so whatever the callback sets off, an abort for instance,
    // appears later in the list than this update. An empty callback is skipped.
    if (onSnapshotProgress) onSnapshotProgress(frame, sample);
  }
  // The float argument is left out of the text, so the entry depends only on the frame, the frame
  // count and the outcome.
  void endSnapshot(float, int frame, int frames, bool aborted) override {
    calls.append(QStringLiteral("endSnapshot(%1, %2, %3)").arg(frame).arg(frames).arg(aborted ? "aborted" : "done"));
  }
  void endSequence(float, int frame, int frames, bool aborted) override {
    calls.append(QStringLiteral("endSequence(%1, %2, %3)").arg(frame).arg(frames).arg(aborted ? "aborted" : "done"));
  }
  void setViewportMinimumSize(QSize size) override {
    calls.append(QStringLiteral("setViewportMinimumSize(%1, %2)").arg(size.width()).arg(size.height()));
  }
  // Null until a test supplies a widget, which the test goes on owning.
  QWidget* viewportWidget() override { return viewport; }
  void addCameraWidget(CameraConfig* camera) override {
    calls.append(QStringLiteral("addCameraWidget(%1)").arg(camera->objectName()));
    // The list in `fake` is kept in step, so window operations that work on its cameras see the
    // same set as the application.
    fake.cameras.append(camera);
  }
  void removeCameraWidget(CameraConfig* camera) override {
    // The name is read here, so the camera must still be alive when it is removed.
    calls.append(QStringLiteral("removeCameraWidget(%1)").arg(camera->objectName()));
    // Removes every entry for this camera, even if it was added twice.
    fake.cameras.removeAll(camera);
  }
  void setCurrentCamera(CameraConfig* camera) override {
    // Only recorded: currentCameraIndex goes on answering `cameraIndex`, which the test sets
    // itself.
    calls.append(QStringLiteral("setCurrentCamera(%1)").arg(camera->objectName()));
  }
  void stopWalkthroughRecording() override { calls.append(QStringLiteral("stopWalkthroughRecording()")); }
  void setToolsEnabled(bool enabled) override {
    calls.append(QStringLiteral("setToolsEnabled(%1)").arg(enabled ? "true" : "false"));
  }
  void setPanelsHidden(bool hidden) override {
    // Does not touch `panelsShown`; only setPanelsVisible changes what panelsVisible answers.
    calls.append(QStringLiteral("setPanelsHidden(%1)").arg(hidden ? "true" : "false"));
  }
  void updateAnimationControls(bool playing) override {
    calls.append(QStringLiteral("updateAnimationControls(%1)").arg(playing ? "true" : "false"));
  }
  void updateUndoRedoActions(int kind, bool camera, const QString& undoText, const QString& redoText) override {
    // The last three texts are filled in by a single arg call, so a percent sign and digit inside
    // an undo text are not taken for a placeholder. A camera change with undo text Move and no
    // redo text gives "updateUndoRedoActions(0, camera, 'Move', '')" for kind 0.
    calls.append(QStringLiteral("updateUndoRedoActions(%1, %2, '%3', '%4')")
                     .arg(kind)
                     .arg(camera ? "camera" : "scene", undoText, redoText));
  }
  void setLiveLinkStatus(LiveLinkInfo info) override {
    calls.append(QStringLiteral("setLiveLinkStatus(%1, %2)").arg(info.state).arg(info.port));
  }
  void onShowAllLightsChanged(bool showAll) override {
    calls.append(QStringLiteral("onShowAllLightsChanged(%1)").arg(showAll ? "true" : "false"));
  }
  void onAlwaysOnTop(bool onTop) override {
    calls.append(QStringLiteral("onAlwaysOnTop(%1)").arg(onTop ? "true" : "false"));
  }
  void filterLightWidgets(const zedx::LightGroups& groups) override {
    // Records the number of groups, not their contents.
    calls.append(QStringLiteral("filterLightWidgets(%1)").arg(groups.size()));
  }
  void onUpdateAvailable(QVersionNumber version, QString name, QString) override {
    calls.append(QStringLiteral("onUpdateAvailable(%1, %2)").arg(version.toString(), name));
  }
  void onUpdateNotAvailable() override { calls.append(QStringLiteral("onUpdateNotAvailable()")); }
  void connectUpdateRequests(QObject*, std::function<void()> checkRequested,
                             std::function<void()> linkClicked) override {
    // The requests are stored, not recorded, so a test can call them as the menu would. They are
    // empty until this method has run, and a second connection replaces the first.
    updateCheckRequested = std::move(checkRequested);
    updateLinkClicked = std::move(linkClicked);
  }
  void updateSelectedObjects(const ZE::Table<zedx::MovableUID>& removed, const ZE::Table<zedx::MovableUID>& added,
                             const ZE::Table<int, -1>& removedLights, const ZE::Table<int, -1>& addedLights) override {
    // The four lists keep their places even when empty: removing objects 3 and 4 alone gives
    // "updateSelectedObjects(3 4; ; ; )".
    calls.append(QStringLiteral("updateSelectedObjects(%1; %2; %3; %4)")
                     .arg(idText(removed), idText(added), idText(removedLights), idText(addedLights)));
  }
  void updateObjectVisibility(zedx::MovableUID uid, bool visible) override {
    calls.append(QStringLiteral("updateObjectVisibility(%1, %2)").arg(uid).arg(visible ? "true" : "false"));
  }
  void reloadLightEditor(int lightIndex, const zedx::LightEntry&) override {
    calls.append(QStringLiteral("reloadLightEditor(%1)").arg(lightIndex));
  }
  void deleteObjectItem(zedx::MovableUID uid) override {
    calls.append(QStringLiteral("deleteObjectItem(%1)").arg(uid));
    // Recorded first, so the entry is there even when the callback deletes the object and causes
    // further calls.
    if (onDeleteItem) onDeleteItem(uid);
  }
  // Kept as state for isSceneModified and not added to `calls`, so tests check the flag itself.
  void setSceneModified(bool modified) override { sceneModified = modified; }
  bool isSceneModified() const override { return sceneModified; }
  void toggleFullscreen() override { calls.append(QStringLiteral("toggleFullscreen()")); }
  bool panelsVisible() const override { return panelsShown; }
  void setPanelsVisible(bool show) override {
    calls.append(QStringLiteral("setPanelsVisible(%1)").arg(show ? "true" : "false"));
    // Remembered as well as recorded, so code that reads the state back before toggling it sees
    // its own last change.
    panelsShown = show;
  }
  void setRenderingPaused(bool pause) override {
    calls.append(QStringLiteral("setRenderingPaused(%1)").arg(pause ? "true" : "false"));
  }
  void setCollisions(bool on) override { calls.append(QStringLiteral("setCollisions(%1)").arg(on ? "true" : "false")); }
  int currentCameraIndex() const override { return cameraIndex; }
  void toggleWalkthroughRecording() override { calls.append(QStringLiteral("toggleWalkthroughRecording()")); }

  // A template because object tables and light tables are different types. The ids are joined by
  // blanks in table order, and an empty table gives an empty string.
  template <typename Table>
  static QString idText(const Table& ids) {
    QStringList parts;
    for (int id : ids) parts.append(QString::number(id));
    return parts.join(QLatin1Char(' '));
  }

  FakeWindow fake;
  FakeSceneWindow sceneUi;
  FrameMailbox mailbox;
  QSize size{320, 180};
  // Made by the test that needs one (a widget needs the QApplication).
  QWidget* viewport = nullptr;
  // Entries stand in call order, so tests can check sequence as well as content. The camera rig
  // clears the list after its setup, which leaves only the calls a test causes.
  QStringList calls;
  // What the progress window does on an update (its abort button, say).
  std::function<void(int frame, int sample)> onSnapshotProgress;
  // What the window's update menu entries would call.
  std::function<void()> updateCheckRequested;
  std::function<void()> updateLinkClicked;
  bool sceneModified = false;
  bool panelsShown = true;
  int cameraIndex = 0;
  // What a deletion through the object tree does (the window's slot deletes the object).
  std::function<void(zedx::MovableUID)> onDeleteItem;
};
