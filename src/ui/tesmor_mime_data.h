// The drag data of a saved camera, "application/x-prosket-camera": the camera itself,
// valid inside this process only, with its name as plain text for targets that read
// text. The camera is held by a guarded pointer: a drag runs a nested event loop in which
// the cameras can be replaced (a scene opened through the command server), and a camera
// destroyed meanwhile reads as no camera at every target.
#pragma once

#include <QMimeData>
#include <QPointer>

#include "settings/camera_config.h"

class TesmorMimeData : public QMimeData {
  Q_OBJECT

 public:
  static const QString cameraMimeType;

  // The meta-type of "CameraConfig*", registered on first use.
  static int cameraMetaType();

  void setCamera(CameraConfig* camera);
  CameraConfig* camera() const { return camera_; }

  // The format is the camera type and a live camera is held.
  bool hasCamera(const QString& format) const;

  bool hasFormat(const QString& format) const override;
  QStringList formats() const override;

 protected:
  QVariant retrieveData(const QString& format, QVariant::Type type) const override;

 private:
  friend CameraConfig* draggedCamera(const QMimeData* data);

  QPointer<CameraConfig> camera_;
};

// The camera a drag carries, as every drop target reads it: only from this process's
// own drag data, null when there is none or it has gone.
CameraConfig* draggedCamera(const QMimeData* data);
