/*
 * Finds the view of a camera slot at a given time and keeps its thumbnail in step with the
 * screen's pixel ratio. Times come in as seconds while keyframes store milliseconds. The PNG form
 * is a cache derived from the pixmap, so storing a new pixmap has to empty it.
 */
#include "settings/camera_config.h"

#include <QBuffer>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

CameraConfig::CameraConfig(QObject* parent) : QObject(parent) {}

CameraConfig::~CameraConfig() = default;

CameraKeyframe CameraConfig::firstKeyframe() const {
  return keyframes_.isEmpty() ? CameraKeyframe{} : keyframes_.first();
}

CameraKeyframe CameraConfig::lastKeyframe() const {
  return keyframes_.isEmpty() ? CameraKeyframe{} : keyframes_.last();
}

// The binary search needs keyframes in ascending time order, which the setters do not enforce.
// With keyframes at 0, 1000 and 3000 ms, 1.5 s finds the third, and u is (1.5 - 1) / (3 - 1) =
// 0.25 between the last two.
CameraKeyframe CameraConfig::interpolate(double seconds) const {
  if (keyframes_.size() <= 1) return firstKeyframe();
  const double milliseconds = seconds * 1000.0;
  const auto found = std::lower_bound(keyframes_.begin(), keyframes_.end(), milliseconds,
                                      [](const CameraKeyframe& k, double ms) { return double(k.time) < ms; });
  if (found == keyframes_.end()) return keyframes_.last();
  if (found == keyframes_.begin()) return keyframes_.first();
  const CameraKeyframe& before = *(found - 1);
  const double a = before.time / 1000.0;
  const double b = found->time / 1000.0;
  const double u = b > a ? (seconds - a) / (b - a) : 0.0;
  return interpolateCamera(before, *found, u);
}

float CameraConfig::devicePixelRatio() {
  return qGuiApp ? float(qGuiApp->devicePixelRatio()) : 1.0f;
}

// At ratio 1.25 this gives 180 x 101, since 101.25 rounds down.
QSize CameraConfig::thumbnailPixelSize() {
  const float ratio = devicePixelRatio();
  return QSize(int(std::lround(144.0f * ratio)), int(std::lround(81.0f * ratio)));
}

void CameraConfig::setThumbnail(const QPixmap& pixmap) {
  const QSize size = thumbnailPixelSize();
  if (pixmap.isNull() || pixmap.size() == size) {
    thumbnail_ = pixmap;
  } else {
    thumbnail_ = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  thumbnail_.setDevicePixelRatio(devicePixelRatio());
  thumbnailPng_.clear();
  emit thumbnailUpdated(thumbnail_);
}

// Encodes straight into the cache. A failed save empties it again, so no partial file is returned
// and the next call retries.
const QByteArray& CameraConfig::thumbnailPng() const {
  if (thumbnailPng_.isEmpty() && !thumbnail_.isNull()) {
    QBuffer buffer(&thumbnailPng_);
    buffer.open(QIODevice::WriteOnly);
    if (!thumbnail_.save(&buffer, "PNG")) thumbnailPng_.clear();
  }
  return thumbnailPng_;
}

QPixmap CameraConfig::emptyThumbnail() {
  QPixmap pixmap(thumbnailPixelSize());
  pixmap.setDevicePixelRatio(devicePixelRatio());
  pixmap.fill(Qt::black);
  return pixmap;
}
