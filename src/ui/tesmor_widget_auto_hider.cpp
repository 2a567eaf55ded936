/*
 * Hover events of the watched panel, caught by an event filter, start and stop a single-shot timer
 * whose timeout hides the panel, while focus changes across the application can hide it directly.
 * Both paths share pointerInside and containsFocus.
 */
#include "ui/tesmor_widget_auto_hider.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

TesmorWidgetAutoHider::TesmorWidgetAutoHider(QWidget* watched, QObject* parent)
    : QObject(parent), watched(watched) {
  hideTimer.setSingleShot(true);
  hideTimer.setInterval(600);
  connect(&hideTimer, &QTimer::timeout, this, &TesmorWidgetAutoHider::hideNow);
  if (hideOnFocusLoss)
    connect(qApp, &QApplication::focusChanged, this, &TesmorWidgetAutoHider::onAppFocusChanged);
  // The panel's hover events are what this watches.
  watched->setAttribute(Qt::WA_Hover);
  watched->installEventFilter(this);
}

bool TesmorWidgetAutoHider::containsFocus(QWidget* widget) const {
  return widget && watched && (widget == watched || watched->isAncestorOf(widget));
}

bool TesmorWidgetAutoHider::eventFilter(QObject* object, QEvent* event) {
  if (!watched || object != watched || pinned) return false;
  if (event->type() == QEvent::HoverEnter) {
    pointerInside = true;
    hideTimer.stop();
    watched->show();
  } else if (event->type() == QEvent::HoverLeave) {
    pointerInside = false;
    // Focus inside the panel, as when a field in it is being edited, keeps the timer from
    // starting; onAppFocusChanged can then hide the panel once focus goes elsewhere.
    if (!(hideOnFocusLoss && containsFocus(QApplication::focusWidget()))) hideTimer.start();
  }
  // False lets the panel go on to handle the event itself.
  return false;
}

void TesmorWidgetAutoHider::hideNow() {
  if (watched) watched->hide();
  emit timedOut();
}

void TesmorWidgetAutoHider::onAppFocusChanged(QWidget* /*old*/, QWidget* now) {
  if (!watched || pointerInside || pinned || containsFocus(now)) return;
  watched->hide();
}
