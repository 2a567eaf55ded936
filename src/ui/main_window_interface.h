// The window operations that controls and the application call. The main window
// implements it; controls get it at construction instead of the window class.
#pragma once

#include <QSize>

class MainWindowInterface {
 public:
  virtual ~MainWindowInterface() = default;

  // Keeps the viewport at the render resolution's aspect, stretching it over the free
  // area or holding it at that size as the resolution editor's Fill switch says.
  virtual void applyRenderResolution(QSize resolution) = 0;
  // The preferences window's icon size box: the side bars' and tool bars' icons take it.
  virtual void onChangeIconSize_internal(int size) = 0;
  // Side panels open on hover (non-zero) or on a click only.
  virtual void onToggleHoverTabs_internal(int on) = 0;
};
