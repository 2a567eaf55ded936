// The start dialog of an offline-quality render: a single image ("snapshot") or an image
// sequence with its video outputs. It opens on the preferences' "Default" values, writes
// the chosen values to the working preferences on Start (and to the defaults when "Save
// as defaults" is ticked) and asks the window to start the render by a signal.
#pragma once

#include <QDialog>

#include "ui/tesmor_spin_box.h"

class AppProps;
class QCheckBox;
class QLabel;
class QPushButton;
class TesmorComboBox;

class TesmorSnapshotStartDialog : public QDialog {
  Q_OBJECT

 public:
  // The camera type items' data, which is also their position.
  enum CameraType { Perspective = 0, Cube6x1 = 1, StereoCube6x1 = 2, Spherical = 3, StereoSpherical = 4 };
  // The output items' data: a set of these bits.
  enum OutputBit { ImageSequence = 1, Mp4Video = 2, MatroskaVideo = 4 };

  TesmorSnapshotStartDialog(AppProps* props, QWidget* parent);

  // Loads the controls from the defaults and switches to sequence (true) or snapshot mode.
  void prepare(bool sequence);

  AppProps* props = nullptr;
  TesmorComboBox* cameraTypeCombo = nullptr;
  TesmorIntSpinBox* widthBox = nullptr;
  TesmorIntSpinBox* heightBox = nullptr;
  TesmorIntSpinBox* samplesBox = nullptr;
  TesmorDoubleSpinBox* frameRateBox = nullptr;
  QCheckBox* keepDenoiserCheck = nullptr;
  QCheckBox* motionBlurCheck = nullptr;
  TesmorIntSpinBox* fovXBox = nullptr;
  TesmorIntSpinBox* fovYBox = nullptr;
  QCheckBox* focusRotationCheck = nullptr;
  TesmorIntSpinBox* eyeDistBox = nullptr;
  TesmorComboBox* outputTypeCombo = nullptr;
  TesmorComboBox* videoQualityCombo = nullptr;
  QCheckBox* saveAsDefaultsCheck = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QLabel* frameRateLabel = nullptr;
  QLabel* fovXLabel = nullptr;
  QLabel* fovYLabel = nullptr;
  QLabel* eyeDistLabel = nullptr;
  QLabel* outputTypeLabel = nullptr;
  QLabel* videoQualityLabel = nullptr;

 signals:
  void startSnapshot();
  void startSequence(int outputTypes);

 public slots:
  void onStart();
  void onCameraTypeChange(int newTypeId);
  void onOutputTypeChange(int outputTypeIndex);
  void recalcWidth();

 private:
  int currentCameraType() const;
  int currentOutputTypes() const;
};
