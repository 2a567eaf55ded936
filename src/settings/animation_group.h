// Groups of timeline items. A group lists its children in order without owning them
// (they stay Qt children of whoever made them), hands them its frame rate, and forgets a
// child when the child is destroyed. A sequential group is a track: its children lie end
// to end and its duration is the sum of their trimmed durations. A parallel group runs
// its tracks side by side over the span from the earliest start to the latest end, and
// gives all of them the same absolute time. GUI thread only.
#pragma once

#include <QList>
#include <QSet>

#include "settings/animation.h"

class AnimationGroup : public Animation {
  Q_OBJECT

 public:
  explicit AnimationGroup(QObject* parent = nullptr);
  ~AnimationGroup() override;

  // Removes the children one by one from the last; the group's own trims stay, its span
  // follows the span rules of the group kind.
  void reset() override;
  // The group first, then every child with the same arguments.
  void setFps(double fps, bool keepFrames) override;
  // Inserts at `index`, or appends when it is negative or not below the count; returns
  // the index used. The child takes the group's frame rate (its seconds kept). A null
  // child, or the group itself, is refused with -1.
  int insertAnimation(Animation* animation, int index) override;
  // Removes the first occurrence at or after `from` (a negative `from` counts from the
  // end) and returns its index, or -1.
  int removeAnimation(Animation* animation, int from) override;

  const QList<Animation*>& animations() const { return children_; }
  int animationCount() const { return int(children_.size()); }
  Animation* animationAt(int index) const { return children_.value(index); }

 signals:
  void animationAdded(Animation* animation);
  // While a child is being destroyed this carries the address of an object that is no
  // longer an Animation: compare it, never call it.
  void animationRemoved(Animation* animation);

 protected:
  // True while `animation` is being removed because it is being destroyed. Its
  // destructors have run, so only its address may be used: the span and time walks
  // pass over its occurrences still listed.
  bool isDestroyedChild(const Animation* animation) const { return animation == destroyedChild_; }

 private:
  void forgetDestroyed(Animation* animation);

  QList<Animation*> children_;
  // The children whose destruction the group listens to, each once.
  QSet<const Animation*> watched_;
  const Animation* destroyedChild_ = nullptr;
};

class AnimationGroupParallel : public AnimationGroup {
  Q_OBJECT

 public:
  explicit AnimationGroupParallel(QObject* parent = nullptr);
  ~AnimationGroupParallel() override;

  int insertAnimation(Animation* animation, int index) override;
  int removeAnimation(Animation* animation, int from) override;
  // Every child gets the group's own time.
  void emitTimeChanged(bool force) override;

 private:
  // Lowest start to highest end over the children; (0, 0) without children.
  void updateSpan();
};

class AnimationGroupSequential : public AnimationGroup {
  Q_OBJECT

 public:
  explicit AnimationGroupSequential(QObject* parent = nullptr);
  ~AnimationGroupSequential() override;

  int insertAnimation(Animation* animation, int index) override;
  int removeAnimation(Animation* animation, int from) override;
  // Walks the track: children before the time are put at their trimmed end, the one
  // holding it at its local time; the rest are not touched.
  void emitTimeChanged(bool force) override;

 private:
  // The group's start for the sum of the children's trimmed durations.
  void updateSpan();
};
