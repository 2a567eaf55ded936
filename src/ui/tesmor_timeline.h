// The animation bar's time ruler: a slider whose value is the animation time in seconds,
// drawn as a groove filled up to a pentagon playhead over a scale of ticks labelled in
// minutes and seconds, with a green start and a red end marker the user drags to trim
// time off both ends. The time never leaves the trimmed span.
#pragma once

#include <QFont>
#include <QPoint>
#include <QPolygon>
#include <QString>

#include <vector>

#include "ui/tesmor_slider.h"

class TesmorTimeline : public TesmorSlider {
  Q_OBJECT

 public:
  explicit TesmorTimeline(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // The ruler's geometry is its font's; a handle size set from outside changes nothing.
  void setHandleSize(QSize size) override;
  // Clamps into the trimmed span first.
  void setValueInternal(double v, bool force) override;
  // A rectangle around the playhead, not a circle.
  bool isOverHandle(QPoint p) const override;

  // Seconds trimmed at the start (from minimum) and at the end (back from maximum).
  void setStartOffset(double x);
  void setEndOffset(double x);
  bool isOverStartMarker(QPoint p) const;
  bool isOverEndMarker(QPoint p) const;

  // "m:ss.ss": 65.5 gives "1:05.50".
  static QString formatTime(double seconds);

  double startOffset = 0.0;
  double endOffset = 0.0;
  QPoint startMarker;
  QPoint endMarker;
  bool startHovered = false;
  bool endHovered = false;
  bool draggingStart = false;
  bool draggingEnd = false;
  QPolygon markerShape;
  int minTickSpacing = 40;
  int tickCount = 0;
  // Milliseconds between ticks.
  int tickInterval = 0;
  double tickSpacing = 40.0;
  int tickHeight = 6;
  int tickTop = 0;
  int labelOffset = 0;
  int fontAscent = 0;
  int timeLabelWidth = 0;
  QFont rulerFont;
  // Labels of the even ticks.
  std::vector<QString> tickLabels;

 signals:
  void startOffsetChanged(double offset);
  void endOffsetChanged(double offset);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Sets one trim offset, pushing the other when the markers would cross.
  void setTrim(double& own, double& other, double x, void (TesmorTimeline::*ownChanged)(double),
               void (TesmorTimeline::*otherChanged)(double));
  void layoutTicks();
  void placeMarkers();
  double range() const { return maximum - minimum; }
};
