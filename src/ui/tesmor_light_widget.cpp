// The editor's frame: the compact and expanded pages, the header with the light's name,
// the modes, folding, the highlight frame and the kind titles.
#include "ui/tesmor_light_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "ui/color_conversion.h"
#include "ui/light_editor_building.h"
#include "ui/panel_building.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_rollout_button.h"

using namespace lighteditor;
using panel::tr;

namespace {

constexpr int kOuterMargin = 1;
constexpr int kSectionTop = 6;
constexpr int kSectionIndent = 15;

QColor paletteColor(QPalette::ColorRole role) {
  return QApplication::palette().color(role);
}

}  // namespace

// The type is the index into the table, so the order of the titles must follow the numbers of the
// light kinds: 0 is the point light, 7 the rect light, 10 the sun. The table holds untranslated
// text, and the translation is looked up at each call.
QString TesmorLightWidget::kindTitle(int type) {
  static const char* const titles[] = {"[Point Light]",      "[Spot Light]",     "[Direct Light]",
                                       "[Max Point Light]",  "[Max Spot Light]", "[Max Direct Light]",
                                       "[IES Light]",        "[Rect Light]",     "[Sphere Light]",
                                       "[Dome Light]",       "[Sun Light]"};
  if (type < 0 || type >= int(std::size(titles))) return tr("[? Light]");
  return tr(titles[type]);
}

TesmorLightWidget::TesmorLightWidget(QWidget* parent, AppInterface* app, const zedx::LightEntry& entry,
                                     int lightIndex, const ZUtils::RefString& name, LightUIMode mode,
                                     const LightFileChoice* iesFiles, const LightFileChoice* textureFiles,
                                     UiPrompts* prompts)
    : QWidget(parent),
      app_(app),
      prompts_(prompts),
      entry_(entry),
      lightIndex_(lightIndex),
      name_(name),
      iesFiles_(iesFiles),
      textureFiles_(textureFiles) {
  // Its signals' types must be known before a queued connection or a spy meets them.
  static const bool registered = (registerMainWindowMetaTypes(), true);
  (void)registered;
  buildFrame();
  updateTitle();
  // The light's colour is split into a displayable colour and a factor. Both are kept, because
  // onColor multiplies them together again when it writes the entry.
  const NormalizedColor shown = normalizeColorIntensity(entry_.light.color[0], entry_.light.color[1],
                                                        entry_.light.color[2]);
  displayedColor_ = shown.color;
  colorScale_ = shown.multiplier;
  w.color->setColor(displayedColor_);
  buildKindOptions();
  updateIntensityCaption();
  updateIntensityWidgets();
  // Read back after updateIntensityWidgets, so the default is what the box really shows, within
  // its range and decimals.
  w.intensity->defaultValue = w.intensity->value();
  updateAllRules();
  // mode_ is still Unset, so even the first mode counts as a change and lays out the page. Compact
  // mode copies the rollout's tooltip, so updateTitle must have run before.
  onMode(mode);

  // These connections come after the controls are filled, so the initial values are not published
  // as edits. The check boxes and the rollout use clicked, which setChecked does not emit.
  connect(w.rollout, &QToolButton::clicked, this, &TesmorLightWidget::onRollout);
  connect(w.enabled, &QCheckBox::clicked, this, &TesmorLightWidget::onEnabled);
  connect(w.groupLabel, &QCheckBox::clicked, this, &TesmorLightWidget::onUngroup);
  connect(w.color, &TesmorColorButton::colorChanged, this, &TesmorLightWidget::onColor);
  connect(w.intensity, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &TesmorLightWidget::onIntensity);
}

TesmorLightWidget::~TesmorLightWidget() {
  // Members must not keep a leader that is gone: their next edit would call it.
  while (!members_.isEmpty()) removeFromGroup(members_.last());
  if (leader_) leader_->removeFromGroup(this);
}

