// Camera slots: the view at a time of the recorded motion, and thumbnails at the
// application's device pixel ratio. CTest runs this at ratio 1 and, with
// QT_SCALE_FACTOR=2, at ratio 2.
#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>

#include <cmath>
#include <memory>

#include "settings/camera_config.h"

namespace {

class CameraSlot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "settings_camera_config_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // The ratio the run was started for.
  static double expectedRatio() {
    return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
  }

  static QGuiApplication* app_;
};

QGuiApplication* CameraSlot::app_ = nullptr;

// A view at `x` along the x axis, turned `degrees` about z, at `ms`.
CameraKeyframe keyframe(float x, double degrees, float focalLength, float ms) {
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const float c = float(std::cos(a)), s = float(std::sin(a));
  CameraKeyframe k;
  const float rotation[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) k.rotation[i] = rotation[i];
  k.position[0] = x;
  k.roll = float(degrees);
  k.focalLength = focalLength;
  k.time = ms;
  return k;
}

void expectView(const CameraKeyframe& actual, const CameraKeyframe& expected) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual.rotation[i], expected.rotation[i], 1e-6) << "rotation " << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual.position[i], expected.position[i], 1e-6) << "position " << i;
  EXPECT_NEAR(actual.roll, expected.roll, 1e-5);
  EXPECT_NEAR(actual.focalLength, expected.focalLength, 1e-5);
  EXPECT_EQ(actual.time, expected.time);
}

// Keyframes at 0, 1000 and 2000 ms.
std::unique_ptr<CameraConfig> recordedSlot() {
  auto slot = std::make_unique<CameraConfig>();
  slot->addKeyframe(keyframe(0, 0, 20, 0));
  slot->addKeyframe(keyframe(2, 90, 40, 1000));
  slot->addKeyframe(keyframe(6, 120, 60, 2000));
  return slot;
}

TEST_F(CameraSlot, InterpolateFindsTheKeyframesAroundTheTime) {
  const auto slot = recordedSlot();
  struct Case {
    double seconds;
    CameraKeyframe expected;
  };
  const Case cases[] = {
      {0.5, keyframe(1, 45, 30, 0)},      // halfway between the first two, time 0
      {1.0, keyframe(2, 90, 40, 0)},      // exactly the second: the blend at factor 1
      {1.75, keyframe(5, 112.5, 55, 0)},  // three quarters into the second stretch
      {0.0, keyframe(0, 0, 20, 0)},       // the first keyframe itself
      {3.0, keyframe(6, 120, 60, 2000)},  // after the last: the last, its time kept
      {-1.0, keyframe(0, 0, 20, 0)},      // before the first: the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    expectView(slot->interpolate(c.seconds), c.expected);
  }
}

TEST_F(CameraSlot, StillAndEmptySlotsGiveOneView) {
  CameraConfig still;
  still.addKeyframe(keyframe(3, 10, 50, 700));
  expectView(still.interpolate(12.0), keyframe(3, 10, 50, 700));

  CameraConfig empty;
  expectView(empty.interpolate(1.0), CameraKeyframe{});
  expectView(empty.lastKeyframe(), CameraKeyframe{});
}

TEST_F(CameraSlot, RunsAtTheRequestedRatio) {
  EXPECT_EQ(double(CameraConfig::devicePixelRatio()), expectedRatio());
  EXPECT_EQ(CameraConfig::thumbnailPixelSize(),
            QSize(int(std::lround(144 * expectedRatio())), int(std::lround(81 * expectedRatio()))));
}

// A 288 x 162 picture is the thumbnail size at ratio 2 and is kept as it is there; at
// ratio 1 it is halved. Other shapes fit inside with their aspect kept.
TEST_F(CameraSlot, SetThumbnailKeepsOrScalesToTheRatio) {
  const double r = expectedRatio();
  QImage picture(288, 162, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    painter.fillRect(0, 0, 144, 162, Qt::red);
  }
  struct Case {
    QSize given;
    QSize stored;
  };
  const Case cases[] = {
      {{288, 162}, r == 2 ? QSize(288, 162) : QSize(144, 81)},
      {{400, 100}, QSize(int(std::lround(144 * r)), int(std::lround(36 * r)))},
      {{100, 100}, QSize(int(std::lround(81 * r)), int(std::lround(81 * r)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.width());
    CameraConfig slot;
    QSignalSpy updates(&slot, &CameraConfig::thumbnailUpdated);
    const QPixmap given = QPixmap::fromImage(picture.scaled(c.given));
    slot.setThumbnail(given);
    EXPECT_EQ(slot.thumbnail().size(), c.stored);
    EXPECT_EQ(slot.thumbnail().devicePixelRatio(), r);
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates[0][0].value<QPixmap>().size(), c.stored);
    if (c.given == c.stored) {
      EXPECT_EQ(slot.thumbnail().toImage(), given.toImage());
    }
    // Left half red, right half white, whatever the scale.
    const QImage stored = slot.thumbnail().toImage();
    EXPECT_EQ(QColor(stored.pixel(2, stored.height() / 2)), QColor(Qt::red));
    EXPECT_EQ(QColor(stored.pixel(stored.width() - 3, stored.height() / 2)), QColor(Qt::white));
  }
}

TEST_F(CameraSlot, EmptyThumbnailIsBlackAtTheRatio) {
  const QPixmap empty = CameraConfig::emptyThumbnail();
  EXPECT_EQ(empty.size(), CameraConfig::thumbnailPixelSize());
  EXPECT_EQ(empty.devicePixelRatio(), expectedRatio());
  const QImage image = empty.toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.pixel(x, y), qRgb(0, 0, 0)) << x << ", " << y;
  }
  CameraConfig slot;
  EXPECT_TRUE(slot.thumbnail().isNull());
}

}  // namespace
