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
using form::verticalSpacer;

namespace {

QString tr(const char* text) {
  return QCoreApplication::translate("AdvancedSettingsDialog", text);
}

}  // namespace

void AdvSettingsDialogForm::setupUi(QWidget* AdvancedSettingsDialog) {
  AdvancedSettingsDialog->setObjectName(QStringLiteral("AdvancedSettingsDialog"));
  AdvancedSettingsDialog->resize(400, 300);
  AdvancedSettingsDialog->setMinimumSize(400, 300);
  gridLayout = grid(AdvancedSettingsDialog, "gridLayout");
  tabWidget = make<QTabWidget>(AdvancedSettingsDialog, "tabWidget");

  renderingTab = make<QWidget>(nullptr, "renderingTab");
  gridLayout_3 = grid(renderingTab, "gridLayout_3");
  checkGroupLightCache = make<QGroupBox>(renderingTab, "checkGroupLightCache");
  checkGroupLightCache->setCheckable(true);
  gridLayout_4 = grid(checkGroupLightCache, "gridLayout_4");
  checkFilterPrimRays = make<QCheckBox>(checkGroupLightCache, "checkFilterPrimRays");
  gridLayout_4->addWidget(checkFilterPrimRays, 2, 0, 1, 2);
  label_14 = make<QLabel>(checkGroupLightCache, "label_14");
  gridLayout_4->addWidget(label_14, 4, 0);
  spinLCCellSize = make<TesmorDoubleSpinBox>(checkGroupLightCache, "spinLCCellSize");
  form::setRange(spinLCCellSize, 0.001, 1.0, 0.001, 0.04);
  gridLayout_4->addWidget(spinLCCellSize, 4, 1);
  label_15 = make<QLabel>(checkGroupLightCache, "label_15");
  gridLayout_4->addWidget(label_15, 6, 0);
  spinLCSampleLimit = make<TesmorIntSpinBox>(checkGroupLightCache, "spinLCSampleLimit");
  form::setRange(spinLCSampleLimit, 16, 32768, 16, 256);
  gridLayout_4->addWidget(spinLCSampleLimit, 6, 1);
  label_16 = make<QLabel>(checkGroupLightCache, "label_16");
  gridLayout_4->addWidget(label_16, 8, 0);
  spinRetraceThresh = make<TesmorDoubleSpinBox>(checkGroupLightCache, "spinRetraceThresh");
  form::setRange(spinRetraceThresh, 0.0, 20.0, 0.01, 1.0);
  gridLayout_4->addWidget(spinRetraceThresh, 8, 1);
  gridLayout_3->addWidget(checkGroupLightCache, 0, 1, 3, 1);
  groupBox = make<QGroupBox>(renderingTab, "groupBox");
  gridLayout_6 = grid(groupBox, "gridLayout_6");
  checkTranspShadows = make<QCheckBox>(groupBox, "checkTranspShadows");
  gridLayout_6->addWidget(checkTranspShadows, 0, 0, 1, 2);
  checkAAFilter = make<QCheckBox>(groupBox, "checkAAFilter");
  gridLayout_6->addWidget(checkAAFilter, 1, 0);
  label_23 = make<QLabel>(groupBox, "label_23");
  gridLayout_6->addWidget(label_23, 2, 0);
  spinTotalBounces = make<TesmorIntSpinBox>(groupBox, "spinTotalBounces");
  spinTotalBounces->setRange(1, 15);
  gridLayout_6->addWidget(spinTotalBounces, 2, 1);
  miscVerticalSpacer = verticalSpacer();
  gridLayout_6->addItem(miscVerticalSpacer, 3, 0);
  gridLayout_3->addWidget(groupBox, 0, 2, 3, 1);
  groupBox_3 = make<QGroupBox>(renderingTab, "groupBox_3");
  gridLayout_27 = grid(groupBox_3, "gridLayout_27");
  labelAreaLightSamples = make<QLabel>(groupBox_3, "labelAreaLightSamples");
  labelAreaLightSamples->setEnabled(false);
  gridLayout_27->addWidget(labelAreaLightSamples, 1, 0);
  spinAreaLightSamples = make<TesmorIntSpinBox>(groupBox_3, "spinAreaLightSamples");
  spinAreaLightSamples->setEnabled(false);
  spinAreaLightSamples->setRange(1, 32);
  gridLayout_27->addWidget(spinAreaLightSamples, 1, 1);
  labelRectSampling = make<QLabel>(groupBox_3, "labelRectSampling");
  labelRectSampling->setEnabled(false);
  gridLayout_27->addWidget(labelRectSampling, 2, 0);
  comboRectSampling = make<QComboBox>(groupBox_3, "comboRectSampling");
  comboRectSampling->setEnabled(false);
  gridLayout_27->addWidget(comboRectSampling, 2, 1);
  labelMISMode = make<QLabel>(groupBox_3, "labelMISMode");
  labelMISMode->setEnabled(false);
  gridLayout_27->addWidget(labelMISMode, 3, 0);
  comboMISMode = make<QComboBox>(groupBox_3, "comboMISMode");
  comboMISMode->setEnabled(false);
  gridLayout_27->addWidget(comboMISMode, 3, 1);
  gridLayout_3->addWidget(groupBox_3, 3, 1);
  renderingVerticalSpacer = verticalSpacer();
  gridLayout_3->addItem(renderingVerticalSpacer, 7, 0);
  renderingHorizontalSpacer = horizontalSpacer();
  gridLayout_3->addItem(renderingHorizontalSpacer, 7, 2);
  tabWidget->addTab(renderingTab, QString());

  postTab = make<QWidget>(nullptr, "postTab");
  gridLayout_2 = grid(postTab, "gridLayout_2");
  checkGroupDenoiseAndBloom = make<QGroupBox>(postTab, "checkGroupDenoiseAndBloom");
  gridLayout_22 = grid(checkGroupDenoiseAndBloom, "gridLayout_22");
  label_18 = make<QLabel>(checkGroupDenoiseAndBloom, "label_18");
  gridLayout_22->addWidget(label_18, 1, 0);
  spinSpatialStrength = make<TesmorDoubleSpinBox>(checkGroupDenoiseAndBloom, "spinSpatialStrength");
  form::setRange(spinSpatialStrength, 0.0, 1.0, 0.002, 0.5);
  gridLayout_22->addWidget(spinSpatialStrength, 1, 1);
  checkTemporalD = make<QCheckBox>(checkGroupDenoiseAndBloom, "checkTemporalD");
  checkTemporalD->setChecked(true);
  gridLayout_22->addWidget(checkTemporalD, 2, 0, 1, 2);
  checkSpatialD = make<QCheckBox>(checkGroupDenoiseAndBloom, "checkSpatialD");
  checkSpatialD->setChecked(true);
  gridLayout_22->addWidget(checkSpatialD, 3, 0, 1, 2);
  label_19 = make<QLabel>(checkGroupDenoiseAndBloom, "label_19");
  gridLayout_22->addWidget(label_19, 5, 0);
  spinSpatialIterations = make<TesmorIntSpinBox>(checkGroupDenoiseAndBloom, "spinSpatialIterations");
  spinSpatialIterations->setRange(2, 8);
  spinSpatialIterations->setValue(5);
  gridLayout_22->addWidget(spinSpatialIterations, 5, 1);
  checkTemporalAA = make<QCheckBox>(checkGroupDenoiseAndBloom, "checkTemporalAA");
  checkTemporalAA->setChecked(true);
  gridLayout_22->addWidget(checkTemporalAA, 6, 0, 1, 2);
  gridLayout_2->addWidget(checkGroupDenoiseAndBloom, 0, 0, 6, 2);
  label_6 = make<QLabel>(postTab, "label_6");
  gridLayout_2->addWidget(label_6, 0, 2);
  spinOverscanH = make<TesmorIntSpinBox>(postTab, "spinOverscanH");
  spinOverscanH->setMinimumWidth(80);
  spinOverscanH->setRange(0, 1000);
  gridLayout_2->addWidget(spinOverscanH, 0, 3);
  label_7 = make<QLabel>(postTab, "label_7");
  gridLayout_2->addWidget(label_7, 1, 2);
  spinOverscanV = make<TesmorIntSpinBox>(postTab, "spinOverscanV");
  spinOverscanV->setRange(0, 1000);
  gridLayout_2->addWidget(spinOverscanV, 1, 3);
  checkAnimateNoise = make<QCheckBox>(postTab, "checkAnimateNoise");
  checkAnimateNoise->setChecked(true);
  gridLayout_2->addWidget(checkAnimateNoise, 2, 2, 1, 2);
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
  label_25 = make<QLabel>(checkGroupMoblur, "label_25");
  gridLayout_25->addWidget(label_25, 1, 0);
  spinExposureTime = make<TesmorDoubleSpinBox>(checkGroupMoblur, "spinExposureTime");
  form::setRange(spinExposureTime, 0.001, 0.1, 0.001, 0.02);
  gridLayout_25->addWidget(spinExposureTime, 1, 1);
  gridLayout_5->addWidget(checkGroupMoblur, 0, 1);
  checkGroupCollisions = make<QGroupBox>(cameraTab, "checkGroupCollisions");
  gridLayout_21 = grid(checkGroupCollisions, "gridLayout_21");
  label_62 = make<QLabel>(checkGroupCollisions, "label_62");
  gridLayout_21->addWidget(label_62, 2, 0);
  spinStepHeightRatio = make<TesmorDoubleSpinBox>(checkGroupCollisions, "spinStepHeightRatio");
  spinStepHeightRatio->setRange(0.1, 0.8);
  spinStepHeightRatio->setSingleStep(0.001);
  gridLayout_21->addWidget(spinStepHeightRatio, 2, 1);
  label_63 = make<QLabel>(checkGroupCollisions, "label_63");
  gridLayout_21->addWidget(label_63, 4, 0);
  spinHeightTolerance = make<TesmorDoubleSpinBox>(checkGroupCollisions, "spinHeightTolerance");
  spinHeightTolerance->setRange(0.0, 0.8);
  spinHeightTolerance->setSingleStep(0.001);
  gridLayout_21->addWidget(spinHeightTolerance, 4, 1);
  label_64 = make<QLabel>(checkGroupCollisions, "label_64");
  gridLayout_21->addWidget(label_64, 5, 0);
  spinGravity = make<TesmorDoubleSpinBox>(checkGroupCollisions, "spinGravity");
  form::setRange(spinGravity, -10.0, 30.0, 0.01, 9.8);
  gridLayout_21->addWidget(spinGravity, 5, 1);
  gridLayout_5->addWidget(checkGroupCollisions, 1, 1);
  cameraVerticalSpacer = verticalSpacer();
  gridLayout_5->addItem(cameraVerticalSpacer, 2, 0, 2, 1);
  cameraHorizontalSpacer = horizontalSpacer();
  gridLayout_5->addItem(cameraHorizontalSpacer, 3, 2);
  tabWidget->addTab(cameraTab, QString());

  gridLayout->addWidget(tabWidget, 0, 0);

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
  tabWidget->setTabText(tabWidget->indexOf(renderingTab), tr(" Rendering "));

  checkGroupDenoiseAndBloom->setTitle(tr("Denoising"));
  label_18->setText(tr("Spatial filter strength"));
  checkTemporalD->setText(tr("Temporal denoising"));
  checkSpatialD->setText(tr("Spatial denoising"));
  label_19->setText(tr("Spatial iterations"));
  checkTemporalAA->setText(tr("Temporal AA"));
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
  spinGravity->setSuffix(tr(" m/s^2"));
  tabWidget->setTabText(tabWidget->indexOf(cameraTab), tr(" Camera "));
}
