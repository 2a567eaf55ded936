// The colour picker's building blocks: the transfer functions and the byte rule, the
// black-body colour, and what the swatch, the gradient slider and the saturation/value
// map draw and pick.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>

#include <cmath>
#include <memory>

#include "foundation/color_math.h"
#include "ui/color_conversion.h"
#include "ui/color_function.h"
#include "ui/tesmor_color_map.h"
#include "ui/tesmor_color_slider.h"
#include "ui/tesmor_color_square_button.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"
#include "ui/ui_palette.h"

namespace {

QColor lightColor() {
  return uiPalette().color(QPalette::Light);
}

QColor pixel(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

// A press or move at a floating-point position, as a precise pointer delivers it.
void pointerAt(QWidget* widget, QEvent::Type type, QPointF pos) {
  // Only the widget's origin is mapped, as whole pixels; adding pos afterwards keeps its fraction
  // in the global position too.
  const QPointF global = QPointF(widget->mapToGlobal(QPoint(0, 0))) + pos;
  // Qt reports the button that caused an event apart from those held: a move has no causing
  // button, yet the left one is down, which makes it a drag.
  QMouseEvent event(type, pos, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

TEST(SrgbTransfer, SwitchesSegmentsAtTheThresholdsAsWritten) {
  // Encoding: the linear segment includes 0.0031308.
  const float encodeEdge = 0.0031308f;
  EXPECT_EQ(srgbEncode(encodeEdge), 12.92f * encodeEdge);
  // The very next float, so no input lies between the two checks and they pin the switch to a
  // single step.
  const float aboveEncodeEdge = std::nextafter(encodeEdge, 1.0f);
  EXPECT_EQ(srgbEncode(aboveEncodeEdge), 1.055f * std::pow(aboveEncodeEdge, 0.41666666f) - 0.055f);
  // Decoding: the linear segment stops below 0.04045.
  const float decodeEdge = 0.04045f;
  EXPECT_EQ(srgbDecode(decodeEdge), std::pow((decodeEdge + 0.055f) / 1.055f, 2.4f));
  const float belowDecodeEdge = std::nextafter(decodeEdge, 0.0f);
  EXPECT_EQ(srgbDecode(belowDecodeEdge), belowDecodeEdge / 12.92f);
  // The two segments meet: no visible step at either threshold.
  EXPECT_NEAR(srgbEncode(encodeEdge), srgbEncode(aboveEncodeEdge), 1e-6f);
  EXPECT_NEAR(srgbDecode(decodeEdge), srgbDecode(belowDecodeEdge), 1e-6f);

  EXPECT_NEAR(srgbEncode(0.2140f), 0.5f, 1e-4f);
  EXPECT_NEAR(srgbDecode(0.5f), 0.2140f, 1e-4f);
  EXPECT_EQ(srgbEncode(0.0f), 0.0f);
  EXPECT_NEAR(srgbEncode(1.0f), 1.0f, 1e-6f);
  EXPECT_EQ(srgbDecode(1.0f), 1.0f);
}

TEST(SrgbTransfer, BytesMultiplyBy256ClampAndTruncate) {
  struct Case {
    int in;
    int decoded;  // display byte to linear byte
    int encoded;  // linear byte to display byte
  };
  // Row 128 tells the factor 256 from 255, since 0.7366 x 255 = 187.8 would give 187, and
  // truncation from rounding, which would give 189.
  const Case cases[] = {
      {0, 0, 0},
      {128, 55, 188},   // 256 x 0.2158 = 55.25; 256 x 0.7366 = 188.6
      {55, 9, 128},     // 256 x 0.0382 = 9.8; 256 x 0.5012 = 128.3
      {255, 255, 255},  // 256 x 1 clamps to 255
  };
  for (const Case& c : cases) {
    EXPECT_EQ(srgbDecodeByte(c.in), c.decoded) << c.in;
    EXPECT_EQ(srgbEncodeByte(c.in), c.encoded) << c.in;
  }
}

TEST(SameColorValues, ComparesValuesNotSpecs) {
  const QColor rgb = QColor::fromRgbF(0.5, 0.25, 0.25);
  // QColor's own comparison includes the spec, so the same colour held as RGB and as HSV counts as
  // different there.
  EXPECT_NE(rgb, rgb.toHsv());
  EXPECT_TRUE(sameColorValues(rgb, rgb.toHsv()));
  // A step of 0.0001 is about 6.5 units of a 16-bit channel but vanishes at 8 bits, where both
  // blues round to 64; the comparison must work at 16.
  EXPECT_FALSE(sameColorValues(rgb, QColor::fromRgbF(0.5, 0.25, 0.2501)));
  // An invalid QColor carries the component values of opaque black, so only the validity test
  // separates these two.
  EXPECT_FALSE(sameColorValues(QColor(), QColor(Qt::black)));
  EXPECT_TRUE(sameColorValues(QColor(), QColor()));
}

TEST(TemperatureToColor, ZeroesNegativesAndScalesTheLargestToOne) {
  int sawNegative = 0;
  for (int space : {0, 1}) {
    for (float kelvin : {1000.0f, 1500.0f, 2000.0f, 5300.0f, 6500.0f, 15000.0f}) {
      SCOPED_TRACE(::testing::Message() << kelvin << " K in space " << space);
      // The same black-body call that temperatureToColor makes, so what is tested is the clamping
      // and scaling, not the physics.
      const ZUtils::Vector3f raw = ZUtils::blackbodyColor(kelvin, space);
      const float largest = std::max({0.0f, raw.x, raw.y, raw.z});
      const QColor color = temperatureToColor(kelvin, space);
      EXPECT_EQ(color.alphaF(), 1.0);
      const double shown[3] = {color.redF(), color.greenF(), color.blueF()};
      for (int c = 0; c < 3; ++c) {
        if (raw[c] < 0.0f) {
          ++sawNegative;
          EXPECT_EQ(shown[c], 0.0) << "component " << c;
        } else {
          // The divisor never drops below 1: a dim colour keeps its brightness and only one above
          // 1 is scaled. One part in 65535 is a step of QColor's 16-bit channels.
          EXPECT_NEAR(shown[c], raw[c] / std::max(1.0f, largest), 1.0 / 65535) << "component " << c;
        }
      }
      if (largest > 1.0f) {
        EXPECT_EQ(std::max({shown[0], shown[1], shown[2]}), 1.0);
      }
    }
  }
  EXPECT_GT(sawNegative, 0) << "no temperature with a negative component was tried";
  // 6500 K is white in space 1: nothing above 1, nothing scaled.
  EXPECT_EQ(temperatureToColor(6500.0f, 1).rgba64(), QColor::fromRgbF(1, 1, 1).rgba64());
}

TEST(TesmorColorSquareButton, FillsWithTheShownColourOrDrawsAnEmptyFrame) {
  TesmorColorSquareButton swatch(QSize(65, 65), QColor::fromRgbF(0.2140, 0.5, 0.9));
  EXPECT_EQ(swatch.minimumSize(), QSize(65, 65));
  EXPECT_EQ(swatch.maximumSize(), QSize(65, 65));
  EXPECT_EQ(swatch.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  swatch.show();
  const QColor shown = linearToSrgbColor(swatch.color);
  QImage image = swatch.grab().toImage();
  // The corners count too: a valid colour fills the swatch to its edge, without the frame an
  // invalid one gets.
  for (QPoint at : {QPoint(0, 0), QPoint(64, 64), QPoint(64, 0), QPoint(32, 32)}) {
    EXPECT_EQ(pixel(image, at.x(), at.y()).rgb(), shown.rgb()) << at.x() << "," << at.y();
  }

  swatch.setColor(QColor());
  image = swatch.grab().toImage();
  for (QPoint at :
       {QPoint(0, 0), QPoint(64, 64), QPoint(0, 64), QPoint(64, 0), QPoint(32, 32), QPoint(20, 44)}) {
    // (20, 44) lies where x + y = 64, as do (0, 64), (64, 0) and (32, 32), so the line runs from
    // bottom left to top right; the other two corners belong to the frame.
    EXPECT_EQ(pixel(image, at.x(), at.y()), lightColor()) << at.x() << "," << at.y();
  }
  EXPECT_NE(pixel(image, 20, 30), lightColor());  // off the diagonal: empty
}

TEST(TesmorColorSquareButton, ALeftPressClicksAndReportsAValidColour) {
  TesmorColorSquareButton swatch(QSize(24, 32), QColor::fromRgbF(0.1, 0.2, 0.3));
  swatch.show();
  QSignalSpy clicks(&swatch, &QPushButton::clicked);
  QSignalSpy colours(&swatch, &TesmorColorSquareButton::colorClicked);

  uitest::press(&swatch, QPoint(5, 5), Qt::RightButton);
  uitest::release(&swatch, QPoint(5, 5), Qt::RightButton);
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_EQ(colours.count(), 0);

  uitest::press(&swatch, QPoint(5, 5));
  EXPECT_FALSE(swatch.isDown());  // never shown pressed
  uitest::release(&swatch, QPoint(5, 5));
  ASSERT_EQ(clicks.count(), 1);  // on the press, not again on the release
  EXPECT_FALSE(clicks.at(0).at(0).toBool());
  ASSERT_EQ(colours.count(), 1);
  EXPECT_EQ(colours.at(0).at(0).value<QColor>(), swatch.color);

  // Without a valid colour there is nothing to report: the click still counts, the colour signal
  // does not fire.
  swatch.setColor(QColor());
  uitest::click(&swatch, QPoint(5, 5));
  EXPECT_EQ(clicks.count(), 2);
  EXPECT_EQ(colours.count(), 1);
}

// A slider on its own function, shown.
struct ColorSliderFixture : ::testing::Test {
  std::unique_ptr<TesmorColorSlider> slider;

  // Each call replaces the slider, so the previous one is destroyed and spies or raw pointers
  // taken from it are of no more use. The function comes back so that a test can set its base or
  // ask it for expected colours.
  template <typename Function>
  std::shared_ptr<Function> make(bool encoded, Qt::Orientation orientation) {
    auto function = std::make_shared<Function>();
    slider = std::make_unique<TesmorColorSlider>(encoded, orientation, function);
    slider->show();
    return function;
  }
};

TEST_F(ColorSliderFixture, DrawsTheFunctionsGradientInsideAFrame) {
  auto red = make<RedFunction>(true, Qt::Horizontal);
  red->setBase(QColor::fromRgbF(0.3, 0.6, 0.9));
  ASSERT_EQ(slider->size(), QSize(160, 20));
  const QImage image = slider->grab().toImage();
  EXPECT_EQ(pixel(image, 0, 0), lightColor());
  EXPECT_EQ(pixel(image, 159, 19), lightColor());
  for (int i : {0, 40, 78, 157}) {
    // Row 10 lies between the pointers; column i of the gradient is at x = i + 1.
    EXPECT_EQ(pixel(image, i + 1, 10).rgb(), red->colorAt(static_cast<float>(i) / 157.0f).rgb())
        << "column " << i;
  }

  auto ramp = make<HueRampFunction>(false, Qt::Vertical);
  slider->setLength(242);
  ASSERT_EQ(slider->size(), QSize(20, 242));
  const QImage vertical = slider->grab().toImage();
  for (int i : {0, 60, 120, 239}) {
    // Upside down against the row number: the top row is t = 1 and row 239 is t = 0.
    EXPECT_EQ(pixel(vertical, 10, i + 1).rgb(), ramp->colorAt(1.0f - static_cast<float>(i) / 239.0f).rgb())
        << "row " << i;
  }
}

// The run of pointer-coloured pixels along a line across the track.
struct Run {
  // -1 in first means that no pixel matched, which expectPointerAt takes as a missing pointer.
  int first = -1;
  int last = -1;
};

Run pointerRun(const QImage& image, bool horizontal, int across, QColor pointer) {
  Run run;
  const int length = horizontal ? image.width() : image.height();
  for (int i = 0; i < length; ++i) {
    const QColor at = horizontal ? image.pixelColor(i, across) : image.pixelColor(across, i);
    // Only an exact match counts, so blended edge pixels are left out; gaps between matches are
    // not noticed, just the two ends.
    if (at != pointer) continue;
    if (run.first < 0) run.first = i;
    run.last = i;
  }
  return run;
}

// A pointer centred at `at`, cut off where it passes the widget's edge.
void expectPointerAt(const Run& run, int at, int length) {
  ASSERT_GE(run.first, 0) << "no pointer";
  EXPECT_LE(run.first, at);
  EXPECT_GE(run.last, at);
  if (run.first > 0 && run.last < length - 1) {
    EXPECT_EQ(run.first + run.last, 2 * at) << run.first << ".." << run.last;
  } else {
    // A run cut by the edge can't be symmetric, so only its reach is checked: with the centre at
    // 1, a run of 0..4 reaches 3.
    EXPECT_LE(std::max(at - run.first, run.last - at), 3) << run.first << ".." << run.last;
  }
}

TEST_F(ColorSliderFixture, PointersStandAtTheValueOrItsDisplayEncoding) {
  struct Case {
    const char* what;
    bool encoded;
    Qt::Orientation orientation;
    double value;
  };
  const Case cases[] = {
      {"linear 0.5", false, Qt::Horizontal, 0.5},
      {"encoded 0.2140 (mid-track)", true, Qt::Horizontal, 0.2140},
      {"encoded 0.9", true, Qt::Horizontal, 0.9},
      {"linear 0.25, vertical", false, Qt::Vertical, 0.25},
      {"encoded 0.05, vertical", true, Qt::Vertical, 0.05},
      {"a grey's hue: at the track's start", false, Qt::Horizontal, -1.0},
      {"a grey's hue, vertical", false, Qt::Vertical, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Green and blue at 0.9: every colour of the track is light, so the pointers are black.
    auto red = make<RedFunction>(c.encoded, c.orientation);
    red->setBase(QColor::fromRgbF(0.0, 0.9, 0.9));
    if (c.orientation == Qt::Vertical) slider->setLength(242);
    slider->setValue(c.value);
    const bool horizontal = c.orientation == Qt::Horizontal;
    const int w = slider->width(), h = slider->height();
    // Mirrors the slider's mapping: value to display position, then a grey's hue of -1 raised to
    // 0, the start of the track.
    double b = c.encoded ? srgbEncode(static_cast<float>(c.value)) : c.value;
    b = std::max(0.0, b);
    // The frame adds 1 and the other 0.5 rounds to the nearest pixel. Linear 0.5 on a width of
    // 160: 157 x 0.5 + 1.5 = 80. Vertical 0.25 on a height of 242: 239 x 0.75 + 1.5 = 180.75, cut
    // to 180.
    const int expected =
        horizontal ? static_cast<int>((w - 3) * b + 1.5) : static_cast<int>((h - 3) * (1 - b) + 1.5);
    EXPECT_EQ(slider->handlePosition(), expected);
    if (c.value == 0.2140) {
      EXPECT_NEAR(expected, 1 + 157 / 2.0, 1.0);
    }

    const QImage image = slider->grab().toImage();
    // Lines through the two pointers, one at each side of the track: 2 and 17 when the slider is
    // 20 thick.
    const int nearEdge = 2, farEdge = (horizontal ? h : w) - 3;
    const int length = horizontal ? w : h;
    expectPointerAt(pointerRun(image, horizontal, nearEdge, Qt::black), expected, length);
    expectPointerAt(pointerRun(image, horizontal, farEdge, Qt::black), expected, length);
  }

  // Over a dark colour the pointers are white.
  auto red = make<RedFunction>(false, Qt::Horizontal);
  red->setBase(QColor::fromRgbF(0.0, 0.1, 0.1));
  slider->setValue(0.3);
  expectPointerAt(pointerRun(slider->grab().toImage(), true, 2, Qt::white), slider->handlePosition(), 160);
}

TEST_F(ColorSliderFixture, SetValueReportsANewValueOnly) {
  auto green = make<GreenFunction>(false, Qt::Horizontal);
  green->setBase(QColor::fromRgbF(0.2, 0.4, 0.6));
  QSignalSpy values(slider.get(), &TesmorColorSlider::valueChanged);
  QSignalSpy colours(slider.get(), &TesmorColorSlider::colorChanged);
  slider->setValue(0.75);
  slider->setValue(0.75);
  ASSERT_EQ(values.count(), 1);
  ASSERT_EQ(colours.count(), 1);
  EXPECT_EQ(values.at(0).at(0).toDouble(), 0.75);
  // The reported colour is the function's at the new value, with the base's green replaced: (0.2,
  // 0.75, 0.6).
  EXPECT_EQ(colours.at(0).at(0).value<QColor>(), green->colorAt(0.75f));
}

TEST_F(ColorSliderFixture, PicksThroughTheDecodingAndClampsADragToTheTrack) {
  make<BlueFunction>(true, Qt::Horizontal);
  QSignalSpy values(slider.get(), &TesmorColorSlider::valueChanged);
  // The middle of the 158-pixel track: display 0.5, linear about 0.2140.
  pointerAt(slider.get(), QEvent::MouseButtonPress, QPointF(79.5, 10));
  // 79.5 less the frame pixel is 78.5, half of 157: the display position is 0.5 and the stored
  // value its decoding.
  EXPECT_NEAR(slider->value, 0.2140, 1e-4);
  EXPECT_EQ(slider->value, srgbDecode(0.5f));

  // Dragged out past either end it holds the end values.
  uitest::move(slider.get(), QPoint(400, 30), Qt::LeftButton);
  EXPECT_EQ(slider->value, 1.0);
  uitest::move(slider.get(), QPoint(-50, -3), Qt::LeftButton);
  EXPECT_EQ(slider->value, 0.0);
  uitest::release(slider.get(), QPoint(-50, -3));
  EXPECT_EQ(values.count(), 3);
  // Moves without the button and right presses pick nothing.
  uitest::move(slider.get(), QPoint(100, 10));
  uitest::press(slider.get(), QPoint(100, 10), Qt::RightButton);
  EXPECT_EQ(values.count(), 3);

  // Vertical: the top is 1, and a linear slider picks the position itself.
  make<HueRampFunction>(false, Qt::Vertical);
  slider->setLength(242);
  // The fraction of the position matters: 59.75 of 239 rows down is a quarter, whereas the whole
  // pixel 60 would give 1 - 59 / 239 = 0.7531.
  pointerAt(slider.get(), QEvent::MouseButtonPress, QPointF(10, 1.0 + 239 * 0.25));
  EXPECT_DOUBLE_EQ(slider->value, 0.75);
}

TEST(TesmorColorMap, DrawsTheSaturationValuePlaneOfItsHue) {
  TesmorColorMap map;
  // A plane of 240 x 240 pixels and a one-pixel frame around it, hence the divisor 239 and the
  // offset of 1 below.
  EXPECT_EQ(map.size(), QSize(242, 242));
  EXPECT_EQ(map.color, QColor(Qt::gray));
  map.show();
  struct Case {
    const char* what;
    QColor color;
  };
  // Saturation 0.8 and value 0.7 put the marker well away from the points looked at.
  const Case cases[] = {
      {"hue 0", QColor::fromHsvF(0.0, 0.8, 0.7)},
      {"hue 0.6", QColor::fromHsvF(0.6, 0.8, 0.7)},
      {"a grey (no hue): a grey ramp", QColor::fromRgbF(0.7, 0.7, 0.7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    map.setColor(c.color);
    const QImage image = map.grab().toImage();
    EXPECT_EQ(pixel(image, 0, 0), lightColor());
    EXPECT_EQ(pixel(image, 241, 241), lightColor());
    // -1 for a grey; fromHsvF accepts that hue, and the saturation then has no effect on the
    // colour.
    const float h = static_cast<float>(c.color.hsvHueF());
    for (QPoint at : {QPoint(0, 0), QPoint(239, 0), QPoint(0, 239), QPoint(239, 239), QPoint(120, 120)}) {
      const int j = at.x(), i = at.y();
      // Saturation grows to the right and value upwards, both linear in the pixel: (120, 120) is
      // saturation 0.502 and value 0.498. The plane itself is in display values, with no transfer
      // function applied.
      const QRgb expected = QColor::fromHsvF(h, j / 239.0f, 1.0f - i / 239.0f, 1).rgb();
      EXPECT_EQ(pixel(image, j + 1, i + 1).rgb(), expected) << "pixel " << j << "," << i;
      if (h < 0) {
        const QColor grey = pixel(image, j + 1, i + 1);
        EXPECT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue()) << "pixel " << j << "," << i;
      }
    }
  }
}

TEST(TesmorColorMap, MarksTheColourInDisplayValueBlackOverLightColours) {
  TesmorColorMap map;
  map.show();
  // The ring colour goes by the stored value, with the switch between 0.4 and 0.51; only the
  // marker's height uses the encoded value.
  struct Case {
    double value;
    QColor ring;
  };
  // 0.4 is dark (white ring) though its display value, 0.66, is in the upper half.
  const Case cases[] = {{0.7, Qt::black}, {0.4, Qt::white}, {0.1, Qt::white}, {0.51, Qt::black}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    map.setColor(QColor::fromHsvF(0.3, 0.5, c.value));
    // Read back from map.color, since QColor has rounded the components to 16 bits. For value 0.7
    // the encoding is about 0.8543, so y = 239 x 0.1457 + 1.5 = 36.3, cut to 36.
    const QPoint centre(
        static_cast<int>(map.color.hsvSaturationF() * 239 + 1.5),
        static_cast<int>(239 * (1.0 - srgbEncode(static_cast<float>(map.color.valueF()))) + 1.5));
    EXPECT_EQ(map.markerCenter(), centre);
    const QImage image = map.grab().toImage();
    // The ring (radius 4, width 2) covers these pixels whole; its middle stays clear.
    for (QPoint offset : {QPoint(3, 0), QPoint(-4, 0), QPoint(0, 3), QPoint(0, -4)}) {
      // A pixel covers n to n + 1, so +3 and -4 are the innermost pixels of a band from 3 to 5
      // around the centre.
      const QPoint at = centre + offset;
      EXPECT_EQ(pixel(image, at.x(), at.y()), c.ring) << "offset " << offset.x() << "," << offset.y();
    }
    EXPECT_EQ(
        pixel(image, centre.x(), centre.y()).rgb(),
        QColor::fromHsvF(map.color.hsvHueF(), (centre.x() - 1) / 239.0f, 1.0f - (centre.y() - 1) / 239.0f, 1)
            .rgb());
  }
}

TEST(TesmorColorMap, PicksWholePixelsWithTheValueDecodedAndClampsToTheEdges) {
  TesmorColorMap map;
  map.show();
  map.setColor(QColor::fromHsvF(0.6, 0.5, 0.5));
  QSignalSpy changes(&map, &TesmorColorMap::colorChanged);

  pointerAt(&map, QEvent::MouseButtonPress, QPointF(100.7, 60.2));
  ASSERT_EQ(changes.count(), 1);
  const QColor picked = changes.at(0).at(0).value<QColor>();
  // The HSV spec matters: an RGB colour can't hold the hue of a black or a grey.
  EXPECT_EQ(picked.spec(), QColor::Hsv);
  // The position drops to the whole pixel (100, 60), then loses the frame pixel: 99 and 59.
  // Display value 1 - 59 / 239 = 0.753 is stored decoded, about 0.53.
  EXPECT_EQ(picked, QColor::fromHsvF(0.6, 99 / 239.0f, srgbDecode(1.0f - 59 / 239.0f), 1));
  EXPECT_EQ(map.color, picked);

  uitest::move(&map, QPoint(-20, 300), Qt::LeftButton);  // left of and below the plane
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(map.color.hsvSaturationF(), 0.0);
  EXPECT_EQ(map.color.valueF(), 0.0);
  EXPECT_EQ(map.color.hsvHueF(), 0.6);  // a grey of the map keeps the map's hue
  uitest::move(&map, QPoint(500, -9), Qt::LeftButton);
  EXPECT_EQ(map.color, QColor::fromHsvF(0.6, 1, 1, 1));
  uitest::move(&map, QPoint(50, 50));  // no button held
  EXPECT_EQ(changes.count(), 3);
}

TEST(TesmorColorMap, AGreyChangesOnlyItsValueUntilAHueIsSet) {
  TesmorColorMap map;
  map.show();
  map.setColor(QColor::fromRgbF(0.5, 0.5, 0.5));
  ASSERT_EQ(map.color.hsvHueF(), -1.0);
  QSignalSpy changes(&map, &TesmorColorMap::colorChanged);
  map.setHue(-1.0f);  // the hue it has: nothing
  EXPECT_EQ(changes.count(), 0);

  // Column 199 sets a saturation of 199 / 239 that a colour without hue can't show, and row 29 the
  // value.
  pointerAt(&map, QEvent::MouseButtonPress, QPointF(200, 30));
  const QColor grey = map.color;
  EXPECT_EQ(grey.red(), grey.green());
  EXPECT_EQ(grey.green(), grey.blue());
  EXPECT_NEAR(grey.valueF(), srgbDecode(1.0f - 29 / 239.0f), 1.0 / 65535);

  map.setHue(0.3f);
  ASSERT_EQ(changes.count(), 2);
  EXPECT_NEAR(map.color.hsvHueF(), 0.3, 1e-4);
  EXPECT_NEAR(map.color.hsvSaturationF(), 199 / 239.0, 1e-4);  // the saturation picked
  EXPECT_EQ(map.color.valueF(), grey.valueF());
  EXPECT_NE(map.color.red(), map.color.green());
}

}  // namespace
