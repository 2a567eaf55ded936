// A pointer to every control and container of one light editor. A control the light's
// kind does not get stays null, and every update skips it.
#pragma once

#include "ui/tesmor_spin_box.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;
class TesmorClickableLabel;
class TesmorColorButton;
class TesmorComboBox;
class TesmorRolloutButton;

struct LightEditorWidgets {
  // The frame: page 0 the compact row, page 1 the header and its three sections.
  QStackedWidget* stack = nullptr;
  QWidget* compactPage = nullptr;
  QWidget* expandedPage = nullptr;
  QGridLayout* compactGrid = nullptr;
  TesmorRolloutButton* rollout = nullptr;
  QWidget* headerSection = nullptr;
  QWidget* optionsSection = nullptr;
  QWidget* advancedSection = nullptr;
  QGridLayout* headerGrid = nullptr;
  QGridLayout* titleGrid = nullptr;
  QGridLayout* optionsGrid = nullptr;
  QGridLayout* advancedGrid = nullptr;

  // The light header.
  QCheckBox* groupLabel = nullptr;
  QCheckBox* enabled = nullptr;
  TesmorColorButton* color = nullptr;
  QLabel* kindTitle = nullptr;
  QLabel* intensityLabel = nullptr;
  TesmorDoubleSpinBox* intensity = nullptr;

  // Spot.
  TesmorDoubleSpinBox* coneAngle = nullptr;
  TesmorDoubleSpinBox* penumbraAngle = nullptr;
  TesmorComboBox* falloffType = nullptr;
  TesmorDoubleSpinBox* decayPower = nullptr;
  TesmorDoubleSpinBox* dropOff = nullptr;
  TesmorDoubleSpinBox* shadowRadius = nullptr;
  QCheckBox* barnDoor = nullptr;
  TesmorDoubleSpinBox* barnDoorAngles[4] = {};  // left, right, top, bottom
  QCheckBox* decayRegions = nullptr;
  TesmorDoubleSpinBox* regionBounds[6] = {};  // start 1, end 1, ... end 3

  // The point, spot and direct kinds of the other modeller.
  TesmorComboBox* shapeType = nullptr;
  TesmorDoubleSpinBox* hotspot = nullptr;
  TesmorDoubleSpinBox* falloff = nullptr;
  TesmorDoubleSpinBox* rectAspect = nullptr;
  QCheckBox* overshoot = nullptr;
  TesmorComboBox* decayType = nullptr;
  TesmorDoubleSpinBox* decayStart = nullptr;
  TesmorClickableLabel* textureLabel = nullptr;
  QPushButton* loadTextureButton = nullptr;
  TesmorComboBox* imageGamma = nullptr;
  QCheckBox* nearAttenuation = nullptr;
  TesmorDoubleSpinBox* nearStart = nullptr;
  TesmorDoubleSpinBox* nearEnd = nullptr;
  QCheckBox* farAttenuation = nullptr;
  TesmorDoubleSpinBox* farStart = nullptr;
  TesmorDoubleSpinBox* farEnd = nullptr;
  TesmorComboBox* shadowShape = nullptr;
  TesmorDoubleSpinBox* shadowSizes[3] = {};  // U, V, W

  // Photometric (IES).
  TesmorClickableLabel* iesFileLabel = nullptr;
  QPushButton* loadIesButton = nullptr;
  TesmorComboBox* iesPowerMode = nullptr;
  QCheckBox* iesOverrideShape = nullptr;
  TesmorComboBox* iesShape = nullptr;
  QLabel* iesSizeLabels[4] = {};  // width, length, height, diameter
  TesmorDoubleSpinBox* iesSizes[4] = {};
  QLabel* prescribedPower = nullptr;
  QLabel* integratedPower = nullptr;
  QLabel* maxIntensity = nullptr;

  // Sun.
  TesmorDoubleSpinBox* sunSize = nullptr;
  TesmorComboBox* sunColorMode = nullptr;
  QCheckBox* useSunAngles = nullptr;
  TesmorDoubleSpinBox* altitude = nullptr;
  TesmorDoubleSpinBox* azimuth = nullptr;
  TesmorComboBox* skyModel = nullptr;
  TesmorColorButton* groundAlbedo = nullptr;
  TesmorDoubleSpinBox* horizIllum = nullptr;
  TesmorDoubleSpinBox* blendAngle = nullptr;
  TesmorDoubleSpinBox* horizonOffset = nullptr;
  TesmorDoubleSpinBox* turbidity = nullptr;
  TesmorDoubleSpinBox* ozone = nullptr;

  // Rectangle and sphere (the sun shares "Invisible").
  QCheckBox* disc = nullptr;
  QCheckBox* useTexture = nullptr;
  QCheckBox* invisible = nullptr;
  QCheckBox* doubleSided = nullptr;
  TesmorDoubleSpinBox* radius = nullptr;
  TesmorDoubleSpinBox* width = nullptr;
  TesmorDoubleSpinBox* height = nullptr;
  TesmorDoubleSpinBox* directionality = nullptr;

  // The common advanced rows.
  QCheckBox* shadows = nullptr;
  TesmorDoubleSpinBox* shadowBias = nullptr;
  QCheckBox* diffuse = nullptr;
  TesmorDoubleSpinBox* diffuseContribution = nullptr;
  QCheckBox* specular = nullptr;
  TesmorDoubleSpinBox* specularContribution = nullptr;
  QCheckBox* reflections = nullptr;
  QCheckBox* useGlobalMult = nullptr;
  QCheckBox* simplePortal = nullptr;
  QLabel* texResolutionLabel = nullptr;
  TesmorIntSpinBox* texResolution = nullptr;
  QCheckBox* softShadows = nullptr;
  QCheckBox* softIllumination = nullptr;
  QCheckBox* areaSpeculars = nullptr;
};
