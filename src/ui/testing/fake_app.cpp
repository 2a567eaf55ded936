/*
 * Turns calls from the interface into lines of text in `calls`, and answers them from fields the
 * test has set. Property and light edits go further and change real state: changeProperty records
 * onto one of the two undo stacks, while onLightsChange passes through lightGroup_ to the scene
 * stack, and applied light steps come back through LightListener into `lights`. Light changes
 * meant as one group belong between onBeginUndoGroup and onEndUndoGroup. The small text helpers
 * fix how names, flags and ids are spelled, so tests can compare whole lines.
 */
#include "ui/testing/fake_app.h"

#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QObject>
#include <QWheelEvent>

#include "settings/camera_config.h"
#include "settings/camera_timeline.h"
#include "settings/scene_prop_change_action.h"

namespace {

// A type without a name here still gives a usable record, its number: a Wheel event would read
// "31".
QString eventTypeName(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
      return QStringLiteral("press");
    case QEvent::MouseButtonRelease:
      return QStringLiteral("release");
    case QEvent::MouseButtonDblClick:
      return QStringLiteral("doubleClick");
    case QEvent::MouseMove:
      return QStringLiteral("move");
    default:
      return QString::number(static_cast<int>(type));
  }
}

QString boolText(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// An object without a name gives an empty text, so "onCamDelete()" means an unnamed camera and
// "onCamDelete(null)" a null one.
QString cameraName(const QObject* camera) {
  return camera ? camera->objectName() : QStringLiteral("null");
}

// The order is that of the tests below, not of the key presses: Shift held before Ctrl still reads
// "Ctrl|Shift". Other modifier bits are dropped, so the keypad modifier alone reads "none".
QString modifierNames(Qt::KeyboardModifiers modifiers) {
  QStringList names;
  if (modifiers & Qt::ControlModifier) names << QStringLiteral("Ctrl");
  if (modifiers & Qt::ShiftModifier) names << QStringLiteral("Shift");
  if (modifiers & Qt::AltModifier) names << QStringLiteral("Alt");
  if (modifiers & Qt::MetaModifier) names << QStringLiteral("Meta");
  return names.isEmpty() ? QStringLiteral("none") : names.join(QLatin1Char('|'));
}

void FakeApp::onResolutionChange(int width, int height) {
  calls.append(QStringLiteral("onResolutionChange(%1, %2)").arg(width).arg(height));
}

void FakeApp::onViewportMouseEvent(QMouseEvent* event) {
  calls.append(QStringLiteral("onViewportMouseEvent(%1, %2, %3, %4)")
                   .arg(eventTypeName(event->type()))
                   .arg(event->pos().x())
                   .arg(event->pos().y())
                   .arg(modifierNames(event->modifiers())));
}

// The answer is the test's captureStopsOnResize, whatever the size.
bool FakeApp::resizePresentation(int width, int height) {
  calls.append(QStringLiteral("resizePresentation(%1, %2)").arg(width).arg(height));
  return captureStopsOnResize;
}

void FakeApp::setOverlayDisplaySize(int width, int height) {
  calls.append(QStringLiteral("setOverlayDisplaySize(%1, %2)").arg(width).arg(height));
}

// The whole record is kept in lastWheel because the text line holds just its kind and steps; a
// test reads the other fields there. Whether the wheel is taken depends on overlayActive alone.
bool FakeApp::overlayTakesWheel(const OverlayWheelRecord& record) {
  lastWheel = record;
  calls.append(
      QStringLiteral("overlayTakesWheel(%1, %2, %3)").arg(record.kind).arg(record.stepsX).arg(record.stepsY));
  return overlayActive;
}

void FakeApp::requestOverlayRedraw(int frames) {
  calls.append(QStringLiteral("requestOverlayRedraw(%1)").arg(frames));
}

void FakeApp::setGizmoViewport(int width, int height) {
  calls.append(QStringLiteral("setGizmoViewport(%1, %2)").arg(width).arg(height));
}

void FakeApp::setGizmoHighlight(bool hover, bool drag) {
  calls.append(QStringLiteral("setGizmoHighlight(%1, %2)").arg(boolText(hover), boolText(drag)));
}

// The modifiers written are those of the argument, not of the event, and only the vertical delta
// is kept: one notch of a common wheel with Ctrl reads "navigateWheel(Ctrl, 120)".
void FakeApp::navigateWheel(Qt::KeyboardModifiers modifiers, QWheelEvent* event) {
  calls.append(
      QStringLiteral("navigateWheel(%1, %2)").arg(modifierNames(modifiers)).arg(event->angleDelta().y()));
}

// Stored as well as recorded, since dropHoverHighlight() answers from the same field.
void FakeApp::setDropHoverHighlight(bool on) {
  dropHover = on;
  calls.append(QStringLiteral("setDropHoverHighlight(%1)").arg(boolText(on)));
}

bool FakeApp::onDragEnter(const QByteArray& path) {
  calls.append(QStringLiteral("onDragEnter(%1)").arg(QString::fromUtf8(path)));
  // An unset acceptsDrop takes every path; testing it first matters, as calling an empty
  // std::function throws.
  return !acceptsDrop || acceptsDrop(path);
}

void FakeApp::onDrop(const QByteArray& path, Qt::KeyboardModifiers modifiers) {
  // Both texts go into one arg() call, which fills the markers in a single pass. With chained
  // calls a "%1" inside the path would itself be taken for a marker by the second one.
  calls.append(QStringLiteral("onDrop(%1, %2)").arg(QString::fromUtf8(path), modifierNames(modifiers)));
}

void FakeApp::onCamLoad(CameraConfig* camera, bool instantly) {
  calls.append(QStringLiteral("onCamLoad(%1, %2)").arg(cameraName(camera), boolText(instantly)));
}

void FakeApp::onCamOverwrite(CameraConfig* camera) {
  calls.append(QStringLiteral("onCamOverwrite(%1)").arg(cameraName(camera)));
}

void FakeApp::onCamDelete(CameraConfig* camera) {
  calls.append(QStringLiteral("onCamDelete(%1)").arg(cameraName(camera)));
}

void FakeApp::onCamRename(CameraConfig* camera, const QString& name) {
  calls.append(QStringLiteral("onCamRename(%1, %2)").arg(cameraName(camera), name));
}

void FakeApp::onFileAbortSnapshot() {
  calls.append(QStringLiteral("onFileAbortSnapshot()"));
}

void FakeApp::onFileAbortSnapshotAndSave() {
  calls.append(QStringLiteral("onFileAbortSnapshotAndSave()"));
}

// The flag picks the undo stack and the last word of the record; the edited object is `scene` in
// both cases. True means no more than that the settings layer did not refuse the edit.
bool FakeApp::changeProperty(const char* key, const QVariant& value, bool cameraStack) {
  calls.append(QStringLiteral("changeProperty(%1, %2, %3)")
                   .arg(QString::fromUtf8(key), value.toString(),
                        cameraStack ? QStringLiteral("camera") : QStringLiteral("scene")));
  // The parameter hides the member of the same name, hence `this->`.
  UndoStack& stack = cameraStack ? this->cameraStack : sceneStack;
  return recordPropertyChange(stack, &scene, key, value) != RecordResult::kRefused;
}

CameraAnimation* FakeApp::newCameraAnimation(CameraConfig* camera) {
  calls.append(QStringLiteral("newCameraAnimation(%1)").arg(cameraName(camera)));
  return makeCameraAnimation(nullptr, camera);
}

// The names recorded are the object names of the two animations, not of the cameras they show; a
// null neighbour reads "null".
CameraTransitionAnimation* FakeApp::newCameraTransition(CameraAnimation* before, CameraAnimation* after) {
  calls.append(QStringLiteral("newCameraTransition(%1, %2)").arg(cameraName(before), cameraName(after)));
  return makeCameraTransition(nullptr, before, after, prefs);
}

NullAnimation* FakeApp::newPauseAnimation() {
  calls.append(QStringLiteral("newPauseAnimation()"));
  return makePauseAnimation(nullptr, prefs);
}

// Modifiers and key are joined into one key sequence to get its usual text, so pressing S with
// Ctrl reads "handleKey(press, Ctrl+S)". An event that is not a key press is recorded as a
// release.
void FakeApp::handleKey(QKeyEvent* event) {
  const QString kind = event->type() == QEvent::KeyPress ? QStringLiteral("press") : QStringLiteral("release");
  calls.append(QStringLiteral("handleKey(%1, %2)")
                   .arg(kind, QKeySequence(int(event->modifiers()) | event->key()).toString()));
}

void FakeApp::onMaterialSelectBy(int row) {
  calls.append(QStringLiteral("onMaterialSelectBy(%1)").arg(row));
}

void FakeApp::onMaterialAssignToSelection(int row) {
  calls.append(QStringLiteral("onMaterialAssignToSelection(%1)").arg(row));
}

// The ids stand in the order the table yields them, and an empty table gives "[]".
QString idList(const MovableUidTable& ids) {
  QStringList parts;
  for (zedx::MovableUID id : ids) parts << QString::number(id);
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void FakeApp::onObjectsSelectionChanged(const MovableUidTable& selected, const MovableUidTable& deselected) {
  calls.append(QStringLiteral("onObjectsSelectionChanged(%1, %2)").arg(idList(selected), idList(deselected)));
}

void FakeApp::onObjectsToggleVisibility(MovableUidTable& objects, bool visible) {
  calls.append(QStringLiteral("onObjectsToggleVisibility(%1, %2)").arg(idList(objects), boolText(visible)));
}

// The id is filled in first because it is a number: that call replaces %1, the lowest marker, and
// leaves %2 and %3 for the two texts.
void FakeApp::onObjectsDelete(zedx::MovableUID object, bool withChildren, bool isUserAction) {
  calls.append(
      QStringLiteral("onObjectsDelete(%1, %2, %3)").arg(object).arg(boolText(withChildren), boolText(isUserAction)));
}

void FakeApp::onCamMovePosition(int from, int to) {
  calls.append(QStringLiteral("onCamMovePosition(%1, %2)").arg(from).arg(to));
  // The move is recorded even when an index is out of range, but the list then stays as it is,
  // since QList::move needs both indexes valid. An empty cameraOrder fails the test for every
  // index. With cameras A, B, C, a move from 0 to 2 leaves B, C, A.
  if (from >= 0 && from < cameraOrder.size() && to >= 0 && to < cameraOrder.size()) cameraOrder.move(from, to);
}

// Looks up with find, so that asking about a light adds no entry to `profiles`.
LightProfileInfo FakeApp::lightInfo(int lightIndex) {
  const auto found = profiles.find(lightIndex);
  return found == profiles.end() ? LightProfileInfo{} : found->second;
}

// Creates the entry on first use, set up by initLightEntry, so callers can read or assign through
// the result without checking. The reference stays valid when other lights are added, as std::map
// does not move its elements.
zedx::LightEntry& FakeApp::lightCopy(int lightIndex) {
  auto found = lights.find(lightIndex);
  if (found == lights.end()) {
    zedx::LightEntry fresh;
    zedx::initLightEntry(fresh);
    found = lights.emplace(lightIndex, fresh).first;
  }
  return found->second;
}

void FakeApp::onLightsChange(int lightIndex, const zedx::LightEntry& light) {
  calls.append(QStringLiteral("onLightsChange(%1)").arg(lightIndex));
  // A copy, not a reference: lightApplied writes to the same map entry, and the step needs the
  // values from before the change to undo it.
  const zedx::LightEntry before = lightCopy(lightIndex);
  lightGroup_.lightChange(sceneStack, nullptr, lightIndex, before, light, &lightListener_);
  // Held by an open group, the change is the application's copy at once all the same.
  lightCopy(lightIndex) = light;
}

// The title goes into the record only; the group is opened without it. Property edits made
// meanwhile do not join the group, as changeProperty goes straight to its stack.
void FakeApp::onBeginUndoGroup(const QString& title) {
  calls.append(QStringLiteral("onBeginUndoGroup(%1)").arg(title));
  lightGroup_.open();
}

// The scene stack is handed over here, at the close, since open() was given none.
void FakeApp::onEndUndoGroup() {
  calls.append(QStringLiteral("onEndUndoGroup()"));
  lightGroup_.close(sceneStack);
}

// The copy is updated before the test's callback runs, so a callback that reads `lights` finds the
// new entry. The `lightApplied` called here is the std::function field of FakeApp, not this
// method.
void FakeApp::LightListener::lightApplied(int32_t lightIndex, const zedx::LightEntry& entry) {
  app->lightCopy(lightIndex) = entry;
  if (app->lightApplied) app->lightApplied(lightIndex, entry);
}

namespace {

// The quotes make an empty file name visible: it reads "" rather than nothing between the
// brackets.
QString quoted(const QString& text) {
  return QLatin1Char('"') + text + QLatin1Char('"');
}

}  // namespace

void FakeApp::onFileOpen(const QString& fileName) {
  calls.append(QStringLiteral("onFileOpen(%1)").arg(quoted(fileName)));
}

// The answer is looked up under the method's own name, as in the other calls that use `results`; a
// key spelled differently is not found and the answer stays true.
bool FakeApp::onFileOpenConfig(const QString& fileName, bool loadMainScene) {
  calls.append(QStringLiteral("onFileOpenConfig(%1, %2)").arg(quoted(fileName), boolText(loadMainScene)));
  return results.value(QStringLiteral("onFileOpenConfig"), true);
}

bool FakeApp::onFileSaveConfig() {
  calls.append(QStringLiteral("onFileSaveConfig()"));
  return results.value(QStringLiteral("onFileSaveConfig"), true);
}

bool FakeApp::onFileSaveConfigAs(const QString& fileName) {
  calls.append(QStringLiteral("onFileSaveConfigAs(%1)").arg(quoted(fileName)));
  return results.value(QStringLiteral("onFileSaveConfigAs"), true);
}

bool FakeApp::onFileSaveImage(const QString& fileName) {
  calls.append(QStringLiteral("onFileSaveImage(%1)").arg(quoted(fileName)));
  return results.value(QStringLiteral("onFileSaveImage"), true);
}

bool FakeApp::onFileSaveImageInDir() {
  calls.append(QStringLiteral("onFileSaveImageInDir()"));
  return results.value(QStringLiteral("onFileSaveImageInDir"), true);
}

void FakeApp::onFileRenderSnapshot(const QString& fileName) {
  calls.append(QStringLiteral("onFileRenderSnapshot(%1)").arg(quoted(fileName)));
}

// One arg() call for both names: chained, an image name "shot%1.png" would receive the video name
// in its own "%1" and leave the real "%2" unfilled.
void FakeApp::onFileRenderSequence(const QString& imageFileName, const QString& videoFileName) {
  calls.append(QStringLiteral("onFileRenderSequence(%1, %2)").arg(quoted(imageFileName), quoted(videoFileName)));
}

void FakeApp::onPostLUTOpen(const QString& fileName) {
  calls.append(QStringLiteral("onPostLUTOpen(%1)").arg(quoted(fileName)));
}

void FakeApp::onEnvOpen(const QString& fileName) {
  calls.append(QStringLiteral("onEnvOpen(%1)").arg(quoted(fileName)));
}

void FakeApp::onBackgroundOpen(const QString& fileName) {
  calls.append(QStringLiteral("onBackgroundOpen(%1)").arg(quoted(fileName)));
}

// The file is written before `results` is looked at, so a test that sets the answer to false still
// finds the file on disk, its former contents replaced. An unwritable path gives false whatever
// `results` says.
bool FakeApp::saveConfig(const QString& path) {
  calls.append(QStringLiteral("saveConfig(%1)").arg(quoted(path)));
  QFile file(path);
  const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("saved\n") > 0;
  return written && results.value(QStringLiteral("saveConfig"), true);
}

bool FakeApp::loadConfig(const QString& path) {
  calls.append(QStringLiteral("loadConfig(%1)").arg(quoted(path)));
  return results.value(QStringLiteral("loadConfig"), true);
}

void FakeApp::startEncoding(bool useEngineResolution, const QString& fileName, bool generateName) {
  calls.append(QStringLiteral("startEncoding(%1, %2, %3)")
                   .arg(boolText(useEngineResolution), quoted(fileName), boolText(generateName)));
}

void FakeApp::endEncoding() {
  calls.append(QStringLiteral("endEncoding()"));
}

void FakeApp::onRecordWalkthrough(bool record) {
  calls.append(QStringLiteral("onRecordWalkthrough(%1)").arg(boolText(record)));
}

// Goes into `calls` only; logText, which logTail reads, is not extended.
void FakeApp::log(const QString& line) {
  calls.append(QStringLiteral("log(%1)").arg(line));
}

// No camera is made and cameraOrder is unchanged; a test that needs the slot adds it itself.
void FakeApp::newCameraSlot(const QString& name) {
  calls.append(QStringLiteral("newCameraSlot(%1)").arg(name));
}

void FakeApp::onFileReloadScene() {
  calls.append(QStringLiteral("onFileReloadScene()"));
}
// Undoes nothing: the stacks and `scene` stay as they are, and `camera` only shows in the record.
// The same holds for onEditRedo.
void FakeApp::onEditUndo(bool camera) {
  calls.append(QStringLiteral("onEditUndo(%1)").arg(boolText(camera)));
}
void FakeApp::onEditRedo(bool camera) {
  calls.append(QStringLiteral("onEditRedo(%1)").arg(boolText(camera)));
}
void FakeApp::onSelectParents() {
  calls.append(QStringLiteral("onSelectParents()"));
}
void FakeApp::onFlipUpAxis() {
  calls.append(QStringLiteral("onFlipUpAxis()"));
}
void FakeApp::onFrameView() {
  calls.append(QStringLiteral("onFrameView()"));
}
void FakeApp::onStartLiveLinkServer() {
  calls.append(QStringLiteral("onStartLiveLinkServer()"));
}
void FakeApp::onStopLiveLinkServer() {
  calls.append(QStringLiteral("onStopLiveLinkServer()"));
}
void FakeApp::onChangeLiveLinkPort() {
  calls.append(QStringLiteral("onChangeLiveLinkPort()"));
}
void FakeApp::onFirstPerson(bool enter) {
  calls.append(QStringLiteral("onFirstPerson(%1)").arg(boolText(enter)));
}
void FakeApp::onToggleAnimation(bool play) {
  calls.append(QStringLiteral("onToggleAnimation(%1)").arg(boolText(play)));
}
void FakeApp::setNavigatorPivotMode(int mode) {
  if (hasNavigator) calls.append(QStringLiteral("setNavigatorPivotMode(%1)").arg(mode));
}
void FakeApp::setNavigatorMouseFactor(float factor) {
  if (hasNavigator) calls.append(QStringLiteral("setNavigatorMouseFactor(%1)").arg(double(factor)));
}

void FakeApp::onPauseRender(bool pause) {
  calls.append(QStringLiteral("onPauseRender(%1)").arg(pause ? "true" : "false"));
}

void FakeApp::endWalkthroughRecording() {
  calls.append(QStringLiteral("endWalkthroughRecording()"));
}

// Leaves `calls` alone and counts instead. `total` must not be null: it receives the full size
// even when no text is returned. With 10 bytes of log, from 4 gives the last 6, while from 10 or a
// negative start gives an empty array and a total of 10.
QByteArray FakeApp::logTail(qint64 from, qint64* total) {
  ++logTailCalls;
  *total = logText.size();
  return from >= 0 && from < logText.size() ? logText.mid(from) : QByteArray();
}
