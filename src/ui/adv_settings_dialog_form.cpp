/*
 * Builds a window's tabbed settings form in code and fills in its texts. setupUi works page by
 * page: it makes a page, puts group boxes with rows of labels and inputs on the page's grid, adds
 * spacers and hands the page to the tab widget. Only then does it chain the keyboard focus and
 * call retranslateUi, since both need the finished controls. Ranges and some starting states are
 * set here; reading the inputs and reacting to them is left to the code that uses the form.
 */
#include "ui/adv_settings_dialog_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpacerItem>
#include <QTabWidget>
#include <QWidget>

#include "ui/form_building.h"

using form::grid;
using form::horizontalSpacer;
using form::make;
using form::place;
using form::verticalSpacer;

namespace {

// The form class is no QObject and so inherits no tr. Qt looks a text up by context and source
// text together, so changing either one loses the existing translation and shows the source text
// instead.
QString tr(const char* text) {
  return QCoreApplication::translate("AdvancedSettingsDialog", text);
}

}  // namespace

// Meant to run once per form object: a second run would overwrite the pointers to the first set of
// controls. The order in which controls are made does not decide the Tab key order, which is set
// near the end.
void AdvSettingsDialogForm::setupUi(QWidget* AdvancedSettingsDialog) {
  AdvancedSettingsDialog->setObjectName(QStringLiteral("AdvancedSettingsDialog"));
  AdvancedSettingsDialog->resize(400, 300);
  AdvancedSettingsDialog->setMinimumSize(400, 300);
  gridLayout = grid(AdvancedSettingsDialog, "gridLayout");
  tabWidget = make<QTabWidget>(AdvancedSettingsDialog, "tabWidget");

  // The page starts without a parent; addTab below gives it one, and with it an owner.
  renderingTab = make<QWidget>(nullptr, "renderingTab");
  gridLayout_3 = grid(renderingTab, "gridLayout_3");
  checkGroupLightCache = make<QGroupBox>(renderingTab, "checkGroupLightCache");
  // Qt disables the contents of a checkable group box while its box is unchecked, so the light
  // cache inputs need no enabling code of their own.
  checkGroupLightCache->setCheckable(true);
  gridLayout_4 = grid(checkGroupLightCache, "gridLayout_4");
  checkFilterPrimRays = place<QCheckBox>(gridLayout_4, "checkFilterPrimRays", 2, 0, 1, 2);
  label_14 = place<QLabel>(gridLayout_4, "label_14", 4, 0);
  spinLCCellSize = place<TesmorDoubleSpinBox>(gridLayout_4, "spinLCCellSize", 4, 1);
  form::setRange(spinLCCellSize, 0.001, 1.0, 0.001, 0.04);
  label_15 = place<QLabel>(gridLayout_4, "label_15", 6, 0);
  spinLCSampleLimit = place<TesmorIntSpinBox>(gridLayout_4, "spinLCSampleLimit", 6, 1);
  form::setRange(spinLCSampleLimit, 16, 32768, 16, 256);
  label_16 = place<QLabel>(gridLayout_4, "label_16", 8, 0);
  spinRetraceThresh = place<TesmorDoubleSpinBox>(gridLayout_4, "spinRetraceThresh", 8, 1);
  form::setRange(spinRetraceThresh, 0.0, 20.0, 0.01, 1.0);
  // Light cache takes rows 0 to 2 of column 1. Misc stands beside it in column 2 over the same
  // rows, and the area lights go below it in row 3.
  gridLayout_3->addWidget(checkGroupLightCache, 0, 1, 3, 1);
  groupBox = make<QGroupBox>(renderingTab, "groupBox");
  gridLayout_6 = grid(groupBox, "gridLayout_6");
  checkTranspShadows = place<QCheckBox>(gridLayout_6, "checkTranspShadows", 0, 0, 1, 2);
  checkAAFilter = place<QCheckBox>(gridLayout_6, "checkAAFilter", 1, 0);
  label_23 = place<QLabel>(gridLayout_6, "label_23", 2, 0);
  spinTotalBounces = place<TesmorIntSpinBox>(gridLayout_6, "spinTotalBounces", 2, 1);
  spinTotalBounces->setRange(1, 15);
  miscVerticalSpacer = verticalSpacer();
  gridLayout_6->addItem(miscVerticalSpacer, 3, 0);
  gridLayout_3->addWidget(groupBox, 0, 2, 3, 1);
  groupBox_3 = make<QGroupBox>(renderingTab, "groupBox_3");
  gridLayout_27 = grid(groupBox_3, "gridLayout_27");
  labelAreaLightSamples = place<QLabel>(gridLayout_27, "labelAreaLightSamples", 1, 0);
  // The three area light rows start greyed out, label and input alike, and nothing in this class
  // enables them.
  labelAreaLightSamples->setEnabled(false);
  spinAreaLightSamples = place<TesmorIntSpinBox>(gridLayout_27, "spinAreaLightSamples", 1, 1);
  spinAreaLightSamples->setEnabled(false);
  spinAreaLightSamples->setRange(1, 32);
  labelRectSampling = place<QLabel>(gridLayout_27, "labelRectSampling", 2, 0);
  labelRectSampling->setEnabled(false);
  // Neither this combo box nor comboMISMode is given entries here or in retranslateUi.
  comboRectSampling = place<QComboBox>(gridLayout_27, "comboRectSampling", 2, 1);
  comboRectSampling->setEnabled(false);
  labelMISMode = place<QLabel>(gridLayout_27, "labelMISMode", 3, 0);
  labelMISMode->setEnabled(false);
  comboMISMode = place<QComboBox>(gridLayout_27, "comboMISMode", 3, 1);
  comboMISMode->setEnabled(false);
  gridLayout_3->addWidget(groupBox_3, 3, 1);
  // Row 7 lies below the last group, in row 3, so spare height gathers under the groups; the empty
  // rows between take no space.
  renderingVerticalSpacer = verticalSpacer();
  gridLayout_3->addItem(renderingVerticalSpacer, 7, 0);
  renderingHorizontalSpacer = horizontalSpacer();
  gridLayout_3->addItem(renderingHorizontalSpacer, 7, 2);
  tabWidget->addTab(renderingTab, QString());

  postTab = make<QWidget>(nullptr, "postTab");
  gridLayout_2 = grid(postTab, "gridLayout_2");
  checkGroupDenoiseAndBloom = make<QGroupBox>(postTab, "checkGroupDenoiseAndBloom");
  // Unlike the light cache group, this one is not made checkable, so its filters are switched one
  // by one.
  gridLayout_22 = grid(checkGroupDenoiseAndBloom, "gridLayout_22");
  label_18 = place<QLabel>(gridLayout_22, "label_18", 1, 0);
  spinSpatialStrength = place<TesmorDoubleSpinBox>(gridLayout_22, "spinSpatialStrength", 1, 1);
  form::setRange(spinSpatialStrength, 0.0, 1.0, 0.002, 0.5);
  checkTemporalD = place<QCheckBox>(gridLayout_22, "checkTemporalD", 2, 0, 1, 2);
  checkTemporalD->setChecked(true);
  checkSpatialD = place<QCheckBox>(gridLayout_22, "checkSpatialD", 3, 0, 1, 2);
  checkSpatialD->setChecked(true);
  label_19 = place<QLabel>(gridLayout_22, "label_19", 5, 0);
  spinSpatialIterations = place<TesmorIntSpinBox>(gridLayout_22, "spinSpatialIterations", 5, 1);
  spinSpatialIterations->setRange(2, 8);
  spinSpatialIterations->setValue(5);
  checkTemporalAA = place<QCheckBox>(gridLayout_22, "checkTemporalAA", 6, 0, 1, 2);
  checkTemporalAA->setChecked(true);
  // Columns 0 and 1 go to the group, which leaves columns 2 and 3 for the overscan and noise
  // controls beside it.
  gridLayout_2->addWidget(checkGroupDenoiseAndBloom, 0, 0, 6, 2);
  label_6 = place<QLabel>(gridLayout_2, "label_6", 0, 2);
  spinOverscanH = place<TesmorIntSpinBox>(gridLayout_2, "spinOverscanH", 0, 3);
  // Both overscan boxes stand in column 3, so this minimum keeps the whole column at least 80
  // pixels wide.
  spinOverscanH->setMinimumWidth(80);
  spinOverscanH->setRange(0, 1000);
  label_7 = place<QLabel>(gridLayout_2, "label_7", 1, 2);
  spinOverscanV = place<TesmorIntSpinBox>(gridLayout_2, "spinOverscanV", 1, 3);
  spinOverscanV->setRange(0, 1000);
  checkAnimateNoise = place<QCheckBox>(gridLayout_2, "checkAnimateNoise", 2, 2, 1, 2);
  checkAnimateNoise->setChecked(true);
  postVerticalSpacer = verticalSpacer();
  gridLayout_2->addItem(postVerticalSpacer, 9, 0);
  postHorizontalSpacer = horizontalSpacer();
  gridLayout_2->addItem(postHorizontalSpacer, 9, 4);
  tabWidget->addTab(postTab, QString());

  cameraTab = make<QWidget>(nullptr, "cameraTab");
  gridLayout_5 = grid(cameraTab, "gridLayout_5");
  checkGroupMoblur = make<QGroupBox>(cameraTab, "checkGroupMoblur");
  checkGroupMoblur->setCheckable(true);
  gridLayout_25 = grid(checkGroupMoblur, "gridLayout_25");
  label_25 = place<QLabel>(gridLayout_25, "label_25", 1, 0);
  spinExposureTime = place<TesmorDoubleSpinBox>(gridLayout_25, "spinExposureTime", 1, 1);
  // In seconds: the range runs from 1 ms to 100 ms, and 0.02 is 20 ms, or 1/50 s.
  form::setRange(spinExposureTime, 0.001, 0.1, 0.001, 0.02);
  gridLayout_5->addWidget(checkGroupMoblur, 0, 1);
  checkGroupCollisions = make<QGroupBox>(cameraTab, "checkGroupCollisions");
  gridLayout_21 = grid(checkGroupCollisions, "gridLayout_21");
  label_62 = place<QLabel>(gridLayout_21, "label_62", 2, 0);
  spinStepHeightRatio = place<TesmorDoubleSpinBox>(gridLayout_21, "spinStepHeightRatio", 2, 1);
  // This box and the height tolerance below get bounds and a step but no explicit starting value.
  spinStepHeightRatio->setRange(0.1, 0.8);
  spinStepHeightRatio->setSingleStep(0.001);
  label_63 = place<QLabel>(gridLayout_21, "label_63", 4, 0);
  spinHeightTolerance = place<TesmorDoubleSpinBox>(gridLayout_21, "spinHeightTolerance", 4, 1);
  spinHeightTolerance->setRange(0.0, 0.8);
  spinHeightTolerance->setSingleStep(0.001);
  label_64 = place<QLabel>(gridLayout_21, "label_64", 5, 0);
  spinGravity = place<TesmorDoubleSpinBox>(gridLayout_21, "spinGravity", 5, 1);
  // The lower bound is below zero, so negative gravity can be entered too.
  form::setRange(spinGravity, -10.0, 30.0, 0.01, 9.8);
  gridLayout_5->addWidget(checkGroupCollisions, 1, 1);
  cameraVerticalSpacer = verticalSpacer();
  gridLayout_5->addItem(cameraVerticalSpacer, 2, 0, 2, 1);
  cameraHorizontalSpacer = horizontalSpacer();
  gridLayout_5->addItem(cameraHorizontalSpacer, 3, 2);
  tabWidget->addTab(cameraTab, QString());

  gridLayout->addWidget(tabWidget, 0, 0);

  // The Tab key order, page by page. It differs from the order of creation: the area light inputs
  // come before the Misc ones, so focus runs down the left column first. Plain group boxes are
  // left out because only checkable ones take focus. The chaining has to follow the addTab calls,
  // since Qt orders focus only between widgets of the same window. A new input needs a place in
  // this list as well.
  QWidget* const focusOrder[] = {
      tabWidget,           checkGroupLightCache, checkFilterPrimRays,  spinLCCellSize,
      spinLCSampleLimit,   spinRetraceThresh,    spinAreaLightSamples, comboRectSampling,
      comboMISMode,        checkTranspShadows,   checkAAFilter,        spinTotalBounces,
      spinSpatialStrength, checkTemporalD,       checkSpatialD,        spinSpatialIterations,
      checkTemporalAA,     spinOverscanH,        spinOverscanV,        checkAnimateNoise,
      checkGroupMoblur,    spinExposureTime,     spinStepHeightRatio,  spinHeightTolerance,
      spinGravity};
  form::chainFocus(focusOrder);

  retranslateUi(AdvancedSettingsDialog);
  tabWidget->setCurrentIndex(0);
}

