// An application for interface tests: records each call as "name(arguments)" in order.
#pragma once

#include <QStringList>

#include "ui/app_interface.h"

class FakeApp : public AppInterface {
 public:
  void onResolutionChange(int width, int height) override;
  void onFileAbortSnapshot() override;
  void onFileAbortSnapshotAndSave() override;

  QStringList calls;
};
