/*
 * Keeps width, height, aspect and display ratio in step whichever one is edited, then passes the
 * size to the application. The slots rewrite dependent boxes under QSignalBlocker, so that one
 * edit does not set off the slots of the others. onAspectChange() differs: it sets the width
 * unblocked and leaves the rest to onValueChange(). Sizes are sent as read back from the boxes,
 * after their range limits have applied.
 */
#include "ui/tesmor_resolution_widget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>

#include "ui/app_interface.h"
#include "ui/main_window_interface.h"
#include "ui/ui_look.h"

namespace {

// setValue() clamps to this range, so a computed side can miss the aspect: at 1.778, width 128
// asks for height 71 and gets 128. The minimum also keeps the height from being a zero divisor.
constexpr int kMinimumSide = 128;
constexpr int kMaximumSide = 16384;

TesmorIntSpinBox* makeSideBox() {
  auto* box = new TesmorIntSpinBox;
  box->setRange(kMinimumSide, kMaximumSide);
  box->setSingleStep(4);
  return box;
}

TesmorDoubleSpinBox* makeRatioBox(const QString& toolTip, double minimum) {
  auto* box = new TesmorDoubleSpinBox;
  box->setToolTip(toolTip);
  // Both ratios are used as divisors, so each caller passes a minimum above zero.
  box->setRange(minimum, 10.0);
  box->setSingleStep(0.001);
  box->setSuffix(QStringLiteral(":1"));
  return box;
}

QToolButton* makeSwitch(QAction* action) {
  auto* button = new QToolButton;
  button->setAutoRaise(true);
  button->setFixedSize(20, 20);
  button->setDefaultAction(action);
  return button;
}

}  // namespace

TesmorResolutionWidget::TesmorResolutionWidget(QComboBox* presetCombo, AppInterface* app,
                                               MainWindowInterface* window)
    : app(app), window(window), presetCombo(presetCombo) {
  initUiResources();
  widthBox = makeSideBox();
  heightBox = makeSideBox();
  aspectBox = makeRatioBox(QStringLiteral("Aspect ratio"), 0.1);
  zoomBox = makeRatioBox(QStringLiteral("Display to render ratio"), 0.5);

  lockAction =
      new QAction(QIcon(QStringLiteral(":/res/icons/lock.svg")), QStringLiteral("Lock aspect"), this);
  lockAction->setCheckable(true);
  lockAction->setChecked(true);
  fillAction = new QAction(QIcon(QStringLiteral(":/res/icons/fill.svg")), QStringLiteral("Fill"), this);
  fillAction->setCheckable(true);
  fillAction->setChecked(true);
  lockButton = makeSwitch(lockAction);
  fillButton = makeSwitch(fillAction);
  aspectBox->setDisabled(true);
  zoomCaption = new QLabel(QStringLiteral("Display:Render ratio"));

  // Before any connection, so that nothing reaches the application yet.
  presetCombo->setCurrentIndex(2);
  // The combo box must already hold its items here, since index 2 has to exist to be selected.
  widthBox->setValue(1280);
  heightBox->setValue(720);
  aspectBox->setValue(1280.0 / 720.0);

  // The boxes were created without a parent; adding them to this grid makes the editor their
  // parent and owner.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(2, 0, 0, 0);
  grid->setSpacing(2);
  grid->addWidget(widthBox, 0, 0);
  grid->addWidget(heightBox, 0, 1);
  grid->addWidget(lockButton, 0, 2);
  grid->addWidget(aspectBox, 0, 3);
  grid->addWidget(zoomCaption, 1, 0, 1, 2);
  grid->addWidget(fillButton, 1, 2);
  grid->addWidget(zoomBox, 1, 3);

  connect(presetCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &TesmorResolutionWidget::onPresetChoice);
  connect(widthBox, qOverload<int>(&QSpinBox::valueChanged), this, &TesmorResolutionWidget::onValueChange);
  connect(heightBox, qOverload<int>(&QSpinBox::valueChanged), this, &TesmorResolutionWidget::onValueChange);
  connect(aspectBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          &TesmorResolutionWidget::onAspectChange);
  connect(zoomBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          &TesmorResolutionWidget::onZoomChange);
  // The signal's checked flag goes straight into setDisabled(), so locking greys out the aspect
  // field.
  connect(lockAction, &QAction::triggered, aspectBox, &QWidget::setDisabled);
  connect(fillAction, &QAction::triggered, this, [this](bool checked) {
    zoomBox->setEnabled(checked);
    // The constructor's parameter hides the member of the same name, and the lambda captures only
    // this, hence this->window.
    if (this->window) this->window->applyRenderResolution(QSize(widthBox->value(), heightBox->value()));
  });
}

