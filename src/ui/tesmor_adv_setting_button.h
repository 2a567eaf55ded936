// The small checkable button that opens a section's advanced-settings popup.
#pragma once

#include <QPushButton>

class TesmorAdvSettingButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TesmorAdvSettingButton(const QString& sectionName);
};
