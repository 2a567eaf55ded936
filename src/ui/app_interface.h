// What the interface asks of the application. The application object implements it and
// hands it to the window, which passes it on to the controls it builds; src/ui never
// sees the application itself.
#pragma once

#include <QVariant>

class AppInterface {
 public:
  virtual ~AppInterface() = default;

  // Resizes the renderer's outputs to a new render resolution (reports its own failure).
  virtual void onResolutionChange(int width, int height) = 0;
  // The one way a dialog or panel edits a scene property: sets it at once and records an
  // undo step, on the camera stack when cameraStack is set, else on the scene stack,
  // merged into the stack's top step for the same property within a second. True when
  // the property took the value (a refused value records nothing).
  virtual bool changeProperty(const char* key, const QVariant& value, bool cameraStack) = 0;
};
