// The form of the Advanced Scene Settings window ("AdvancedSettingsDialog"): every
// layout, control and spacer of its three pages, built into the window by setupUi and
// given its texts (context "AdvancedSettingsDialog") by retranslateUi. It makes no
// connections.
#pragma once

#include "ui/tesmor_spin_box.h"

// Pointers need only these declarations; code that calls a control's methods must include that
// control's Qt header itself.
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QSpacerItem;
class QTabWidget;
class QWidget;

// A set of plain pointers to the controls, with no destructor: the widgets belong to their Qt
// parents and go with the window. The pointers are null before setupUi and must not be used once
// the window is destroyed.
class AdvSettingsDialogForm {
 public:
  // Run this before using any pointer below; it also sets the texts, so no separate first call of
  // retranslateUi is needed.
  void setupUi(QWidget* AdvancedSettingsDialog);
  // Call it again when the application's language changes.
  void retranslateUi(QWidget* AdvancedSettingsDialog);

  QGridLayout* gridLayout = nullptr;
  QTabWidget* tabWidget = nullptr;

  // " Rendering "
  QWidget* renderingTab = nullptr;
  QGridLayout* gridLayout_3 = nullptr;
  QGroupBox* checkGroupLightCache = nullptr;
  QGridLayout* gridLayout_4 = nullptr;
  QCheckBox* checkFilterPrimRays = nullptr;
  QLabel* label_14 = nullptr;
  TesmorDoubleSpinBox* spinLCCellSize = nullptr;
  QLabel* label_15 = nullptr;
  TesmorIntSpinBox* spinLCSampleLimit = nullptr;
  QLabel* label_16 = nullptr;
  TesmorDoubleSpinBox* spinRetraceThresh = nullptr;
  // The group titled "Misc".
  QGroupBox* groupBox = nullptr;
  QGridLayout* gridLayout_6 = nullptr;
  QCheckBox* checkTranspShadows = nullptr;
  QCheckBox* checkAAFilter = nullptr;
  QLabel* label_23 = nullptr;
  TesmorIntSpinBox* spinTotalBounces = nullptr;
  QSpacerItem* miscVerticalSpacer = nullptr;
  // The group titled "Area lights".
  QGroupBox* groupBox_3 = nullptr;
  QGridLayout* gridLayout_27 = nullptr;
  // The area light labels start disabled along with their inputs, so code that enables an input
  // should enable its label too.
  QLabel* labelAreaLightSamples = nullptr;
  TesmorIntSpinBox* spinAreaLightSamples = nullptr;
  QLabel* labelRectSampling = nullptr;
  QComboBox* comboRectSampling = nullptr;
  QLabel* labelMISMode = nullptr;
  QComboBox* comboMISMode = nullptr;
  QSpacerItem* renderingVerticalSpacer = nullptr;
  QSpacerItem* renderingHorizontalSpacer = nullptr;

  // " Post-processing "
  QWidget* postTab = nullptr;
  QGridLayout* gridLayout_2 = nullptr;
  // The group titled "Denoising"; it holds the temporal AA switch as well.
  QGroupBox* checkGroupDenoiseAndBloom = nullptr;
  QGridLayout* gridLayout_22 = nullptr;
  QLabel* label_18 = nullptr;
  TesmorDoubleSpinBox* spinSpatialStrength = nullptr;
  QCheckBox* checkTemporalD = nullptr;
  QCheckBox* checkSpatialD = nullptr;
  QLabel* label_19 = nullptr;
  TesmorIntSpinBox* spinSpatialIterations = nullptr;
  QCheckBox* checkTemporalAA = nullptr;
  // Names the horizontal overscan box; label_7 names the vertical one.
  QLabel* label_6 = nullptr;
  TesmorIntSpinBox* spinOverscanH = nullptr;
  QLabel* label_7 = nullptr;
  TesmorIntSpinBox* spinOverscanV = nullptr;
  QCheckBox* checkAnimateNoise = nullptr;
  QSpacerItem* postVerticalSpacer = nullptr;
  QSpacerItem* postHorizontalSpacer = nullptr;

  // " Camera "
  QWidget* cameraTab = nullptr;
  QGridLayout* gridLayout_5 = nullptr;
  QGroupBox* checkGroupMoblur = nullptr;
  QGridLayout* gridLayout_25 = nullptr;
  QLabel* label_25 = nullptr;
  // In seconds, usable only while checkGroupMoblur is checked.
  TesmorDoubleSpinBox* spinExposureTime = nullptr;
  QGroupBox* checkGroupCollisions = nullptr;
  QGridLayout* gridLayout_21 = nullptr;
  QLabel* label_62 = nullptr;
  TesmorDoubleSpinBox* spinStepHeightRatio = nullptr;
  QLabel* label_63 = nullptr;
  TesmorDoubleSpinBox* spinHeightTolerance = nullptr;
  QLabel* label_64 = nullptr;
  // Shown with the unit m/s^2, which is a translatable suffix and not part of the value.
  TesmorDoubleSpinBox* spinGravity = nullptr;
  QSpacerItem* cameraVerticalSpacer = nullptr;
  QSpacerItem* cameraHorizontalSpacer = nullptr;
};