// Builds both pages once. The order in which they join the stack fixes the indices onMode uses: 0
// is compact, 1 is expanded. The advanced section is not built here but on the first switch to
// that mode.
void TesmorLightWidget::buildFrame() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  w.stack = new QStackedWidget;
  outer->addWidget(w.stack);

  w.compactPage = new QWidget;
  w.compactGrid = new QGridLayout(w.compactPage);
  w.compactGrid->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
  w.compactGrid->setColumnStretch(0, 1);
  w.stack->addWidget(w.compactPage);

  w.expandedPage = new QWidget;
  auto* column = new QVBoxLayout(w.expandedPage);
  column->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
  column->setSpacing(0);
  w.rollout = new TesmorRolloutButton;
  // Starts unfolded; onMode reads this state when it shows the sections.
  w.rollout->setChecked(true);
  column->addWidget(w.rollout);
  // Takes the widget fields by reference and fills them in. A section with a right margin gets the
  // full top margin of 6, one without gets 5.
  const auto newSection = [column](QWidget*& section, QGridLayout*& grid, int right) {
    section = new QWidget;
    grid = new QGridLayout(section);
    grid->setSpacing(panel::kSpacing);
    grid->setContentsMargins(kSectionIndent, kSectionTop - (right ? 0 : 1), right, kOuterMargin);
    column->addWidget(section);
  };
  newSection(w.headerSection, w.headerGrid, kOuterMargin);
  newSection(w.optionsSection, w.optionsGrid, 0);
  w.stack->addWidget(w.expandedPage);
  w.stack->setCurrentIndex(1);

  // Stays hidden until updateGroupLabel finds members.
  w.groupLabel = new QCheckBox;
  w.groupLabel->setStyleSheet(QStringLiteral("QCheckBox {color: %1}").arg(paletteColor(QPalette::Highlight).name()));
  w.groupLabel->hide();
  w.headerGrid->addWidget(w.groupLabel, 0, 0, 1, 2);
  w.enabled = new QCheckBox(tr("Enabled"));
  w.enabled->setChecked(entry_.enabled);
  w.color = new TesmorColorButton;
  w.color->setToolTip(tr("Light color"));
  w.kindTitle = new QLabel(kindTitle(entry_.light.type));
  w.titleGrid = new QGridLayout;
  w.titleGrid->setContentsMargins(0, 0, 0, 0);
  w.titleGrid->addWidget(w.kindTitle, 0, 1);
  w.titleGrid->setColumnStretch(1, 1);
  w.headerGrid->addLayout(w.titleGrid, 1, 1);
  w.intensityLabel = new QLabel(tr("Intensity:"));
  w.headerGrid->addWidget(w.intensityLabel, 2, 0);

  const float intensity = entry_.light.intensity;
  w.intensity = new TesmorDoubleSpinBox;
  w.intensity->setDecimals(3);
  w.intensity->setToolTip(tr("Light intensity multiplier"));
  w.intensity->setMinimumWidth(80);
  // The upper limit grows with the light so that a strong one is not cut off: 500 keeps the limit
  // at 1000000, while 20000 raises it to 2000000.
  w.intensity->setRange(0, std::max(1e6, 100.0 * intensity));
  // The step follows the starting intensity: 0.5 moves by 0.01, 5 by 0.1 and 50 by 1.
  w.intensity->setSingleStep(intensity <= 1 ? 0.01 : intensity <= 10 ? 0.1 : 1);
  placeHeaderControls(false);
}

// The enabled switch, colour and intensity live in the header, or in the compact row.
void TesmorLightWidget::placeHeaderControls(bool compact) {
  // addWidget takes a control out of its former layout and moves it to the new page, so one set of
  // controls serves both pages and keeps its values and connections.
  if (compact) {
    w.compactGrid->addWidget(w.enabled, 0, 0);
    w.compactGrid->addWidget(w.color, 0, 1);
    w.compactGrid->addWidget(w.intensity, 0, 2);
  } else {
    w.headerGrid->addWidget(w.enabled, 1, 0);
    w.titleGrid->addWidget(w.color, 0, 0);
    w.headerGrid->addWidget(w.intensity, 2, 1);
  }
}

