/*
 * Builds mouse, wheel and hover events by hand and hands them to Qt at once, so their effects have
 * happened by the time a helper returns. The mouse helpers all pass through `mouse`, which works
 * out the window and screen positions, and then through deliver; click, doubleClick and drag are
 * sequences of press, move and release. Hover events go through plain sendEvent instead. No held
 * buttons are remembered between calls, so each move has to be told which are down.
 */
#include "ui/testing/ui_events.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHoverEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

namespace uitest {
namespace {

// Spontaneous like the window system's, so presses give focus and ignored wheel turns
// travel to the parents as they do in the program. sendEvent would clear the flag:
// QTest delivers its own input through notify the same way.
bool deliver(QWidget* widget, QEvent* event) {
  QSpontaneKeyEvent::setSpontaneous(event);
  qApp->notify(widget, event);
  return event->isAccepted();
}

void mouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers) {
  const QPoint global = widget->mapToGlobal(pos);
  // The event carries three positions: in the widget, in its top-level window and on the screen.
  QMouseEvent event(type, QPointF(pos), QPointF(widget->window()->mapFromGlobal(global)), QPointF(global),
                    button, buttons, modifiers);
  deliver(widget, &event);
}

}  // namespace

void press(QWidget* widget, QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  // The button is also in the held set, since a press reports the state after it; a release leaves
  // its button out for the same reason.
  mouse(widget, QEvent::MouseButtonPress, pos, button, button, modifiers);
}

void release(QWidget* widget, QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  mouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton, modifiers);
}

void move(QWidget* widget, QPoint pos, Qt::MouseButtons held) {
  mouse(widget, QEvent::MouseMove, pos, Qt::NoButton, held, Qt::NoModifier);
}

void moveGlobal(QWidget* widget, QPoint globalPos, Qt::MouseButtons held) {
  // The position is mapped anew on each call, so it stays right after the widget has moved.
  move(widget, widget->mapFromGlobal(globalPos), held);
}

void click(QWidget* widget, QPoint pos, Qt::MouseButton button) {
  press(widget, pos, button);
  release(widget, pos, button);
}

void doubleClick(QWidget* widget, QPoint pos, Qt::MouseButton button) {
  click(widget, pos, button);
  // The double click takes the place of the second press, so it needs a release of its own.
  mouse(widget, QEvent::MouseButtonDblClick, pos, button, button, Qt::NoModifier);
  release(widget, pos, button);
}

void drag(QWidget* widget, QPoint from, QPoint to, int steps, Qt::MouseButton button) {
  // The pointer moves on the screen; the widget may move under it (a dragged window).
  const QPoint globalFrom = widget->mapToGlobal(from);
  // Both ends are fixed in screen coordinates before the press, which may already move the widget.
  const QPoint globalTo = widget->mapToGlobal(to);
  press(widget, from, button);
  for (int step = 1; step <= steps; ++step) {
    // Multiplying before dividing spreads the rounding, and the last step lands exactly on the
    // target: 40 pixels in 4 steps gives 10, 20, 30 and 40. With no steps the loop is skipped and
    // nothing is divided.
    moveGlobal(widget, globalFrom + (globalTo - globalFrom) * step / steps, button);
  }
  release(widget, widget->mapFromGlobal(globalTo), button);
}

bool wheel(QWidget* widget, QPoint pos, int angleDelta, Qt::KeyboardModifiers modifiers) {
  const QPoint global = widget->mapToGlobal(pos);
  QWheelEvent event(QPointF(pos), QPointF(global), QPoint(), QPoint(0, angleDelta), Qt::NoButton, modifiers,
                    Qt::NoScrollPhase, false);
  // The acceptance flag is read after the event has travelled up, so a parent that takes the turn
  // also gives true.
  return deliver(widget, &event);
}

void hoverEnter(QWidget* widget, QPoint pos) {
  // The old position (-1, -1) lies outside the widget, as for a pointer that has just come in.
  QHoverEvent event(QEvent::HoverEnter, QPointF(pos), QPointF(-1, -1));
  QApplication::sendEvent(widget, &event);
}

void hoverMove(QWidget* widget, QPoint pos) {
  QHoverEvent event(QEvent::HoverMove, QPointF(pos), QPointF(pos));
  QApplication::sendEvent(widget, &event);
}

void hoverLeave(QWidget* widget) {
  QHoverEvent event(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1));
  QApplication::sendEvent(widget, &event);
}

void typeNumber(QAbstractSpinBox* box, const QString& text, Qt::Key finish) {
  // Selecting first makes the typed text replace the old number. Unlike typeInto, this neither
  // changes the page nor sets the focus.
  box->findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(box, text);
  QTest::keyClick(box, finish);
}

}  // namespace uitest
