// A timeline item that carries the view from one camera item to the next: from the
// last view of the item before it to the first view of the item after it, eased by a
// QEasingCurve type. It holds both neighbours by guarded pointers and deletes itself
// (deferred) when either of them is destroyed. GUI thread only.
#pragma once

#include <QMetaObject>
#include <QPointer>

#include <cstdint>

#include "settings/animation.h"
#include "settings/camera_animation.h"

class CameraTransitionAnimation : public Animation {
  Q_OBJECT

 public:
  // The easing kinds, equal to the QEasingCurve types.
  enum Interpolation : int32_t { kLinear = 0, kInQuad = 1, kOutQuad = 2, kInOutQuad = 3 };

  explicit CameraTransitionAnimation(QObject* parent = nullptr);
  ~CameraTransitionAnimation() override;

  CameraAnimation* before() const { return before_; }
  CameraAnimation* after() const { return after_; }
  // Replaces a neighbour: the transition stops following the old one's destruction
  // and follows the new one's.
  void setBefore(CameraAnimation* item);
  void setAfter(CameraAnimation* item);
  // The names the timeline editor and the application use for the neighbours.
  CameraAnimation* fromCamera() const { return before(); }
  CameraAnimation* toCamera() const { return after(); }
  void setFromCamera(CameraAnimation* item) { setBefore(item); }
  void setToCamera(CameraAnimation* item) { setAfter(item); }

  int32_t interpolation() const { return interpolation_; }
  void setInterpolation(int32_t interpolation) { interpolation_ = interpolation; }

 private:
  void link(QPointer<CameraAnimation>& neighbour, QMetaObject::Connection& connection, CameraAnimation* item);

  QPointer<CameraAnimation> before_;
  QPointer<CameraAnimation> after_;
  QMetaObject::Connection beforeLink_;
  QMetaObject::Connection afterLink_;
  int32_t interpolation_ = kLinear;
};
