// Input for widget tests, delivered the way the window system delivers it: mouse
// events that carry the buttons held (QTest::mouseMove of Qt 5 has none), wheel events
// that travel up to the parents when ignored, and hover events. Positions are the
// widget's own unless named global.
#pragma once

#include <QPoint>
#include <Qt>

class QAbstractSpinBox;
class QString;
class QWidget;

namespace uitest {

void press(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void release(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A move with the given buttons held.
void move(QWidget* widget, QPoint pos, Qt::MouseButtons held = Qt::NoButton);
void moveGlobal(QWidget* widget, QPoint globalPos, Qt::MouseButtons held = Qt::NoButton);
// Press and release.
void click(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
// Press, release, double click, release: the sequence Qt delivers.
void doubleClick(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
// Press at from, moves in steps with the button held, release at to; from and to are
// where the pointer is on the screen when the drag begins.
void drag(QWidget* widget, QPoint from, QPoint to, int steps = 4, Qt::MouseButton button = Qt::LeftButton);

// A wheel turn of angleDelta eighths of a degree (120 a notch, positive away from the
// user). Returns whether some widget took it.
bool wheel(QWidget* widget, QPoint pos, int angleDelta, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

void hoverEnter(QWidget* widget, QPoint pos);
void hoverMove(QWidget* widget, QPoint pos);
void hoverLeave(QWidget* widget);

// Replaces a numeric field's text by typing, then a key that ends the entry (in a
// dialog Enter also presses the default button; Tab only moves on).
void typeNumber(QAbstractSpinBox* box, const QString& text, Qt::Key finish = Qt::Key_Return);

}  // namespace uitest
