// The "Advanced Scene Settings" window: the less common renderer, post-processing and
// collision settings of the open scene. It is not bound live: fillValues copies the
// stored values in each time the window opens, and every edit the user makes becomes one
// undoable step through AppInterface::changeProperty (the step height ratio excepted,
// which is written directly). Modeless; the main window creates it once as its child.
#pragma once

#include <QVariant>
#include <QWidget>

#include <memory>

#include "ui/adv_settings_dialog_form.h"

class AppInterface;
class QComboBox;
class SceneProps;

class TesmorAdvSettingsDialog : public QWidget {
  Q_OBJECT

 public:
  // Capability flags of setSupportedModes.
  static constexpr int kAreaLightSamples = 0x01;
  static constexpr int kRectSampling = 0x02;
  static constexpr int kRectSolidAngle = 0x04;
  static constexpr int kRectReprojection = 0x08;
  static constexpr int kMisMode = 0x10;

  TesmorAdvSettingsDialog(AppInterface* app, SceneProps* props, QWidget* parent);
  ~TesmorAdvSettingsDialog() override;

  // Enables the light-sampling controls the renderer offers and appends their choices
  // (to whatever the combo boxes hold; filling them makes no edit).
  void setSupportedModes(int flags);

  const AdvSettingsDialogForm& form() const { return *ui; }

 public slots:
  // Copies the scene's values into the controls, with their signals blocked: no edit.
  void fillValues();
  // "Spatial iterations" is enabled exactly while "Spatial denoising" is on.
  void onPostSpatial_internal();
  // The shown step height ratio is net of the height tolerance; the scene keeps it gross.
  void onCamStepHeightRatio_internal(double val);
  void onRenderRectSamplingMode_internal(int val);
  void onRenderMISMode_internal(int val);

 private:
  void makeConnections();
  // A control's edit, unless the property's change signal or the scene's re-announce
  // pass moved the control.
  void edit(const char* key, const QVariant& value, bool cameraStack);
  void editComboMode(const char* key, const QComboBox* combo, int index);

  AppInterface* app_;
  SceneProps* props_;
  std::unique_ptr<AdvSettingsDialogForm> ui;
};
