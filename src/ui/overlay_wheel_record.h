// A wheel turn as the in-viewport overlay takes it: the overlay's own input kind, the
// pointer position in viewport pixels and the turn in notches (angle delta / 120).
#pragma once

#include <QPointF>

struct OverlayWheelRecord {
  static constexpr int wheelKind = 7;

  int kind = wheelKind;
  QPointF position;
  float stepsX = 0.0f;
  float stepsY = 0.0f;
};
