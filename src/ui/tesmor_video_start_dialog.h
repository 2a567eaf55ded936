// "Viewport Video Capture": shown before a real-time recording of the viewport, with the
// capture resolution and the key that stops it. The user picks the quality preset, the
// frame rate and whether the microphone is recorded; Start stores them in the
// preferences and asks the window to start the capture.
#pragma once

#include <QDialog>

#include "ui/tesmor_spin_box.h"

class AppProps;
class QCheckBox;
class QLabel;
class QPushButton;
class TesmorComboBox;

class TesmorVideoStartDialog : public QDialog {
  Q_OBJECT

 public:
  TesmorVideoStartDialog(AppProps* props, QWidget* parent);

  // audioAvailable: the machine can capture audio; width, height: the viewport's size in
  // pixels; stopKey: the native text of the key sequence that toggles the capture.
  void prepare(bool audioAvailable, int width, int height, const QString& stopKey);

  AppProps* props = nullptr;
  QLabel* resolutionLabel = nullptr;
  TesmorComboBox* qualityPresetCombo = nullptr;
  TesmorIntSpinBox* frameRateBox = nullptr;
  QCheckBox* microphoneCheck = nullptr;
  QLabel* hintLabel = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* cancelButton = nullptr;

 signals:
  void startRecording();

 public slots:
  void onStart();
};
