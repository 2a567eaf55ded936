// The form of the Preferences window ("PrefsDialog"): every layout, control and spacer
// of its five pages, built into the window by setupUi and given its texts (context
// "PrefsDialog") by retranslateUi. It makes no connections.
#pragma once

#include "ui/tesmor_spin_box.h"

// These names are only used through pointers here, so forward declarations are enough; code that
// calls a control's methods includes that control's own header. TesmorDoubleSpinBox and
// TesmorIntSpinBox are not declared in this list and come in through tesmor_spin_box.h.
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QComboBox;
class QRadioButton;
class QSpacerItem;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;
class QWidget;
class TesmorColorButton;
class TesmorTooltipSlider;

// A record of plain pointers with no destructor: destroying the form deletes none of the widgets,
// and a copy would point at the same ones.
class PrefsDialogForm {
 public:
  // Every pointer below is null until this has run, so reading a control or calling retranslateUi
  // has to come after it.
  void setupUi(QWidget* PrefsDialog);
  void retranslateUi(QWidget* PrefsDialog);

  // The numbers in the layout names do not follow the pages: Files uses 2, Interaction 3, Offline
  // Render 7, UI 4 and the feedback page 10, while 6, 5 and 8 belong to group boxes.
  QGridLayout* gridLayout = nullptr;
  QTabWidget* tabWidget = nullptr;

  // " Files "
  QWidget* filesTab = nullptr;
  QGridLayout* gridLayout_2 = nullptr;
  QCheckBox* checkSaveCam = nullptr;
  QCheckBox* checkStartupScene = nullptr;
  QCheckBox* checkCompactBLASes = nullptr;
  QCheckBox* checkPauseLostFocus = nullptr;
  QGroupBox* groupDroppedScenes = nullptr;
  QGridLayout* gridLayout_6 = nullptr;
  // Qt makes radio buttons exclusive among those with the same parent widget, so these four act as
  // one choice as long as they share one.
  QRadioButton* radioDropAsk = nullptr;
  QRadioButton* radioDropOpen = nullptr;
  QRadioButton* radioDropMerge = nullptr;
  QRadioButton* radioDropPlace = nullptr;
  QCheckBox* checkMergeGeoms = nullptr;
  QCheckBox* checkMergeMtls = nullptr;
  QCheckBox* checkMergeLights = nullptr;
  QCheckBox* checkSafeAllocations = nullptr;
  // A spacer is a layout item, not a widget or a QObject: findChild cannot reach it, and the
  // layout it is added to deletes it.
  QSpacerItem* filesHorizontalSpacer = nullptr;
  QSpacerItem* filesVerticalSpacer = nullptr;

  // " Interaction "
  QWidget* interactionTab = nullptr;
  QGridLayout* gridLayout_3 = nullptr;
  QGroupBox* groupSelection = nullptr;
  QGridLayout* gridLayout_5 = nullptr;
  QCheckBox* checkSelOutline = nullptr;
  QCheckBox* checkSelHighlight = nullptr;
  QCheckBox* checkSelHighlightShadowing = nullptr;
  QCheckBox* checkSelOutlineInner = nullptr;
  QCheckBox* checkSelHighlightMoves = nullptr;
  QLabel* label_54 = nullptr;
  TesmorColorButton* pushHighlightColor = nullptr;
  QLabel* label_55 = nullptr;
  TesmorColorButton* pushSelectionColor = nullptr;
  QLabel* label_10 = nullptr;
  TesmorTooltipSlider* sliderSelOpacity = nullptr;
  QLabel* label = nullptr;
  TesmorDoubleSpinBox* spinCamTransitionTime = nullptr;
  QLabel* label_8 = nullptr;
  TesmorDoubleSpinBox* spinMouseSens = nullptr;
  QCheckBox* checkAutoTrimCamera = nullptr;
  QGroupBox* groupNavigationPreset = nullptr;
  QGridLayout* gridLayout_8 = nullptr;
  QLabel* label_9 = nullptr;
  QComboBox* comboNavigationPreset = nullptr;
  QLabel* rollSnapLabel = nullptr;
  TesmorDoubleSpinBox* spinRollSnapAngle = nullptr;
  QSpacerItem* interactionVerticalSpacer = nullptr;
  QSpacerItem* interactionVerticalSpacer_2 = nullptr;

  // " Offline Render "
  QWidget* offlineRenderTab = nullptr;
  QGridLayout* gridLayout_7 = nullptr;
  QLabel* label_3 = nullptr;
  TesmorIntSpinBox* spinDefaultSnapshotWidth = nullptr;
  QLabel* label_4 = nullptr;
  TesmorIntSpinBox* spinDefaultSnapshotHeight = nullptr;
  QLabel* label_7 = nullptr;
  TesmorIntSpinBox* spinDefaultSnapshotSamples = nullptr;
  QLabel* label_6 = nullptr;
  // A double box, unlike the integer width, height and samples boxes above, so the rate can hold a
  // fraction.
  TesmorDoubleSpinBox* spinDefaultSequenceFPS = nullptr;
  QCheckBox* checkDefaultSnapshotDenoise = nullptr;
  QCheckBox* checkDefaultSnapshotMoblur = nullptr;
  QSpacerItem* offlineHorizontalSpacer = nullptr;
  QSpacerItem* offlineVerticalSpacer = nullptr;

  // " UI "
  QWidget* uiTab = nullptr;
  QGridLayout* gridLayout_4 = nullptr;
  QCheckBox* checkAlwaysOnTop = nullptr;
  QCheckBox* checkHoverTabs = nullptr;
  QCheckBox* checkShowAllLights = nullptr;
  QCheckBox* checkEnlargeFont = nullptr;
  QLabel* labelIconSize = nullptr;
  // The one plain QSpinBox of the form; the other number fields are Tesmor types, so code written
  // for those does not accept this one.
  QSpinBox* spinIconSize = nullptr;
  QSpacerItem* uiHorizontalSpacer = nullptr;
  QSpacerItem* uiVerticalSpacer = nullptr;

  // "Feedback Program"
  QWidget* telemtryTab = nullptr;
  QGridLayout* gridLayout_10 = nullptr;
  QLabel* label_11 = nullptr;
  QLabel* label_12 = nullptr;
  QLabel* label_13 = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QLabel* label_14 = nullptr;
  QLabel* label_15 = nullptr;
  QLabel* label_16 = nullptr;
  QLabel* label_17 = nullptr;
  QLabel* label_5 = nullptr;
  QLabel* label_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  // What pairs these two is a common parent widget; being in the same layout would not make them
  // exclusive.
  QRadioButton* radioTurnOnTelemetry = nullptr;
  QRadioButton* radioTurnOffTelemetry = nullptr;
  QSpacerItem* telemetryVerticalSpacer = nullptr;
};

// The page behind "Learn More..." on the feedback page. The reserved .invalid domain
// opens nothing until a deployment names the product's page.
inline constexpr const char kFeedbackProgramUrl[] = "https://feedback-program.prosket.invalid/";
