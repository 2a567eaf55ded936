/*
 * Keeps an ordered list of children and moves changes both ways between them and the group.
 * Upwards, a child's span signal (and in a sequential group its trim signal) runs updateSpan,
 * which sets the group's own span and so reaches any group around it. Downwards, setCurrentTime
 * ends in the overridden emitTimeChanged, which sets the children's times. The base class edits
 * the list first, and the two group kinds then adjust connections and span. A destroyed child
 * leaves through the same virtual removeAnimation, marked so that nothing calls it.
 */
#include "settings/animation_group.h"

#include <algorithm>

AnimationGroup::AnimationGroup(QObject* parent) : Animation(parent) {}

AnimationGroup::~AnimationGroup() = default;

void AnimationGroup::reset() {
  while (!children_.isEmpty()) removeAnimation(children_.last(), int(children_.size()) - 1);
}

void AnimationGroup::setFps(double fps, bool keepFrames) {
  Animation::setFps(fps, keepFrames);
  // Iterates over a copy, so a slot that edits the group's list while a child emits cannot
  // invalidate the loop.
  const QList<Animation*> children = children_;
  for (Animation* child : children) child->setFps(fps, keepFrames);
}

int AnimationGroup::insertAnimation(Animation* animation, int index) {
  if (!animation || animation == this) return -1;
  const int count = int(children_.size());
  const int used = index < 0 || index >= count ? count : index;
  children_.insert(used, animation);
  // Keeping the seconds leaves the child's length as it was, so the group kinds can read it after
  // this call returns.
  animation->setFps(fps(), false);
  // Listeners run before the group kind has adjusted its span, so they still see the old duration.
  emit animationAdded(animation);
  // The watch outlasts removal from the list, so inserting a child again adds no second handler.
  if (!watched_.contains(animation)) {
    watched_.insert(animation);
    // QObject::destroyed comes after the child's own destructors: the handler keeps the
    // address alone and never converts or calls the dying object.
    connect(animation, &QObject::destroyed, this, [this, animation] { forgetDestroyed(animation); });
  }
  return used;
}

int AnimationGroup::removeAnimation(Animation* animation, int from) {
  const int count = int(children_.size());
  // With 2 children -1 becomes 1 and -5 becomes 0; an empty list gives 0, which the next test
  // refuses.
  if (from < 0) from = std::max(0, from + count);
  if (from >= count) return -1;
  const int index = int(children_.indexOf(animation, from));
  if (index < 0) return -1;
  children_.removeAt(index);
  emit animationRemoved(animation);
  return index;
}

void AnimationGroup::forgetDestroyed(Animation* animation) {
  // A later object may be allocated at the same address and must then be watched anew.
  watched_.remove(animation);
  destroyedChild_ = animation;
  // Each pass calls the override, which drops one occurrence and recounts the span while others
  // may still be listed; the mark set above makes the walks skip those.
  while (removeAnimation(animation, 0) != -1) {
  }
  destroyedChild_ = nullptr;
}

AnimationGroupParallel::AnimationGroupParallel(QObject* parent) : AnimationGroup(parent) {}

AnimationGroupParallel::~AnimationGroupParallel() = default;

int AnimationGroupParallel::insertAnimation(Animation* animation, int index) {
  const int used = AnimationGroup::insertAnimation(animation, index);
  if (used < 0) return used;
  // Unique because a child may be inserted more than once, and a single disconnect must end the
  // link.
  connect(animation, &Animation::spanChanged, this, &AnimationGroupParallel::updateSpan,
          Qt::UniqueConnection);
  updateSpan();
  return used;
}

