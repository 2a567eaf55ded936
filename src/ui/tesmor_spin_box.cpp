/*
 * Implements a numeric field whose value follows a vertical mouse drag and whose floating-point
 * form repairs typed text. Mouse events reach the drag code by two ways, the box's own handlers
 * and an event filter on its text field, and both feed the same press, move and release steps. A
 * press only arms the drag; it begins when the pointer leaves the box, and from then on the value
 * is computed from the start value and the pixels gathered since. While it lasts an
 * application-wide cursor is set, which has to be taken back exactly once.
 */
#include "ui/tesmor_spin_box.h"

#include <QCursor>
#include <QDoubleValidator>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

// The floating-point fields' repair check, shared by all of them.
QDoubleValidator& sharedValidator() {
  // Keeps the range and decimals of its last use, so a caller must set both before checking
  // anything.
  static QDoubleValidator validator;
  return validator;
}

// A dragged value brought back into [minimum, maximum] by whole ranges, as if the
// range were subtracted while above and added while below.
template <typename Wide>
Wide wrapIntoRange(Wide v, Wide minimum, Wide maximum) {
  // Whole ranges are counted by rounding up, so one step lands inside: for 0 to 360, 380 is 20 too
  // high, which takes one range off and gives 20, and -10 becomes 350. The integer form adds range
  // - 1 before dividing to round up. The limits themselves are left as they are.
  const Wide range = maximum - minimum;
  // An empty range would mean a division by zero; the value goes back unchanged and setValue()
  // bounds it.
  if (!(range > 0)) return v;
  if (v > maximum) {
    if constexpr (std::is_integral_v<Wide>) {
      v -= (v - maximum + range - 1) / range * range;
    } else {
      v -= std::ceil((v - maximum) / range) * range;
    }
  } else if (v < minimum) {
    if constexpr (std::is_integral_v<Wide>) {
      v += (minimum - v + range - 1) / range * range;
    } else {
      v += std::ceil((minimum - v) / range) * range;
    }
  }
  return v;
}

}  // namespace

template <typename T, typename Base>
TesmorSpinBoxT<T, Base>::TesmorSpinBoxT(QWidget* parent) : Base(parent) {
  this->setFocusPolicy(Qt::StrongFocus);
  this->setContextMenuPolicy(Qt::PreventContextMenu);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    wrapTop = area.top() + 8;
    wrapBottom = area.bottom() - 8;
  }
  // Four fifths of the distance between the wrap lines: 1000 pixels apart gives 800. Without a
  // screen it is 0, and dragMove() then drops every move.
  maxJump = static_cast<int>(static_cast<float>(wrapBottom - wrapTop) * 0.8f);
  this->setLocale(QLocale::c());
  if constexpr (std::is_same_v<Base, QDoubleSpinBox>) {
    sharedValidator().setLocale(QLocale::c());
    this->setDecimals(3);
  }
  // Presses on the text go to the line edit and not to the box, so without the filter a drag could
  // not start there.
  this->lineEdit()->installEventFilter(this);
}

template <typename T, typename Base>
TesmorSpinBoxT<T, Base>::~TesmorSpinBoxT() {
  // Override cursors form a stack for the whole application; a box destroyed in mid-drag would
  // leave its cursor on it.
  if (dragging) QGuiApplication::restoreOverrideCursor();
}

template <typename T, typename Base>
void TesmorSpinBoxT<T, Base>::dragPress(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    leftPressed = true;
  } else if (event->button() == Qt::RightButton) {
    this->setValue(defaultValue);
  }
}

template <typename T, typename Base>
void TesmorSpinBoxT<T, Base>::dragMove(QMouseEvent* event, QPoint localPos) {
  if (!leftPressed) return;
  if (!(event->buttons() & Qt::LeftButton)) {
    // The release went elsewhere (a popup took it): no button, no drag.
    leftPressed = false;
    endDrag();
    return;
  }
  if (!dragging && !this->rect().contains(localPos)) {
    // Only once the pointer leaves the box: clicks and selecting text stay as they are.
    dragging = true;
    dragStartValue = this->value();
    dragAccumulated = 0;
    // Makes the distance of this first move zero, so starting a drag does not change the value.
    lastGlobalPos = event->globalPos();
    QGuiApplication::setOverrideCursor(Qt::SizeVerCursor);
  }
  if (!dragging) return;
  QPoint global = event->globalPos();
  // Screen y grows downwards, hence last minus current: moving up is positive and raises the
  // value.
  const int dy = lastGlobalPos.y() - global.y();
  // Leaves lastGlobalPos as it is, so the next accepted move is still measured from the last good
  // position.
  if (std::abs(dy) >= maxJump) return;
  // The direction is tested as well as the position, so a cursor just placed on one line is not
  // sent back by moving away from it. The pixels up to the line still count, as dy was taken
  // before the wrap.
  if (dy < 0 && global.y() >= wrapBottom) {
    QCursor::setPos(global.x(), wrapTop);
    global.setY(wrapTop);
  } else if (dy > 0 && global.y() <= wrapTop) {
    QCursor::setPos(global.x(), wrapBottom);
    global.setY(wrapBottom);
  }
  if (dy != 0) {
    dragAccumulated += dy;
    if constexpr (std::is_integral_v<T>) {
      // Wide enough that a long drag cannot overflow before the clamp.
      long long v = static_cast<long long>(dragStartValue) +
                    static_cast<long long>(this->singleStep()) * dragAccumulated;
      // setValue() would stop at the limit even for a wrapping box, so the wrap is done here
      // first.
      if (this->wrapping()) v = wrapIntoRange<long long>(v, this->minimum(), this->maximum());
      v = std::clamp<long long>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      this->setValue(static_cast<T>(v));
    } else {
      // Counted from the start value, not from the current one: with a range from 0, start 100 and
      // step 4, 40 pixels down give -60, shown as 0, and the pointer must come back more than 15
      // pixels before the value rises.
      double v = dragStartValue + this->singleStep() * static_cast<double>(dragAccumulated);
      if (this->wrapping()) v = wrapIntoRange<double>(v, this->minimum(), this->maximum());
      this->setValue(v);
    }
  }
  lastGlobalPos = global;
}

