// The colour picker's saturation/value map, offscreen, one drag step at a time:
// BM_MapDragStep: a pointer move with the button held across the plane of one hue (the
// colour and marker change, the plane stays) and the paint of the 242 x 242 widget.
// BM_MapHueStep: a hue change, as a drag on the hue slider makes it: the 240 x 240 plane
// made again, then the same paint.
// BM_PlaneWriteFloor: the floor, a plain write of the same 240 x 240 image from
// precomputed pixels.
// The other anchor is a 60 Hz frame, 16.7 ms: a drag step should take a quarter of it at
// most.
#include <benchmark/benchmark.h>

#include "offscreen_bench.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ui/tesmor_color_map.h"

namespace {

// On a blue of middle saturation and value, shown and exposed, so that repaint() paints
// into the offscreen backing store.
void showMap(TesmorColorMap& widget) {
  widget.setColor(QColor::fromHsvF(0.6, 0.5, 0.5));
  showExposed(widget);
  widget.repaint();
}

void BM_MapDragStep(benchmark::State& state) {
  TesmorColorMap map;
  showMap(map);
  int step = 0;
  for (auto _ : state) {
    // Back and forth along a diagonal, so that every step moves the marker.
    const int along = 20 + (step++ % 200);
    const QPointF at(along, 221 - along);
    QMouseEvent move(QEvent::MouseMove, at, map.mapToGlobal(at.toPoint()), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&map, &move);
    map.repaint();
  }
}
BENCHMARK(BM_MapDragStep)->Unit(benchmark::kMicrosecond);

void BM_MapHueStep(benchmark::State& state) {
  TesmorColorMap map;
  showMap(map);
  int step = 0;
  for (auto _ : state) {
    map.setHue(static_cast<float>(step++ % 239) / 239.0f);
    map.repaint();
  }
}
BENCHMARK(BM_MapHueStep)->Unit(benchmark::kMicrosecond);

void BM_PlaneWriteFloor(benchmark::State& state) {
  QImage plane(240, 240, QImage::Format_RGB32);
  std::vector<QRgb> pixels(240 * 240);
  for (int i = 0; i < 240; ++i) {
    for (int j = 0; j < 240; ++j)
      pixels[i * 240 + j] = QColor::fromHsvF(0.6, j / 239.0f, 1 - i / 239.0f, 1).rgb();
  }
  for (auto _ : state) {
    for (int i = 0; i < 240; ++i) {
      const QRgb* row = pixels.data() + i * 240;
      std::copy(row, row + 240, reinterpret_cast<QRgb*>(plane.scanLine(i)));
    }
    benchmark::DoNotOptimize(plane.bits());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlaneWriteFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
