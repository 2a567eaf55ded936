// "viewport" and "timeline": the render viewport showing a test pattern handed over as
// a presented frame, and the animation bar's time ruler with both ends trimmed.
#include <QWidget>

#include <cstdint>
#include <vector>

#include "ui/tesmor_timeline.h"
#include "ui/tesmor_viewport_widget.h"
#include "ui_shot.h"

namespace {

// Eight colour bars over the top two thirds, a grey ramp below, a white frame line and
// a 1-pixel grid every 40 pixels over the ramp, as R, G, B, A bytes.
std::vector<std::uint8_t> testPattern(int width, int height) {
  static const std::uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      if (edge) {
        p[0] = p[1] = p[2] = 255;
      } else if (y < height * 2 / 3) {
        const int bar = x * 8 / width;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(bars[bar][c] * 3 / 4);
      } else {
        const bool grid = x % 40 == 0 || y % 40 == 0;
        const auto ramp = static_cast<std::uint8_t>(x * 255 / (width - 1));
        p[0] = p[1] = p[2] = grid ? 255 - ramp : ramp;
      }
      p[3] = 255;
    }
  }
  return bytes;
}

}  // namespace

UISHOT("viewport", "the render viewport showing a 640 x 360 test pattern handed over as a frame") {
  auto* viewport = new TesmorViewportWidget(nullptr, &context.app, &context.window);
  viewport->setWindowTitle(QStringLiteral("Viewport"));
  viewport->resize(640, 360);
  const std::vector<std::uint8_t> pattern = testPattern(640, 360);
  viewport->frames().handOver(pattern.data(), 640, 360, 640 * 4, FramePixelFormat::Rgba8);
  return viewport;
}

UISHOT("timeline", "the time ruler from 0 to 10 s, trimmed by 1 s and 2 s, at 4 s") {
  (void)context;
  auto* timeline = new TesmorTimeline;
  timeline->setWindowTitle(QStringLiteral("Timeline"));
  timeline->resize(timeline->sizeHint());
  timeline->setRange(0.0, 10.0);
  timeline->setStartOffset(1.0);
  timeline->setEndOffset(2.0);
  timeline->setValue(4.0);
  return timeline;
}