int AnimationGroupParallel::removeAnimation(Animation* animation, int from) {
  const int index = AnimationGroup::removeAnimation(animation, from);
  if (index < 0) return index;
  if (isDestroyedChild(animation)) {
    updateSpan();
    return index;
  }
  // One connection serves every occurrence of a child; it goes with the last one.
  if (!animations().contains(animation)) {
    disconnect(animation, &Animation::spanChanged, this, &AnimationGroupParallel::updateSpan);
  }
  // A child strictly inside the span set neither edge: removing one from 2 to 8 leaves a group of
  // 0 to 12 as it is.
  if (animation->start() == start() || animation->end() == end()) updateSpan();
  return index;
}

void AnimationGroupParallel::emitTimeChanged(bool force) {
  if (!timeSignal()) return;
  Animation::emitTimeChanged(force);
  const QList<Animation*> children = animations();
  for (Animation* child : children) {
    // Each child limits this time to its own trimmed span, so one starting at 2 that does not loop
    // stays at 2 when given 1.
    if (!isDestroyedChild(child)) child->setCurrentTime(currentTime(), force);
  }
}

void AnimationGroupParallel::updateSpan() {
  double lowest = 1e99;
  double highest = -1e99;
  for (const Animation* child : animations()) {
    if (isDestroyedChild(child)) continue;
    lowest = std::min(lowest, child->start());
    highest = std::max(highest, child->end());
  }
  // True only when no child was counted. A single child of zero length at 3 gives equal bounds and
  // the span (3, 0).
  if (highest < lowest) {
    setSpan(0.0, 0.0);
  } else {
    setSpan(lowest, highest - lowest);
  }
}

AnimationGroupSequential::AnimationGroupSequential(QObject* parent) : AnimationGroup(parent) {}

AnimationGroupSequential::~AnimationGroupSequential() = default;

int AnimationGroupSequential::insertAnimation(Animation* animation, int index) {
  const int used = AnimationGroup::insertAnimation(animation, index);
  if (used < 0) return used;
  setSpan(start(), duration() + animation->trimmedDuration());
  connect(animation, &Animation::spanChanged, this, &AnimationGroupSequential::updateSpan,
          Qt::UniqueConnection);
  connect(animation, &Animation::offsetsChanged, this, &AnimationGroupSequential::updateSpan,
          Qt::UniqueConnection);
  return used;
}

int AnimationGroupSequential::removeAnimation(Animation* animation, int from) {
  const int index = AnimationGroup::removeAnimation(animation, from);
  if (index < 0) return index;
  if (isDestroyedChild(animation)) {
    updateSpan();
    return index;
  }
  if (!animations().contains(animation)) {
    disconnect(animation, &Animation::spanChanged, this, &AnimationGroupSequential::updateSpan);
    disconnect(animation, &Animation::offsetsChanged, this, &AnimationGroupSequential::updateSpan);
  }
  if (animations().isEmpty()) {
    // Set to 0 outright, since adding and subtracting doubles can leave a tiny remainder.
    setSpan(start(), 0.0);
  } else {
    setSpan(start(), duration() - animation->trimmedDuration());
  }
  return index;
}

void AnimationGroupSequential::emitTimeChanged(bool force) {
  if (!timeSignal()) return;
  Animation::emitTimeChanged(force);
  const double local = currentTime() - start();
  double offset = 0.0;
  const QList<Animation*> children = animations();
  for (Animation* child : children) {
    if (isDestroyedChild(child)) continue;
    const double length = child->trimmedDuration();
    // With lengths 3 and 5 at local time 4, the first child is put at its end and the second at 1.
    // At exactly 3 the second already holds the time, at 0.
    if (offset + length > local) {
      child->setCurrentTime(child->start() + child->trimStart() + (local - offset), force);
      return;
    }
    child->setCurrentTime(child->end() - child->trimEnd(), force);
    offset += length;
  }
}

void AnimationGroupSequential::updateSpan() {
  double total = 0.0;
  for (const Animation* child : animations()) {
    if (!isDestroyedChild(child)) total += child->trimmedDuration();
  }
  // A full recount, because the signals that lead here do not carry the child's previous length.
  setSpan(start(), total);
}
