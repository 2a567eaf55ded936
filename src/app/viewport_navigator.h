// Turns mouse drags and wheel turns over the viewport into camera motion: pan, orbit,
// dolly toward a pivot, field of view, first-person look, wheel zoom and roll. The mode
// comes from the held buttons and modifiers through the key row of the navigation preset
// (row 3 in first person and FPS navigation); a drag ends when no row entry matches, and
// the application then records the whole drag as one camera undo entry. The camera of
// the GPU scene is written directly; only the field-of-view drag goes through
// TesmorApp::changeProperty. GUI thread only.
#pragma once

#include <QPoint>
#include <QRect>

#include <cstdint>

#include "foundation/vector_math.h"
#include "zeth/math_types.h"

class AppProps;
class CursorPort;
class QWheelEvent;
class QWidget;
class SceneProps;
class TesmorApp;

namespace zedx {
class TesmorCore;
}

class ViewportNavigator {
 public:
  enum Mode : int32_t { kNone = -1, kPan = 0, kOrbit = 1, kDolly = 2, kFieldOfView = 3, kLook = 4, kWheelZoom = 5, kRoll = 6 };
  static constexpr int kModes = 7;
  // Row 3 is first person and FPS navigation.
  static constexpr int kKeyRows = 4;
  // The button combinations (Qt buttons or-ed with Qt modifiers) that start each mode; -1: none.
  static const int32_t kKeyTable[kKeyRows][kModes];
  // The pivot before anything was picked: every coordinate the largest finite float.
  static const ZUtils::Vector3f kNoHit;

  // Preset and pivot type from `app`; remote mode when ZEDX_REMOTE_DESKTOP parses as a
  // non-zero integer. Nothing is owned.
  ViewportNavigator(TesmorApp* application, zedx::TesmorCore* core, QWidget* viewport, SceneProps* scene,
                    AppProps* app, CursorPort* cursor);

  // The only input: the held buttons or-ed with the modifiers, and a wheel event or null.
  void handleEvent(int32_t combo, QWheelEvent* wheel);
  // Ends the active mode without recording it.
  void endMode();
  bool isRemote() const { return remote; }

  // What the drag began with (start transform, start roll) and the state the tests read.
  ZUtils::Transform startTransform;
  ZUtils::Vector3f pivot = kNoHit;
  ZUtils::Vector3f dollyStart;
  ZUtils::Vector3f dollyTarget;
  QPoint lastCursor;
  int32_t keyRow = 0;
  int32_t preset = 0;
  int32_t pivotType = 0;
  int32_t activeMode = kNone;
  float sensitivityModifier = 1.0f;
  float sensitivity = 1.0f;
  bool remote = false;
  float orbitDistance = 400.0f;
  float wheelStep = 0.0f;
  float rollSnap = 0.0f;
  float startRoll = 0.0f;

 private:
  enum CursorFlag : uint32_t { kHidden = 1, kPanCursor = 2, kRollCursor = 4 };

  int32_t selectMode(int32_t combo, QWheelEvent* wheel);
  void beginMode(int32_t mode);
  void updatePivot();
  void stepMode(int32_t mode);
  void stepPan(QPoint delta, float s);
  void stepOrbit(QPoint delta, float s);
  void stepDolly(QPoint delta, float s);
  void stepFieldOfView(QPoint delta);
  void stepLook(QPoint delta, float s);
  void stepWheelZoom();
  void stepRoll(QPoint delta, float s);
  // Moves the camera by `offset`; with pivot types 1 and 2 the orbit distance follows.
  void moveCamera(ZUtils::Vector3f offset, bool towardPivot);
  void cameraMoved();
  // At the start of a pan or roll: a cursor on a screen edge jumps to the opposite one.
  void wrapCursor();
  void restoreModeCursors();
  void hideCursor();
  void writeRollSnap();
  bool ready() const { return core && viewport && application && cursor; }

  zedx::TesmorCore* core;
  QWidget* viewport;
  SceneProps* sceneProps;
  AppProps* appProps;
  TesmorApp* application;
  CursorPort* cursor;
  QRect panScreen;
  int32_t rememberedCursor = 0;
  uint32_t cursorFlags = 0;
};

// A signed drag length: |dx| + |dy|, negated when neither is positive, 0 when one is
// positive and the other negative.
float signedDragLength(QPoint delta);
