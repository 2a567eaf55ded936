/*
 * Builds the preferences dialog in two steps: setupUi creates the widgets on five tab pages, with
 * their ranges, preset states and focus order, and then calls retranslateUi for the visible texts.
 * Both work on the same member pointers, so retranslateUi relies on setupUi having run, but can be
 * repeated later, for example after a change of language. No signals are connected and no stored
 * settings are read here; code that uses the form does its work through the members.
 */
#include "ui/prefs_dialog_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/form_building.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_tooltip_slider.h"

using form::grid;
using form::horizontalSpacer;
using form::make;
using form::place;
using form::verticalSpacer;

namespace {

// Looks texts up in the "PrefsDialog" context, while panel::tr uses the main window's, so a text
// moved between the two needs its translation entry under the other context. Without a matching
// entry Qt returns the source text.
QString tr(const char* text) {
  return QCoreApplication::translate("PrefsDialog", text);
}

}  // namespace

// Meant to run once per dialog, since a second run would overwrite every member pointer with a new
// widget. Within each page, widgets are created before anything refers to them, and a page joins
// the tab widget once it is filled.
void PrefsDialogForm::setupUi(QWidget* PrefsDialog) {
  PrefsDialog->setObjectName(QStringLiteral("PrefsDialog"));
  // The starting size is also the minimum, so the user can enlarge the dialog but not shrink it
  // below 460 x 312.
  PrefsDialog->resize(460, 312);
  PrefsDialog->setMinimumSize(460, 312);
  gridLayout = grid(PrefsDialog, "gridLayout");
  tabWidget = make<QTabWidget>(PrefsDialog, "tabWidget");

  // The page starts without a parent; addTab at the end of the block hands it to the tab widget,
  // which then owns it. The order of the addTab calls fixes the tab indices from 0 to 4.
  filesTab = make<QWidget>(nullptr, "filesTab");
  gridLayout_2 = grid(filesTab, "gridLayout_2");
  // The numbers are read as in QGridLayout::addWidget: row and column, then row span and column
  // span where they are given.
  checkSaveCam = place<QCheckBox>(gridLayout_2, "checkSaveCam", 0, 0);
  checkSaveCam->setChecked(true);
  checkStartupScene = place<QCheckBox>(gridLayout_2, "checkStartupScene", 0, 1);
  checkStartupScene->setChecked(true);
  checkCompactBLASes = place<QCheckBox>(gridLayout_2, "checkCompactBLASes", 1, 0);
  checkCompactBLASes->setChecked(true);
  checkPauseLostFocus = place<QCheckBox>(gridLayout_2, "checkPauseLostFocus", 1, 1);
  checkPauseLostFocus->setChecked(true);
  groupDroppedScenes = make<QGroupBox>(filesTab, "groupDroppedScenes");
  gridLayout_6 = grid(groupDroppedScenes, "gridLayout_6");
  radioDropAsk = place<QRadioButton>(gridLayout_6, "radioDropAsk", 0, 0);
  // Radio buttons with the same parent exclude each other, so checking this one gives the four
  // choices a valid starting state, and checking another later clears it.
  radioDropAsk->setChecked(true);
  radioDropOpen = place<QRadioButton>(gridLayout_6, "radioDropOpen", 0, 1);
  radioDropMerge = place<QRadioButton>(gridLayout_6, "radioDropMerge", 1, 0);
  radioDropPlace = place<QRadioButton>(gridLayout_6, "radioDropPlace", 1, 1);
  checkMergeGeoms = place<QCheckBox>(gridLayout_6, "checkMergeGeoms", 2, 0, 1, 2);
  checkMergeGeoms->setChecked(true);
  checkMergeMtls = place<QCheckBox>(gridLayout_6, "checkMergeMtls", 3, 0, 1, 2);
  checkMergeMtls->setChecked(true);
  checkMergeLights = place<QCheckBox>(gridLayout_6, "checkMergeLights", 4, 0, 1, 2);
  checkMergeLights->setChecked(true);
  // The group covers rows 2 and 3 of column 0. Beside it, column 1 has checkSafeAllocations in row
  // 2 and a spacer in row 3, so the group's height need not fall on the check box's row alone.
  gridLayout_2->addWidget(groupDroppedScenes, 2, 0, 2, 1);
  checkSafeAllocations = place<QCheckBox>(gridLayout_2, "checkSafeAllocations", 2, 1);
  checkSafeAllocations->setChecked(true);
  filesHorizontalSpacer = horizontalSpacer();
  gridLayout_2->addItem(filesHorizontalSpacer, 3, 1);
  filesVerticalSpacer = verticalSpacer();
  gridLayout_2->addItem(filesVerticalSpacer, 4, 0);
  // The title stays empty until retranslateUi sets it, which keeps all translated text in one
  // place.
  tabWidget->addTab(filesTab, QString());

  interactionTab = make<QWidget>(nullptr, "interactionTab");
  gridLayout_3 = grid(interactionTab, "gridLayout_3");
  groupSelection = make<QGroupBox>(interactionTab, "groupSelection");
  gridLayout_5 = grid(groupSelection, "gridLayout_5");
  checkSelOutline = place<QCheckBox>(gridLayout_5, "checkSelOutline", 0, 0);
  checkSelOutline->setChecked(true);
  checkSelHighlight = place<QCheckBox>(gridLayout_5, "checkSelHighlight", 0, 1);
  checkSelHighlightShadowing = place<QCheckBox>(gridLayout_5, "checkSelHighlightShadowing", 1, 0, 1, 2);
  checkSelHighlightShadowing->setChecked(true);
  checkSelOutlineInner = place<QCheckBox>(gridLayout_5, "checkSelOutlineInner", 2, 0, 1, 2);
  checkSelOutlineInner->setChecked(true);
  checkSelHighlightMoves = place<QCheckBox>(gridLayout_5, "checkSelHighlightMoves", 3, 0, 1, 2);
  // Row numbers here only fix the order. Rows 4, 5 and 7 hold no item, and QGridLayout gives empty
  // rows no height, so the colour and opacity rows follow directly below the check boxes.
  label_54 = place<QLabel>(gridLayout_5, "label_54", 6, 0);
  // Qt::AlignLeft keeps the button at its own width at the left of the cell; without an alignment
  // a grid item may be stretched to fill it.
  pushHighlightColor =
      place<TesmorColorButton>(gridLayout_5, "pushHighlightColor", 6, 1, 1, 1, Qt::AlignLeft);
  label_55 = place<QLabel>(gridLayout_5, "label_55", 8, 0);
  pushSelectionColor = place<TesmorColorButton>(gridLayout_5, "pushSelectionColor", 8, 1);
  label_10 = place<QLabel>(gridLayout_5, "label_10", 9, 0);
  sliderSelOpacity =
      place<TesmorTooltipSlider>(gridLayout_5, "sliderSelOpacity", 9, 1, 1, 1, Qt::AlignVCenter);
  // The group covers rows 0 to 4 of column 0, while the controls beside it use columns 2 and 3 in
  // rows 0 to 3. Both sides share these rows, so a change to a row on the right can also affect
  // the group's height.
  gridLayout_3->addWidget(groupSelection, 0, 0, 5, 1);
  label = place<QLabel>(gridLayout_3, "label", 0, 2);
  spinCamTransitionTime = place<TesmorDoubleSpinBox>(gridLayout_3, "spinCamTransitionTime", 0, 3);
  // The numbers are minimum, maximum, step and starting value: 0 to 10 in steps of 0.01, starting
  // at 1. A time of 0 is allowed.
  form::setRange(spinCamTransitionTime, 0.0, 10.0, 0.01, 1.0);
  label_8 = place<QLabel>(gridLayout_3, "label_8", 1, 2);
  spinMouseSens = place<TesmorDoubleSpinBox>(gridLayout_3, "spinMouseSens", 1, 3);
  // The minimum is 0.1 and not 0, so the sensitivity can be lowered to a tenth of its starting
  // value but not switched off.
  form::setRange(spinMouseSens, 0.1, 10.0, 0.01, 1.0);
  checkAutoTrimCamera = place<QCheckBox>(gridLayout_3, "checkAutoTrimCamera", 2, 2, 1, 2);
  groupNavigationPreset = make<QGroupBox>(interactionTab, "groupNavigationPreset");
  gridLayout_8 = grid(groupNavigationPreset, "gridLayout_8");
  label_9 = place<QLabel>(gridLayout_8, "label_9", 0, 0);
  comboNavigationPreset = place<QComboBox>(gridLayout_8, "comboNavigationPreset", 0, 1);
  rollSnapLabel = place<QLabel>(gridLayout_8, "rollSnapLabel", 1, 0);
  spinRollSnapAngle = place<TesmorDoubleSpinBox>(gridLayout_8, "spinRollSnapAngle", 1, 1);
  form::setRange(spinRollSnapAngle, 0.0, 360.0, 0.5, 15.0);
  gridLayout_3->addWidget(groupNavigationPreset, 3, 2, 1, 2);
  interactionVerticalSpacer = verticalSpacer();
  gridLayout_3->addItem(interactionVerticalSpacer, 6, 0);
  // Columns 0 and 2 each get a spacer in row 6, below the last row that the selection group
  // reaches.
  interactionVerticalSpacer_2 = verticalSpacer();
  gridLayout_3->addItem(interactionVerticalSpacer_2, 6, 2);
  tabWidget->addTab(interactionTab, QString());

  offlineRenderTab = make<QWidget>(nullptr, "offlineRenderTab");
  gridLayout_7 = grid(offlineRenderTab, "gridLayout_7");
  label_3 = place<QLabel>(gridLayout_7, "label_3", 0, 0);
  spinDefaultSnapshotWidth = place<TesmorIntSpinBox>(gridLayout_7, "spinDefaultSnapshotWidth", 0, 1);
  // Both sizes move in steps of 8 from 128, and their starting values lie on that grid: 128 + 464
  // * 8 = 3840 for the width and 128 + 254 * 8 = 2160 for the height. Together they give a 16:9
  // picture. The two boxes are independent; nothing here keeps the ratio when one changes.
  form::setRange(spinDefaultSnapshotWidth, 128, 16384, 8, 3840);
  label_4 = place<QLabel>(gridLayout_7, "label_4", 1, 0);
  spinDefaultSnapshotHeight = place<TesmorIntSpinBox>(gridLayout_7, "spinDefaultSnapshotHeight", 1, 1);
  form::setRange(spinDefaultSnapshotHeight, 128, 16384, 8, 2160);
  label_7 = place<QLabel>(gridLayout_7, "label_7", 2, 0);
  spinDefaultSnapshotSamples = place<TesmorIntSpinBox>(gridLayout_7, "spinDefaultSnapshotSamples", 2, 1);
  // At least one sample is required, so the box cannot yield 0.
  form::setRange(spinDefaultSnapshotSamples, 1, 10000, 1, 100);
  label_6 = place<QLabel>(gridLayout_7, "label_6", 3, 0);
  spinDefaultSequenceFPS = place<TesmorDoubleSpinBox>(gridLayout_7, "spinDefaultSequenceFPS", 3, 1);
  // The lower bound is above 0, which keeps the frame time 1 / FPS finite: at 0.001 it is 1000
  // seconds, at the starting 24 about 0.042.
  form::setRange(spinDefaultSequenceFPS, 0.001, 1000.0, 0.01, 24.0);
  checkDefaultSnapshotDenoise = place<QCheckBox>(gridLayout_7, "checkDefaultSnapshotDenoise", 4, 0, 1, 2);
  checkDefaultSnapshotMoblur = place<QCheckBox>(gridLayout_7, "checkDefaultSnapshotMoblur", 5, 0, 1, 2);
  offlineHorizontalSpacer = horizontalSpacer();
  gridLayout_7->addItem(offlineHorizontalSpacer, 0, 2);
  offlineVerticalSpacer = verticalSpacer();
  gridLayout_7->addItem(offlineVerticalSpacer, 6, 0);
  tabWidget->addTab(offlineRenderTab, QString());

  uiTab = make<QWidget>(nullptr, "uiTab");
  gridLayout_4 = grid(uiTab, "gridLayout_4");
  checkAlwaysOnTop = place<QCheckBox>(gridLayout_4, "checkAlwaysOnTop", 0, 0, 1, 2);
  checkHoverTabs = place<QCheckBox>(gridLayout_4, "checkHoverTabs", 1, 0, 1, 2);
  checkShowAllLights = place<QCheckBox>(gridLayout_4, "checkShowAllLights", 2, 0, 1, 2);
  checkEnlargeFont = place<QCheckBox>(gridLayout_4, "checkEnlargeFont", 3, 0, 1, 2);
  labelIconSize = place<QLabel>(gridLayout_4, "labelIconSize", 5, 0);
  spinIconSize = place<QSpinBox>(gridLayout_4, "spinIconSize", 5, 1);
  // Only the range is set. A QSpinBox starts at 0, and setRange lifts a value below the minimum,
  // so the box shows 16 until a value is set.
  spinIconSize->setRange(16, 32);
  uiHorizontalSpacer = horizontalSpacer();
  gridLayout_4->addItem(uiHorizontalSpacer, 5, 2);
  uiVerticalSpacer = verticalSpacer();
  gridLayout_4->addItem(uiVerticalSpacer, 7, 1);
  tabWidget->addTab(uiTab, QString());

  telemtryTab = make<QWidget>(nullptr, "telemtryTab");
  gridLayout_10 = grid(telemtryTab, "gridLayout_10");
  label_11 = place<QLabel>(gridLayout_10, "label_11", 0, 0);
  label_11->setAlignment(Qt::AlignCenter);
  // form::wrapping is applied to a finished label, so the long texts are created with make and
  // added to their layout as a separate step, where shorter ones go through place.
  label_12 = form::wrapping(make<QLabel>(telemtryTab, "label_12"));
  gridLayout_10->addWidget(label_12, 1, 0);
  label_13 = form::wrapping(make<QLabel>(telemtryTab, "label_13"));
  gridLayout_10->addWidget(label_13, 2, 0);
  // This layout has no parent until addLayout puts it into gridLayout_10 below. Its labels are
  // created with telemtryTab as parent, so they belong to the page from the start.
  verticalLayout_2 = new QVBoxLayout;
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setSpacing(1);
  // Top and bottom margins of 4; -1 leaves the sides to the style.
  verticalLayout_2->setContentsMargins(-1, 4, -1, 4);
  label_14 = form::wrapping(make<QLabel>(telemtryTab, "label_14"));
  verticalLayout_2->addWidget(label_14);
  label_15 = form::wrapping(make<QLabel>(telemtryTab, "label_15"));
  verticalLayout_2->addWidget(label_15);
  label_16 = form::wrapping(make<QLabel>(telemtryTab, "label_16"));
  verticalLayout_2->addWidget(label_16);
  gridLayout_10->addLayout(verticalLayout_2, 3, 0);
  label_17 = place<QLabel>(gridLayout_10, "label_17", 4, 0);
  label_17->setTextFormat(Qt::RichText);
  // With this set, a click on the link opens it through the system's handler; otherwise the label
  // would just emit linkActivated, which is not connected here. The rich text format lets the
  // label interpret the anchor tag that retranslateUi writes.
  label_17->setOpenExternalLinks(true);
  label_17->setTextInteractionFlags(Qt::TextBrowserInteraction);
  label_5 = form::wrapping(make<QLabel>(telemtryTab, "label_5"));
  gridLayout_10->addWidget(label_5, 5, 0);
  label_2 = form::wrapping(make<QLabel>(telemtryTab, "label_2"));
  gridLayout_10->addWidget(label_2, 6, 0);
  verticalLayout = new QVBoxLayout;
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(4);
  // The two radio buttons share telemtryTab as parent and so exclude each other. The radioDrop
  // buttons sit in a group box of their own, so the two sets do not interfere.
  radioTurnOnTelemetry = make<QRadioButton>(telemtryTab, "radioTurnOnTelemetry");
  radioTurnOnTelemetry->setChecked(true);
  verticalLayout->addWidget(radioTurnOnTelemetry);
  radioTurnOffTelemetry = make<QRadioButton>(telemtryTab, "radioTurnOffTelemetry");
  verticalLayout->addWidget(radioTurnOffTelemetry);
  gridLayout_10->addLayout(verticalLayout, 7, 0);
  telemetryVerticalSpacer = verticalSpacer();
  gridLayout_10->addItem(telemetryVerticalSpacer, 8, 0);
  tabWidget->addTab(telemtryTab, QString());

  gridLayout->addWidget(tabWidget, 0, 0, 1, 2);

  // The array copies the pointers, so it has to come after the creation of every widget in it. The
  // order differs from the creation order: checkStartupScene, for example, follows the merge check
  // boxes. A control to be inserted in the focus chain goes at its place in this list, wherever it
  // is created above.
  QWidget* const focusOrder[] = {tabWidget,
                                 checkSaveCam,
                                 checkCompactBLASes,
                                 radioDropAsk,
                                 radioDropOpen,
                                 checkMergeGeoms,
                                 checkMergeMtls,
                                 checkMergeLights,
                                 checkStartupScene,
                                 checkSelOutline,
                                 checkSelHighlight,
                                 checkSelHighlightShadowing,
                                 checkSelOutlineInner,
                                 checkSelHighlightMoves,
                                 pushHighlightColor,
                                 pushSelectionColor,
                                 spinCamTransitionTime,
                                 spinMouseSens,
                                 spinDefaultSnapshotWidth,
                                 spinDefaultSnapshotHeight,
                                 spinDefaultSnapshotSamples,
                                 spinDefaultSequenceFPS,
                                 checkHoverTabs,
                                 spinIconSize};
  form::chainFocus(focusOrder);

  // Runs after the last addTab, because retranslateUi finds each tab by its page; for a page not
  // yet added indexOf gives -1, and setTabText would leave the title empty.
  retranslateUi(PrefsDialog);
  // Index 3 is the page added fourth, uiTab. A tab inserted before it would make this line open a
  // different page.
  tabWidget->setCurrentIndex(3);
}

