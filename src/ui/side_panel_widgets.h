// The record of the side panels' widgets: one pointer per control and container of the
// six pages, grouped by page. The pointers do not own (every widget dies with its Qt
// parent, the window); the window owns the record and every other part of it reaches
// the panels through it. Members a later part of the window creates stay null until then.
#pragma once

#include <array>

#include "ui/tesmor_spin_box.h"

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QWidget;
class TesmorAdvSettingButton;
class TesmorClickableLabel;
class TesmorColorButton;
class TesmorComboBox;
class TesmorQTreeWidget;
class TesmorResolutionWidget;
class TesmorToolDialog;

struct CameraPageWidgets {
  QToolButton* optionsRollout = nullptr;
  QWidget* optionsContainer = nullptr;
  QGroupBox* navigationGroup = nullptr;
  TesmorDoubleSpinBox* moveSpeed = nullptr;
  // Shows camAvatarHeight x 17/18; the application's collision switch enables it.
  TesmorDoubleSpinBox* eyeHeight = nullptr;
  // "Basic" holds the camera sections; "Sensor && Lens" and "Exposure" are placed by them.
  QGroupBox* basicGroup = nullptr;
  QGroupBox* sensorLensGroup = nullptr;
  QGroupBox* exposureGroup = nullptr;
  QPushButton* createCameraButton = nullptr;
  QScrollArea* cameraListScroll = nullptr;
  // The saved-camera list's content widget.
  QWidget* cameraList = nullptr;
  // Made by the camera sections.
  TesmorComboBox* lensModeCombo = nullptr;
  TesmorComboBox* exposureModeCombo = nullptr;

  // The camera sections: each has a row or two in "Basic" and its full group in a popup
  // that its advanced button toggles. The control a mode does not show on the panel sits
  // in its section's popup.
  QGroupBox* resolutionGroup = nullptr;
  QLabel* presetLabel = nullptr;
  TesmorComboBox* presetCombo = nullptr;
  TesmorResolutionWidget* resolutionEditor = nullptr;
  TesmorAdvSettingButton* resolutionButton = nullptr;
  TesmorToolDialog* resolutionPopup = nullptr;

  QLabel* lensModeLabel = nullptr;
  QLabel* fovLabel = nullptr;
  TesmorDoubleSpinBox* fov = nullptr;
  QLabel* filmGateLabel = nullptr;
  TesmorDoubleSpinBox* filmGate = nullptr;
  QLabel* zoomLabel = nullptr;
  TesmorDoubleSpinBox* zoom = nullptr;
  QLabel* focalLengthLabel = nullptr;
  TesmorDoubleSpinBox* focalLength = nullptr;
  TesmorAdvSettingButton* lensButton = nullptr;
  TesmorToolDialog* lensPopup = nullptr;

  QLabel* exposureLabel = nullptr;
  QLabel* isoLabel = nullptr;
  TesmorDoubleSpinBox* iso = nullptr;
  QLabel* fNumberLabel = nullptr;
  TesmorDoubleSpinBox* fNumber = nullptr;
  QLabel* shutterLabel = nullptr;
  TesmorDoubleSpinBox* shutterSpeed = nullptr;
  QLabel* exposureValueLabel = nullptr;
  TesmorDoubleSpinBox* exposureValue = nullptr;
  TesmorAdvSettingButton* exposureButton = nullptr;
  TesmorToolDialog* exposurePopup = nullptr;
  QLabel* whiteBalanceLabel = nullptr;
  TesmorColorButton* whiteBalance = nullptr;

  QGroupBox* dofGroup = nullptr;
  TesmorDoubleSpinBox* focusDistance = nullptr;
  QCheckBox* apertureOverride = nullptr;
  TesmorDoubleSpinBox* apertureSize = nullptr;
  TesmorDoubleSpinBox* dofCenterBias = nullptr;
  TesmorDoubleSpinBox* dofAniso = nullptr;
  QGroupBox* dofPolygonal = nullptr;
  TesmorIntSpinBox* dofNumSides = nullptr;
  TesmorDoubleSpinBox* dofRotation = nullptr;
  QCheckBox* dof = nullptr;
  TesmorAdvSettingButton* dofButton = nullptr;
  TesmorToolDialog* dofPopup = nullptr;

  QGroupBox* tiltShiftGroup = nullptr;
  TesmorDoubleSpinBox* vertTilt = nullptr;
  TesmorDoubleSpinBox* horTilt = nullptr;
  TesmorDoubleSpinBox* vertShift = nullptr;
  TesmorDoubleSpinBox* horShift = nullptr;
  QCheckBox* tiltCorrection = nullptr;
  TesmorAdvSettingButton* tiltShiftButton = nullptr;
  TesmorToolDialog* tiltShiftPopup = nullptr;
};

struct PostPageWidgets {
  TesmorDoubleSpinBox* highlightBurn = nullptr;
  TesmorDoubleSpinBox* lutAmount = nullptr;
  TesmorClickableLabel* lutFileLabel = nullptr;
  QPushButton* loadLutButton = nullptr;
  TesmorComboBox* lutColorSpaceCombo = nullptr;
  TesmorDoubleSpinBox* bloomIntensity = nullptr;
  TesmorDoubleSpinBox* bloomThreshold = nullptr;
  TesmorIntSpinBox* bloomIterations = nullptr;
};

