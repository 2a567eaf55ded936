/*
 * Turns elapsed time into a triangle wave of brightness and writes a label's text in that shade.
 */
#include "ui/render_state_blink.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QVariant>

#include <cmath>

double blinkBrightness(qint64 elapsedMs) {
  const qint64 period = 5000;
  // The second modulo handles negative times: -1000 becomes 4000, giving brightness 0.8.
  const qint64 t = ((elapsedMs % period) + period) % period;
  return std::fabs(double(t) / double(period) - 0.5) + 0.5;
}

void blinkRenderState(QLabel* label, qint64 elapsedMs, const QString& format) {
  QColor color = label->property("blinky_color").value<QColor>();
  color.setHsvF(color.hsvHueF(), color.hsvSaturationF(), blinkBrightness(elapsedMs), 1.0);
  label->setText(format.arg(color.name(), label->property("blinky_text").toString()));
}
