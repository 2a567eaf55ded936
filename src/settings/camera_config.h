// A saved camera slot: a named Qt object (the name is its object name) holding the
// camera's keyframes (the first is the slot's pose, any further ones a recorded
// walkthrough, times in milliseconds), its lens and exposure block, and a thumbnail of
// 144 x 81 logical pixels at the application's device pixel ratio. Like every QPixmap
// holder it needs a QGuiApplication. GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QVector>

#include "renderer/core/core_settings.h"
#include "settings/camera_keyframe.h"

// The lens and exposure block of the core's settings, one type from the core to the
// documents.
using CameraLensSettings = zedx::CameraSettings;

class CameraConfig : public QObject {
  Q_OBJECT

 public:
  explicit CameraConfig(QObject* parent = nullptr);
  ~CameraConfig() override;

  const QVector<CameraKeyframe>& keyframes() const { return keyframes_; }
  void setKeyframes(const QVector<CameraKeyframe>& keyframes) { keyframes_ = keyframes; }
  void addKeyframe(const CameraKeyframe& keyframe) { keyframes_.append(keyframe); }
  // The pose and the last recorded view; a default keyframe for a slot without any.
  CameraKeyframe firstKeyframe() const;
  CameraKeyframe lastKeyframe() const;

  const CameraLensSettings& camera() const { return camera_; }
  void setCamera(const CameraLensSettings& camera) { camera_ = camera; }

  // The view at `seconds` into the recorded motion: the pose before it, the last view
  // after it, otherwise the blend of the two keyframes around it (with time 0).
  CameraKeyframe interpolate(double seconds) const;

  const QPixmap& thumbnail() const { return thumbnail_; }
  // Stores a pixmap of the thumbnail size as it is, any other scaled smoothly to fit
  // it with its aspect kept; then emits thumbnailUpdated.
  void setThumbnail(const QPixmap& pixmap);
  // The thumbnail as a PNG file (empty without one), encoded on the first call after
  // each setThumbnail: documents save it every time, and it rarely changes.
  const QByteArray& thumbnailPng() const;
  // A black pixmap of the thumbnail size at the application's device pixel ratio.
  static QPixmap emptyThumbnail();
  // The thumbnail size in device pixels: 144 x 81 times the ratio, each side rounded.
  static QSize thumbnailPixelSize();
  // The application's device pixel ratio (1 without a GUI application).
  static float devicePixelRatio();

 signals:
  void thumbnailUpdated(QPixmap thumbnail);

 private:
  QVector<CameraKeyframe> keyframes_;
  CameraLensSettings camera_{};
  QPixmap thumbnail_;
  mutable QByteArray thumbnailPng_;
};
