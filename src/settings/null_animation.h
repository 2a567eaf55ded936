// A pause on a track: an item with a span and nothing to play.
#pragma once

#include "settings/animation.h"

class NullAnimation : public Animation {
  Q_OBJECT

 public:
  explicit NullAnimation(QObject* parent = nullptr);
  ~NullAnimation() override;
};