template <typename T, typename Base>
void TesmorSpinBoxT<T, Base>::dragRelease(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  leftPressed = false;
  endDrag();
}

template <typename T, typename Base>
void TesmorSpinBoxT<T, Base>::endDrag() {
  // Without a drag no cursor was set, and restoring one would remove somebody else's.
  if (!dragging) return;
  QGuiApplication::restoreOverrideCursor();
  dragging = false;
}

template <typename T, typename Base>
void TesmorSpinBoxT<T, Base>::mousePressEvent(QMouseEvent* event) {
  dragPress(event);
  Base::mousePressEvent(event);
}

template <typename T, typename Base>
void TesmorSpinBoxT<T, Base>::mouseMoveEvent(QMouseEvent* event) {
  dragMove(event, event->pos());
  Base::mouseMoveEvent(event);
}

template <typename T, typename Base>
void TesmorSpinBoxT<T, Base>::mouseReleaseEvent(QMouseEvent* event) {
  dragRelease(event);
  Base::mouseReleaseEvent(event);
}

template <typename T, typename Base>
void TesmorSpinBoxT<T, Base>::wheelEvent(QWheelEvent* event) {
  // Ignored and not passed to the base class, which would step the value; Qt then offers the event
  // to the parent widget.
  event->ignore();
}

template <typename T, typename Base>
bool TesmorSpinBoxT<T, Base>::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this->lineEdit()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      // Qt sends the second press of a double click as this type, not as a press.
      case QEvent::MouseButtonDblClick:
        dragPress(static_cast<QMouseEvent*>(event));
        break;
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The drag compares the position with the box's rectangle, so it is converted from the
        // field's coordinates.
        dragMove(mouse, this->lineEdit()->mapTo(this, mouse->pos()));
        break;
      }
      case QEvent::MouseButtonRelease:
        dragRelease(static_cast<QMouseEvent*>(event));
        break;
      default:
        break;
    }
  }
  return Base::eventFilter(watched, event);
}

template <typename T, typename Base>
QValidator::State TesmorSpinBoxT<T, Base>::validate(QString& input, int& pos) const {
  return Base::validate(input, pos);
}

template <>
QValidator::State TesmorSpinBoxT<double, QDoubleSpinBox>::validate(QString& input, int& pos) const {
  const QValidator::State state = QDoubleSpinBox::validate(input, pos);
  if (state != QValidator::Invalid) return state;

  const QString suffix = this->suffix();
  if (!suffix.isEmpty() && input.endsWith(suffix)) input.chop(suffix.size());
  input.replace(QStringLiteral(",."), QStringLiteral("."));
  input.replace(QLatin1Char(','), QLatin1Char('.'));

  // The user deleted the point of the shown value: drop the fraction instead of reading
  // the digits as one number.
  const QString shown = this->text();
  const int point = shown.indexOf(QLatin1Char('.'));
  // With "45.000 deg" shown and the point deleted, "45000" gets a point at 2 and equals the shown
  // text, so it is cut to "45". Any other input has the trial point taken out again.
  if (!input.contains(QLatin1Char('.')) && point >= 0 && point <= input.size()) {
    input.insert(point, QLatin1Char('.'));
    if (input + suffix == shown) {
      input.truncate(point);
    } else {
      input.remove(point, 1);
    }
  }

  QDoubleValidator& validator = sharedValidator();
  // Also resets the decimals, which the retry below may have left one higher.
  validator.setRange(this->minimum(), this->maximum(), this->decimals());
  int checkPos = pos;
  QValidator::State repaired = validator.validate(input, checkPos);
  if (repaired != QValidator::Acceptable) {
    // Accepts one more digit, then cuts it without rounding: with three decimals "2.5009" becomes
    // "2.500". Whatever still fails is reported as Invalid, even if the validator calls it
    // Intermediate.
    validator.setDecimals(this->decimals() + 1);
    if (validator.validate(input, checkPos) == QValidator::Acceptable) {
      input.chop(1);  // one digit too many is swallowed
      repaired = QValidator::Acceptable;
    } else {
      repaired = QValidator::Invalid;
    }
  }
  if (!suffix.isEmpty()) input.append(suffix);
  // The text may have become shorter: "45000 deg" has 9 characters, "45 deg" has 6.
  pos = std::min(pos, static_cast<int>(input.size()));
  return repaired;
}

// The header declares these two as extern, so their code is generated here and nowhere else;
// another number type would need its own line.
template class TesmorSpinBoxT<int, QSpinBox>;
template class TesmorSpinBoxT<double, QDoubleSpinBox>;
