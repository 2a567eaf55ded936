/*
 * Turns mouse movement on the label into a drag signal: a left press stores its position, and
 * later moves are measured from there, while both events still reach the base classes.
 */
#include "ui/tesmor_camera_thumbnail.h"

#include <QApplication>
#include <QMouseEvent>

TesmorCameraThumbnail::TesmorCameraThumbnail(QWidget* parent) : TesmorClickableLabel(parent) {
  clickOnRelease = true;
}

void TesmorCameraThumbnail::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressPos = event->pos();
  TesmorClickableLabel::mousePressEvent(event);
}

void TesmorCameraThumbnail::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) &&
      (event->pos() - pressPos).manhattanLength() >= QApplication::startDragDistance()) {
    emit dragStarted();
  }
  QLabel::mouseMoveEvent(event);
}
