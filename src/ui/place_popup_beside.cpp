/*
 * Moves a popup diagonally off its anchor, towards the centre of the screen, and does nothing if a
 * widget or a screen is missing.
 */
#include "ui/place_popup_beside.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void placePopupBeside(QWidget* popup, QWidget* anchor) {
  if (!popup || !anchor) return;
  const QPoint corner = anchor->mapToGlobal(QPoint(0, 0));
  QScreen* screen = popup->window()->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QPoint centre = screen->availableGeometry().center();
  // For an anchor 30 wide and a popup 100 wide, x is corner + 30, or corner - 130 when flipped; a
  // corner exactly on the centre does not flip.
  const int x = corner.x() > centre.x() ? corner.x() - (popup->width() + anchor->width())
                                        : corner.x() + anchor->width();
  const int y = corner.y() > centre.y() ? corner.y() - (popup->height() + anchor->height())
                                        : corner.y() + anchor->height();
  popup->move(x, y);
}
