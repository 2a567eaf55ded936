// What the interface asks of the application. The application object implements it and
// hands it to the window, which passes it on to the controls it builds; src/ui never
// sees the application itself.
#pragma once

class AppInterface {
 public:
  virtual ~AppInterface() = default;

  // Resizes the renderer's outputs to a new render resolution (reports its own failure).
  virtual void onResolutionChange(int width, int height) = 0;

  // Stops the running snapshot or sequence render; nothing is saved.
  virtual void onFileAbortSnapshot() = 0;
  // Stops the running snapshot render and saves the image as rendered so far.
  virtual void onFileAbortSnapshotAndSave() = 0;
};
