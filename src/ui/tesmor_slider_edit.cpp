/*
 * Couples a slider with a text field that shows its value to three decimals. A slider change
 * rewrites the text through onSliderChange; typing goes through onEditChange to the slider, whose
 * signal comes back while editing is set, so the user's text is normally left alone. Typed numbers
 * are checked and read in the C locale, with a dot as decimal point.
 */
#include "ui/tesmor_slider_edit.h"

#include <QDoubleValidator>
#include <QGridLayout>
#include <QLabel>

#include "ui/tesmor_line_edit.h"
#include "ui/tesmor_slider.h"

namespace {

QString threeDecimals(double v) {
  return QStringLiteral("%1").arg(v, 0, 'f', 3);
}

}  // namespace

TesmorSliderEdit::TesmorSliderEdit(const QString& title, QWidget* parent) : QWidget(parent) {
  slider = new TesmorSlider;
  edit = new TesmorLineEdit;
  edit->setContextMenuPolicy(Qt::PreventContextMenu);
  slider->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  edit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  slider->setHandleSize(QSize(8, 8));

  edit->setMaximumHeight(14);
  QFont small = edit->font();
  small.setPixelSize(10);
  edit->setFont(small);

  auto* validator = new QDoubleValidator(this);
  validator->setNotation(QDoubleValidator::StandardNotation);
  validator->setLocale(QLocale::c());
  edit->setValidator(validator);
  edit->setText(threeDecimals(slider->value));

  auto* grid = new QGridLayout(this);
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(slider, 0, 0, 1, 2);
  edit->setContentsMargins(8, 0, 8, 0);
  if (!title.isEmpty()) {
    caption = new QLabel(title);
    caption->setFont(small);
    caption->setContentsMargins(8, 0, 0, 0);
    grid->addWidget(caption, 1, 0);
  }
  // Without a title there is no caption, and the field takes its column.
  grid->addWidget(edit, 1, caption ? 1 : 0);

  connect(slider, &TesmorSlider::valueChanged, this, &TesmorSliderEdit::onSliderChange);
  // textEdited reports the user's edits and not setText, so onSliderChange does not set off
  // onEditChange.
  connect(edit, &QLineEdit::textEdited, this, &TesmorSliderEdit::onEditChange);
}

void TesmorSliderEdit::setDefaultValue(double d) {
  if (!slider || !edit) return;
  slider->defaultValue = d;
  edit->restoreText = threeDecimals(d);
}

void TesmorSliderEdit::onSliderChange(double v) {
  // The user's own typing stays as typed, unless the range cut it to an end.
  if (editing && v != slider->minimum && v != slider->maximum) return;
  edit->setText(threeDecimals(v));
}

void TesmorSliderEdit::onEditChange(const QString& text) {
  // With a range of 0 to 1 and the slider at 0.5, typing 0.25 leaves the text as typed, while
  // typing 7 sets the slider to 1 and the text becomes 1.000.
  editing = true;
  const double typed = QLocale::c().toDouble(text);  // 0 when unreadable
  slider->setValueInternal(qBound(slider->minimum, typed, slider->maximum), false);
  editing = false;
}
