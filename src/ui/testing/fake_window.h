// A main window for interface tests: records each call as "name(arguments)" in order.
#pragma once

#include <QStringList>

#include "ui/main_window_interface.h"

class FakeWindow : public MainWindowInterface {
 public:
  void applyRenderResolution(QSize resolution) override;
  void onChangeIconSize_internal(int size) override;
  void onToggleHoverTabs_internal(int on) override;

  QStringList calls;
};