// Writes texts, tooltips, titles and suffixes and leaves checked states, numbers and the current
// tab alone, so repeating it does not lose what the user has entered. A new widget with a visible
// text needs its line here as well as its creation in setupUi.
void PrefsDialogForm::retranslateUi(QWidget* PrefsDialog) {
  PrefsDialog->setWindowTitle(tr("Preferences"));

  checkSaveCam->setText(tr("Save camera in Prosket file"));
  checkSaveCam->setToolTip(tr(
      "Uncheck this if you want to save render settings\nin a Prosket file without saving camera changes."));
  checkStartupScene->setText(tr("Load startup scene"));
  checkCompactBLASes->setText(tr("Compact BLASes on scene load"));
  checkCompactBLASes->setToolTip(
      tr("This saves GPU memory by doing an additional\npost-processing step on loaded geometries."));
  checkPauseLostFocus->setText(tr("Pause when app loses focus"));
  checkPauseLostFocus->setToolTip(tr("Applies to interactive rendering only"));
  groupDroppedScenes->setTitle(tr("Dropped scenes"));
  radioDropAsk->setText(tr("Ask"));
  radioDropOpen->setText(tr("Open"));
  radioDropMerge->setText(tr("Merge"));
  radioDropMerge->setToolTip(tr("Merge at origin (0,0,0)"));
  radioDropPlace->setText(tr("Place"));
  radioDropPlace->setToolTip(tr("Merge and place at cursor position"));
  checkMergeGeoms->setText(tr("Merge geometry"));
  checkMergeMtls->setText(tr("Merge materials"));
  checkMergeLights->setText(tr("Merge lights"));
  checkSafeAllocations->setText(tr("Safe GPU allocations"));
  // The adjacent literals are joined at compile time, and the joined text is the translation key.
  // Splitting it differently changes nothing, but altering a space or a line break inside it loses
  // the existing translation.
  checkSafeAllocations->setToolTip(tr(
      "The application will not try to use more GPU memory than the OS\nbudget allows (i.e. not more than "
      "physically available).\nThis prevents crashes and/or greatly reduced system performance.\n\nWARNING: "
      "Turning this off may lead to crashes!"));
  // The tab is looked up by its page and not by a fixed number, so titles stay with their pages if
  // the tabs are reordered.
  tabWidget->setTabText(tabWidget->indexOf(filesTab), tr(" Files "));

  groupSelection->setTitle(tr("Selection"));
  checkSelOutline->setText(tr("Outline"));
  checkSelHighlight->setText(tr("Highlight"));
  checkSelHighlightShadowing->setText(tr("Highlight shadowing"));
  checkSelOutlineInner->setText(tr("Outline inner contours"));
  checkSelOutlineInner->setToolTip(
      tr("Whether to outline objects when multiple overlapping objects are selected"));
  checkSelHighlightMoves->setText(tr("Highlight during moves"));
  label_54->setText(tr("Highlight color"));
  pushHighlightColor->setText(QString());
  label_55->setText(tr("Selection color"));
  pushSelectionColor->setText(QString());
  label_10->setText(tr("Color opacity"));
  label->setText(tr("Cam transition time"));
  // The spin box appends the suffix directly to the number, hence the leading space. It affects
  // the display only; value() still returns the plain number.
  spinCamTransitionTime->setSuffix(tr(" s"));
  label_8->setText(tr("Mouse sensitivity"));
  spinMouseSens->setToolTip(tr("This applies to navigation in the viewport"));
  checkAutoTrimCamera->setText(tr("Auto-trim recorded camera"));
  checkAutoTrimCamera->setToolTip(
      tr("Remove repeated frames without movement from both ends of the recording"));
  groupNavigationPreset->setTitle(tr("Navigation"));
  label_9->setText(tr("Preset"));
  rollSnapLabel->setText(tr("Roll snap angle"));
  rollSnapLabel->setToolTip(tr("The camera will reset roll to horizontal position when within this angle"));
  spinRollSnapAngle->setSuffix(tr(" deg"));
  tabWidget->setTabText(tabWidget->indexOf(interactionTab), tr(" Interaction "));

  label_3->setText(tr("Default width"));
  spinDefaultSnapshotWidth->setSuffix(tr(" px"));
  label_4->setText(tr("Default height"));
  spinDefaultSnapshotHeight->setSuffix(tr(" px"));
  label_7->setText(tr("Default samples"));
  label_6->setText(tr("Default FPS"));
  checkDefaultSnapshotDenoise->setText(tr("Keep Denoiser"));
  checkDefaultSnapshotMoblur->setText(tr("Enable Motion Blur"));
  tabWidget->setTabText(tabWidget->indexOf(offlineRenderTab), tr(" Offline Render "));

  checkAlwaysOnTop->setText(tr("Window always on top"));
  checkHoverTabs->setText(tr("Show side panels on hover"));
  checkHoverTabs->setToolTip(tr(
      "When this is enabled if the side panels are hidden they will show up\nwhen the mouse is hovered over "
      "them. Otherwise a click is required."));
  checkShowAllLights->setText(tr("Display controls for all lights"));
  checkShowAllLights->setToolTip(
      tr("When this is enabled each light is listed in the Lights tab individually.\nWhen this is disabled "
         "lights "
         "are grouped in the Lights tab (those with identical parameters - instances)."));
  checkEnlargeFont->setText(tr("Enlarge font"));
  labelIconSize->setText(tr("Icon size"));
  spinIconSize->setSuffix(tr(" px"));
  tabWidget->setTabText(tabWidget->indexOf(uiTab), tr(" UI "));

  label_11->setText(tr("Help us improve your experience with Zubra Prosket"));
  label_12->setText(tr("Participate in the improvement decisions for the future versions of Prosket."));
  label_13->setText(
      tr("Select 'Yes' to give us permission to learn how Prosket is used and where to focus our development "
         "efforts."));
  label_14->setText(tr(" * No personally identifiable information would be collected"));
  label_15->setText(tr(" * There are no additional emails regarding your participation"));
  label_16->setText(tr(" * You can change your decision at any time"));
  // The address goes in for %1 and the caption for %2. The two-argument arg replaces both in one
  // pass, so a percent sequence within the address is not mistaken for a placeholder. Only the
  // caption passes through tr, which keeps the markup and the address out of the translations.
  label_17->setText(QStringLiteral("<a href=\"%1\"><span style=\"color:rgb(122, 183, 210);\">%2</span></a>")
                        .arg(QString::fromLatin1(kFeedbackProgramUrl), tr("Learn More...")));
  label_5->setText(
      tr("With your permission, RirevEzora may automatically receive anonymous information about the way you "
         "use "
         "Prosket."));
  label_2->setText(tr("Help us improve Prosket, by participating in our customer feedback program?"));
  radioTurnOnTelemetry->setText(tr("Yes, I am willing to participate and help improving Prosket"));
  radioTurnOffTelemetry->setText(
      tr("No, I do not want to participate in the improvement program at this time"));
  tabWidget->setTabText(tabWidget->indexOf(telemtryTab), tr("Feedback Program"));
}