// Sets texts only, so it can run again after a language change without losing entered values or
// check states. It goes through the control pointers unchecked, so setupUi must have made them
// first.
void AdvSettingsDialogForm::retranslateUi(QWidget* AdvancedSettingsDialog) {
  AdvancedSettingsDialog->setWindowTitle(tr("Advanced Scene Settings"));

  checkGroupLightCache->setTitle(tr("Light cache"));
  checkFilterPrimRays->setText(tr("Filter primary rays"));
  label_14->setText(tr("Cell size (world)"));
  label_15->setText(tr("Sample limit"));
  label_16->setText(tr("Retrace thresh."));
  groupBox->setTitle(tr("Misc"));
  checkTranspShadows->setText(tr("Transparent shadows"));
  checkAAFilter->setText(tr("AA filter"));
  label_23->setText(tr("Total ray bounces"));
  groupBox_3->setTitle(tr("Area lights"));
  labelAreaLightSamples->setText(tr("Num samples"));
  labelRectSampling->setText(tr("Rect. sampling"));
  labelMISMode->setText(tr("MIS mode"));
  // Looking the page up by its widget keeps the right title on it if the pages are reordered. The
  // blanks around the title are part of the source text and so of the translation key.
  tabWidget->setTabText(tabWidget->indexOf(renderingTab), tr(" Rendering "));

  checkGroupDenoiseAndBloom->setTitle(tr("Denoising"));
  label_18->setText(tr("Spatial filter strength"));
  checkTemporalD->setText(tr("Temporal denoising"));
  checkSpatialD->setText(tr("Spatial denoising"));
  label_19->setText(tr("Spatial iterations"));
  checkTemporalAA->setText(tr("Temporal AA"));
  // The adjacent literals join into one source text, translated once and used for both overscan
  // boxes.
  const QString overscanTip =
      tr("This could be helpful for dark denoiser artifacts near\nthe edges of the frame when moving the "
         "camera.");
  label_6->setText(tr("H. overscan"));
  spinOverscanH->setToolTip(overscanTip);
  label_7->setText(tr("V. overscan"));
  spinOverscanV->setToolTip(overscanTip);
  checkAnimateNoise->setText(tr("Animated noise pattern"));
  tabWidget->setTabText(tabWidget->indexOf(postTab), tr(" Post-processing "));

  checkGroupMoblur->setTitle(tr("Motion blur"));
  label_25->setText(tr("Exposure time (s)"));
  checkGroupCollisions->setTitle(tr("Collisions"));
  label_62->setText(tr("Step height ratio"));
  label_63->setText(tr("Height tolerance"));
  label_64->setText(tr("Gravity"));
  // A spin box puts the suffix straight after the number, so the leading blank is what separates
  // the two.
  spinGravity->setSuffix(tr(" m/s^2"));
  tabWidget->setTabText(tabWidget->indexOf(cameraTab), tr(" Camera "));
}