struct RenderPageWidgets {
  QCheckBox* gi = nullptr;
  TesmorIntSpinBox* bouncesGI = nullptr;
  QCheckBox* reflections = nullptr;
  TesmorIntSpinBox* bouncesRefl = nullptr;
  QCheckBox* refractions = nullptr;
  TesmorIntSpinBox* bouncesRefr = nullptr;
  QCheckBox* shadingGraph = nullptr;
  QCheckBox* bumpMapping = nullptr;
  TesmorDoubleSpinBox* noiseThreshold = nullptr;
  QToolButton* advancedRollout = nullptr;
  QWidget* advancedContainer = nullptr;
  QCheckBox* clipOpacityMaps = nullptr;
  QCheckBox* sgForGlossyAndGI = nullptr;
  QCheckBox* clampSecondary = nullptr;
  TesmorDoubleSpinBox* maxSecondaryIntensity = nullptr;
  TesmorDoubleSpinBox* minReflGlossiness = nullptr;
  TesmorDoubleSpinBox* bumpMultiplier = nullptr;
  QCheckBox* activePixelsOverlay = nullptr;
};

// One layer of height fog: its switch and the five rows it shows while checked.
struct FogRowsWidgets {
  QCheckBox* enable = nullptr;
  QLabel* visRangeLabel = nullptr;
  TesmorDoubleSpinBox* visRange = nullptr;
  QLabel* heightLabel = nullptr;
  TesmorDoubleSpinBox* height = nullptr;
  QLabel* startLabel = nullptr;
  TesmorDoubleSpinBox* start = nullptr;
  QLabel* opacityLabel = nullptr;
  TesmorDoubleSpinBox* opacity = nullptr;
  QLabel* colorLabel = nullptr;
  TesmorColorButton* color = nullptr;
};

struct LightsPageWidgets {
  QToolButton* mainRollout = nullptr;
  QWidget* mainContainer = nullptr;
  QLabel* envModeLabel = nullptr;
  TesmorComboBox* envModeCombo = nullptr;
  QWidget* envContainer = nullptr;
  QLabel* envColorLabel = nullptr;
  TesmorColorButton* envColor = nullptr;
  TesmorClickableLabel* envFileLabel = nullptr;
  QPushButton* loadEnvButton = nullptr;
  QCheckBox* envClamp = nullptr;
  QLabel* envRotationLabel = nullptr;
  TesmorDoubleSpinBox* envRotation = nullptr;
  QLabel* sunLabel = nullptr;
  TesmorClickableLabel* sunNameLabel = nullptr;
  QLabel* envIntensityLabel = nullptr;
  TesmorDoubleSpinBox* envIntensity = nullptr;
  // "Enable fog" and "Enable fog 2".
  std::array<FogRowsWidgets, 2> fog;
  QCheckBox* lightsEnabled = nullptr;
  TesmorDoubleSpinBox* lightsGlobalMult = nullptr;

  QToolButton* backgroundRollout = nullptr;
  QWidget* backgroundContainer = nullptr;
  TesmorComboBox* backgroundModeCombo = nullptr;
  QWidget* backgroundDetails = nullptr;
  QLabel* backgroundColorLabel = nullptr;
  TesmorColorButton* backgroundColor = nullptr;
  TesmorClickableLabel* backgroundFileLabel = nullptr;
  QPushButton* loadBackgroundButton = nullptr;
  QLabel* backgroundMappingLabel = nullptr;
  TesmorComboBox* backgroundMappingCombo = nullptr;
  QLabel* backgroundRotationLabel = nullptr;
  TesmorDoubleSpinBox* backgroundRotation = nullptr;
  QLabel* backgroundFitLabel = nullptr;
  TesmorComboBox* backgroundFitCombo = nullptr;
  QLabel* backgroundIntensityLabel = nullptr;
  TesmorDoubleSpinBox* backgroundIntensity = nullptr;

  QToolButton* advancedRollout = nullptr;
  QWidget* advancedContainer = nullptr;
  TesmorDoubleSpinBox* envAmbient = nullptr;
  QCheckBox* lightsTree = nullptr;
  TesmorIntSpinBox* lightsTreeSamples = nullptr;
  QCheckBox* envImportanceSampling = nullptr;

  QWidget* toolsContainer = nullptr;
  QRadioButton* compactMode = nullptr;
  QRadioButton* basicMode = nullptr;
  QRadioButton* advancedMode = nullptr;
  QPushButton* ungroupButton = nullptr;
  QPushButton* enableAllButton = nullptr;
  QPushButton* disableAllButton = nullptr;
  QPushButton* expandAllButton = nullptr;
  QPushButton* foldAllButton = nullptr;

  // The light editors go into the list's grid, above its closing spacer.
  QScrollArea* lightListScroll = nullptr;
  QWidget* lightList = nullptr;
  QGridLayout* lightListGrid = nullptr;
};

struct MaterialsPageWidgets {
  QListWidget* materialsList = nullptr;
  QPushButton* selectByMaterialButton = nullptr;
  // Enabled only while objects are selected.
  QPushButton* assignToSelectionButton = nullptr;
};

struct ObjectsPageWidgets {
  TesmorQTreeWidget* objectTree = nullptr;
};

struct SidePanelWidgets {
  // Camera, Post, Render on the left; Lights, Materials, Objects on the right.
  QStackedWidget* leftStack = nullptr;
  QStackedWidget* rightStack = nullptr;
  CameraPageWidgets camera;
  PostPageWidgets post;
  RenderPageWidgets render;
  LightsPageWidgets lights;
  MaterialsPageWidgets materials;
  ObjectsPageWidgets objects;
};