void TesmorResolutionWidget::sendResolution() {
  if (app) app->onResolutionChange(widthBox->value(), heightBox->value());
}

void TesmorResolutionWidget::setDisplaySize(QSize size) {
  displaySize = size;
  // Without the blocker a viewport resize would run onZoomChange() and alter the resolution.
  const QSignalBlocker blocker(zoomBox);
  zoomBox->setValue(static_cast<double>(size.height()) / heightBox->value());
}

void TesmorResolutionWidget::onPresetChoice(int /*index*/) {
  const QSize size = presetCombo->currentData(Qt::UserRole).toSize();
  if (size.width() < 1 || size.height() < 1) return;  // "Custom"
  {
    // An unblocked box would run onValueChange(), which puts the preset just chosen back to item
    // 0.
    const QSignalBlocker width(widthBox);
    const QSignalBlocker height(heightBox);
    const QSignalBlocker aspect(aspectBox);
    widthBox->setValue(size.width());
    heightBox->setValue(size.height());
    aspectBox->setValue(static_cast<double>(size.width()) / size.height());
  }
  // The height changed under an unchanged viewport, so the ratio is worked out again.
  setDisplaySize(displaySize);
  sendResolution();
}

void TesmorResolutionWidget::onValueChange(int value) {
  {
    const QSignalBlocker preset(presetCombo);
    presetCombo->setCurrentIndex(0);
  }
  if (lockAction->isChecked()) {
    const double aspect = aspectBox->value();
    // sender() tells which box was edited, so this slot has to be reached through a signal; a
    // direct call would adjust neither side.
    if (sender() == widthBox) {
      const QSignalBlocker height(heightBox);
      // The cast truncates: 1000 / 1.778 = 562.4 becomes 562.
      heightBox->setValue(static_cast<int>(value / aspect));
    } else if (sender() == heightBox) {
      const QSignalBlocker width(widthBox);
      widthBox->setValue(static_cast<int>(aspect * value));
    }
  } else {
    const QSignalBlocker aspect(aspectBox);
    aspectBox->setValue(static_cast<double>(widthBox->value()) / heightBox->value());
  }
  setDisplaySize(displaySize);
  sendResolution();
}

void TesmorResolutionWidget::onAspectChange(double value) {
  // Triggers onValueChange() only if the truncated width differs from the current one; otherwise
  // nothing is sent.
  widthBox->setValue(static_cast<int>(heightBox->value() * value));
}

void TesmorResolutionWidget::onZoomChange(double zoom) {
  const double aspect = aspectBox->value();
  // The width comes from the viewport and the height from that width, so the aspect field decides
  // the shape, not the viewport.
  const int width = static_cast<int>(displaySize.width() / zoom);
  const int height = static_cast<int>(width / aspect);
  // A ratio that yields the present size keeps the preset and sends nothing.
  if (width == widthBox->value() && height == heightBox->value()) return;
  {
    const QSignalBlocker preset(presetCombo);
    presetCombo->setCurrentIndex(0);
  }
  {
    const QSignalBlocker widthBlocker(widthBox);
    const QSignalBlocker heightBlocker(heightBox);
    widthBox->setValue(width);
    heightBox->setValue(height);
  }
  sendResolution();
}
