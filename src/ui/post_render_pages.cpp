// The Post page (highlight burn, colour table, bloom) and the Render page (path-tracing
// switches and limits with their "Advanced" section).
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "ui/panel_building.h"
#include "ui/scene_panel_pages.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_combo_box.h"

using panel::doubleBox;
using panel::intBox;
using panel::tr;

namespace {

// Fills both columns of one row. The label text is the lookup key for the translation, so it must
// be the source string and not an already translated one.
void addLabelRow(QGridLayout* grid, int row, const char* label, QWidget* control) {
  grid->addWidget(new QLabel(tr(label)), row, 0);
  grid->addWidget(control, row, 1);
}

// A null toolTip leaves the box without one and keeps the null pointer away from tr.
QCheckBox* newCheck(const char* text, const char* toolTip = nullptr) {
  auto* box = new QCheckBox(tr(text));
  if (toolTip) box->setToolTip(tr(toolTip));
  return box;
}

}  // namespace

// The widgets belong to the page's widget tree; w only keeps pointers to them, valid as long as
// the page lives. Rows are numbered by hand: 0 to 3 for the controls, 4 for the bloom group and 5
// for the closing spacer, so an inserted row shifts the numbers after it.
void buildPostPage(PostPageWidgets& w, QWidget* page) {
  QGridLayout* grid = panel::newScrolledPage(page);
  w.highlightBurn = doubleBox(0, 1, 0.001);
  addLabelRow(grid, 0, "Highlight burn", w.highlightBurn);
  w.lutAmount = doubleBox(0, 1, 0.001);
  addLabelRow(grid, 1, "LUT amount", w.lutAmount);
  w.lutFileLabel = panel::newClickableLabel();
  // With the minimum of 117 from newClickableLabel the label stays between 117 and 126 wide, so a
  // long text cannot widen column 0.
  w.lutFileLabel->setMaximumWidth(panel::kFileLabelMaxWidth);
  grid->addWidget(w.lutFileLabel, 2, 0);
  w.loadLutButton = new QPushButton(tr("Load LUT file..."));
  grid->addWidget(w.loadLutButton, 2, 1);
  w.lutColorSpaceCombo = new TesmorComboBox;
  addLabelRow(grid, 3, "LUT color space", w.lutColorSpaceCombo);

  auto* bloom = new QGroupBox(tr("Bloom"));
  // Created directly and not through panel::newGrid, so the group keeps the style's own spacing
  // and margins.
  auto* bloomGrid = new QGridLayout(bloom);
  w.bloomIntensity = doubleBox(0, 2, 0.001);
  addLabelRow(bloomGrid, 0, "Intensity", w.bloomIntensity);
  w.bloomThreshold = doubleBox(0, 100, 0.001);
  addLabelRow(bloomGrid, 1, "Threshold", w.bloomThreshold);
  w.bloomIterations = intBox(2, 8);
  addLabelRow(bloomGrid, 2, "Iterations (spread)", w.bloomIterations);
  grid->addWidget(bloom, 4, 0, 1, 2);
  panel::addClosingSpacer(grid, 5);
}

void buildRenderPage(RenderPageWidgets& w, QWidget* page, const QSizePolicy& rolloutPolicy) {
  QGridLayout* grid = panel::newScrolledPage(page);
  // The leading space separates the suffix from the number, as in "4 bounces", and is part of the
  // translation key.
  const QString bounces = tr(" bounces");
  w.gi = newCheck("GI");
  w.bouncesGI = intBox(1, 4, bounces);
  w.reflections = newCheck("Reflections");
  w.bouncesRefl = intBox(1, 15, bounces);
  w.refractions = newCheck("Refractions");
  w.bouncesRefr = intBox(1, 15, bounces);
  w.shadingGraph = newCheck("Shading graph", "When this is disabled materials and textures are simplified");
  w.bumpMapping = newCheck("Bump mapping");
  // The array copies the pointers, so all eight widgets must be created before it. Its four pairs
  // fill rows 0 to 3; the rows below are fixed numbers, so a fifth pair would collide with the
  // noise threshold in row 4 unless these move down.
  const std::pair<QWidget*, QWidget*> switchRows[] = {
      {w.gi, w.bouncesGI},
      {w.reflections, w.bouncesRefl},
      {w.refractions, w.bouncesRefr},
      {w.shadingGraph, w.bumpMapping},
  };
  int row = 0;
  for (const auto& [left, right] : switchRows) {
    grid->addWidget(left, row, 0);
    grid->addWidget(right, row, 1);
    ++row;
  }
  w.noiseThreshold = doubleBox(0, 1, 0.001);
  addLabelRow(grid, 4, "Noise threshold", w.noiseThreshold);

  w.advancedRollout = panel::newRolloutButton(rolloutPolicy, tr("Advanced"));
  // The header in row 5 and the container in row 6 are separate items of the page grid, so the
  // container can be hidden while its header stays in view.
  grid->addWidget(w.advancedRollout, 5, 0, 1, 2);
  w.advancedContainer = new QWidget;
  // Margins of 0 keep the section's controls flush with the rows above.
  QGridLayout* advanced = panel::newGrid(w.advancedContainer);
  w.clipOpacityMaps = newCheck("Opacity maps (clip mode)",
                               "Only bitmaps are supported for the opacity map ! Opacity maps in 'normal' and "
                               "'stochastic' mode are rendered in 'clip' mode !");
  advanced->addWidget(w.clipOpacityMaps, 0, 0, 1, 2);
  w.sgForGlossyAndGI = newCheck("Shading graph for glossy/GI");
  advanced->addWidget(w.sgForGlossyAndGI, 1, 0, 1, 2);
  // The check box doubles as the label of the value box beside it, so this row is placed without
  // addLabelRow.
  w.clampSecondary = newCheck("Clamp secondary rays to");
  w.maxSecondaryIntensity = doubleBox(1, 100, 0.1);
  advanced->addWidget(w.clampSecondary, 2, 0);
  advanced->addWidget(w.maxSecondaryIntensity, 2, 1);
  w.minReflGlossiness = doubleBox(0, 1, 0.001);
  addLabelRow(advanced, 3, "Min. reflection glossiness", w.minReflGlossiness);
  w.bumpMultiplier = doubleBox(0, 10, 0.01);
  addLabelRow(advanced, 4, "Bump multiplier", w.bumpMultiplier);
  w.activePixelsOverlay =
      newCheck("Active Pixels Overlay", "Display an overlay that shows the pixels that are currently being shaded");
  advanced->addWidget(w.activePixelsOverlay, 5, 0, 1, 2);
  grid->addWidget(w.advancedContainer, 6, 0, 1, 2);
  // The spacer takes the spare height below the last row, which keeps the controls together at the
  // top.
  panel::addClosingSpacer(grid, 7);
}
