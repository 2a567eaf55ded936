/*
 * Nothing beyond the base class: the parent goes to Animation.
 */
#include "settings/null_animation.h"

NullAnimation::NullAnimation(QObject* parent) : Animation(parent) {}

NullAnimation::~NullAnimation() = default;