void TesmorLightWidget::updateTitle() {
  const QString text = (members_.isEmpty() ? QString() : QStringLiteral("[G] ")) + name();
  // The parent's width is preferred to the editor's own; 30 pixels are held back, so a parent 200
  // wide leaves 170 for the text. The tooltip keeps the name uncut.
  const int width = (parentWidget() ? parentWidget()->width() : this->width()) - 30;
  w.rollout->setText(QFontMetrics(w.rollout->font()).elidedText(text, Qt::ElideMiddle, std::max(width, 0)));
  w.rollout->setToolTip(text + QLatin1Char(' ') + kindTitle(entry_.light.type));
}

void TesmorLightWidget::onRollout(bool checked) {
  {
    // The slot can also be called from code, so the button is brought in step without emitting its
    // signals again.
    const QSignalBlocker blocker(w.rollout);
    w.rollout->setChecked(checked);
  }
  w.headerSection->setVisible(checked);
  w.optionsSection->setVisible(checked);
  if (mode_ == LightUIMode::Advanced && w.advancedSection) w.advancedSection->setVisible(checked);
}

// Moves between the compact and expanded pages and shows or hides the advanced section. A change
// between two expanded modes skips both branches and only touches that section. The fold state
// lives in the rollout button, so it survives a stay in compact mode.
void TesmorLightWidget::onMode(LightUIMode newMode) {
  if (newMode == mode_) return;
  const bool wasCompact = mode_ == LightUIMode::Unset || mode_ == LightUIMode::Compact;
  if (wasCompact && newMode != LightUIMode::Compact) {
    w.stack->setCurrentIndex(1);
    w.headerSection->setVisible(w.rollout->isChecked());
    w.optionsSection->setVisible(w.rollout->isChecked());
    // In compact mode the check box carried the light's name and tooltip; both are reset here.
    w.enabled->setText(tr("Enabled"));
    w.enabled->setToolTip(QString());
    placeHeaderControls(false);
  } else if (newMode == LightUIMode::Compact) {
    w.stack->setCurrentIndex(0);
    w.headerSection->hide();
    w.optionsSection->hide();
    const QString text = (members_.isEmpty() ? QString() : QStringLiteral("[G] ")) + name();
    w.enabled->setToolTip(w.rollout->toolTip());
    placeHeaderControls(true);
    QWidget* parent = parentWidget();
    const QMargins gridMargins = w.compactGrid->contentsMargins();
    const QMargins parentMargins = parent ? parent->contentsMargins() : QMargins();
    // What is left for the name beside the colour button and the intensity box, with two gaps
    // between the three controls. For a parent 300 wide without margins, a spacing of 6, a colour
    // button of 40 and grid margins of 1, this is 300 - 1 - 2 - 12 - 40 - 80 - 21 = 144.
    const int room = (parent ? parent->width() : width()) - 1 - gridMargins.left() - gridMargins.right() -
                     parentMargins.left() - parentMargins.right() - 2 * w.compactGrid->spacing() -
                     w.color->width() - w.intensity->minimumWidth() - 21;
    // Cut at the left, so the end of a long name stays readable.
    w.enabled->setText(QFontMetrics(w.enabled->font()).elidedText(text, Qt::ElideLeft, std::max(room, 0)));
  }
  // Built once, on first use; leaving the mode only hides the section.
  if (newMode == LightUIMode::Advanced && !advancedBuilt_) buildAdvanced();
  if (w.advancedSection)
    w.advancedSection->setVisible(newMode == LightUIMode::Advanced && w.rollout->isChecked());
  // Set last, because the tests above need the previous mode.
  mode_ = newMode;
}

void TesmorLightWidget::setHighlighted(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  // Switching off paints the border in the base colour instead of removing it, so the pages do not
  // shift.
  const QColor frame = paletteColor(on ? QPalette::Highlight : QPalette::Base);
  w.stack->setStyleSheet(QStringLiteral("QStackedWidget { border: 1px solid %1 }").arg(frame.name()));
}

// Members are hidden, so the leader lights up in their place when one of them is selected. A
// leader that is itself selected is left as it is.
void TesmorLightWidget::refreshGroupHighlight() {
  if (selected) return;
  bool memberSelected = false;
  for (const TesmorLightWidget* member : members_) memberSelected = memberSelected || member->selected;
  setHighlighted(memberSelected);
}
