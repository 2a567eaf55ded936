/*
 * Keeps one timeline item's span, trims, time and frame counts consistent as they change. Seconds
 * are the working values, and framesOf recomputes the stored frames from them when the span, time
 * or rate changes. advance, stepFrame and setCurrentFrame all end in setCurrentTime, which limits
 * the time to the trimmed span, stores it with its frame and then calls the virtual
 * emitTimeChanged, the hook a group overrides to drive its children. setSpan stores its values,
 * announces them, then runs the current time through setCurrentTime so that the trims apply too.
 */
#include "settings/animation.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The whole frames in `seconds`. A product that misses a whole count by rounding error
// alone counts as that count: 29 frames at 25 fps come back from 1.16 s as 28.999...,
// and truncating that would lose a frame (and stall frame stepping there).
int framesOf(double seconds, double fps) {
  const double frames = seconds * fps;
  // std::clamp would pass NaN through, and converting NaN to int is undefined; the clamp below
  // keeps infinite or huge products convertible.
  if (std::isnan(frames)) return 0;
  const double nearest = std::round(frames);
  const double whole = std::fabs(frames - nearest) <= 1e-6 ? nearest : std::trunc(frames);
  return int(std::clamp(whole, double(INT_MIN), double(INT_MAX)));
}

}  // namespace

Animation::Animation(QObject* parent) : QObject(parent) {}

Animation::~Animation() = default;

void Animation::reset() {
  // The trims go first so that each announces its change: setSpan(0, 0) lowers them silently, and
  // the setters would then find 0 already there and return.
  setTrimStart(0.0);
  setTrimEnd(0.0);
  setSpan(0.0, 0.0);
}

void Animation::setSpan(double start, double duration) {
  if (start == start_ && duration == duration_) return;
  start_ = start;
  duration_ = duration;
  // The trims shrink to fit without announcing it: the span change below covers them.
  if (duration_ < trimStart_) trimStart_ = duration_;
  // trimmedDuration still counts the old end trim here. With a span cut to 10 and an end trim of
  // 6, 4 s are left, so the end trim becomes 4.
  trimEnd_ = std::min(trimEnd_, trimmedDuration());
  if (currentTime_ > start_ + duration_) {
    currentTime_ = start_ + duration_;
  } else {
    currentTime_ = std::max(currentTime_, start_);
  }
  currentFrame_ = framesOf(currentTime_, fps_);
  startFrame_ = framesOf(start_, fps_);
  durationFrames_ = framesOf(duration_, fps_);
  emitSpanChanged();
  // Only now do the trims limit the time. The clamp above has already stored its result, so
  // timeChanged follows only if this call moves the time again.
  setCurrentTime(currentTime_, false);
}

double Animation::start() const {
  return start_;
}

double Animation::end() const {
  return start_ + duration_;
}

double Animation::duration() const {
  return duration_;
}

double Animation::trimmedDuration() const {
  return std::max(0.0, duration_ - (trimStart_ + trimEnd_));
}

void Animation::setSpanFrames(int startFrame, int durationFrames) {
  startFrame_ = startFrame;
  durationFrames_ = durationFrames;
  // When the seconds are unchanged setSpan returns early and the frames stored above stand;
  // otherwise it derives them again from the seconds.
  setSpan(startFrame / fps(), durationFrames / fps());
}

int Animation::startFrame() const {
  return startFrame_;
}

int Animation::endFrame() const {
  // The sum of two separately truncated counts, which can be below the frame of end(): at 24 fps a
  // start and a duration of 1.5 frames each give 2, not 3.
  return startFrame_ + durationFrames_;
}

int Animation::durationFrames() const {
  return durationFrames_;
}

int Animation::trimmedDurationFrames() const {
  return framesOf(trimmedDuration(), fps());
}

void Animation::setCurrentTime(double time, bool force) {
  const double length = trimmedDuration();
  const double low = start() + trimStart();
  const double high = low + length;
  // One step of the trimmed length, not a modulo: a jump of more than one length lands
  // outside the span, as the timeline expects of a single step.
  if (time > high) {
    // The comparison is strict, so a looping item can rest exactly on its end. With trims 1 and 2
    // on 10 s the range is 1 to 8, and 9.5 wraps to 2.5.
    time = loop() ? time - length : high;
  } else if (time < low) {
    time = loop() ? time + length : low;
  }
  if (time == currentTime_ && !force) return;
  // Time and frame are stored before the emit because listeners and group overrides read them back
  // through the getters.
  currentTime_ = time;
  currentFrame_ = framesOf(time, fps());
  emitTimeChanged(force);
}

double Animation::currentTime() const {
  return currentTime_;
}

void Animation::advance(double dt) {
  const double step = dt * speed();
  setCurrentTime(reverse() ? currentTime() - step : currentTime() + step, false);
}

void Animation::setSpeed(double speed) {
  speed_ = speed;
}

double Animation::speed() const {
  return speed_;
}

void Animation::setCurrentFrame(int frame, bool force) {
  setCurrentTime(frame / fps(), force);
}

int Animation::currentFrame() const {
  return currentFrame_;
}

void Animation::stepFrame() {
  // Steps from the truncated frame, so a time between frames lands on the grid: 1.2 frames goes to
  // 2.
  setCurrentFrame(reverse() ? currentFrame() - 1 : currentFrame() + 1, false);
}

void Animation::setFps(double fps, bool keepFrames) {
  // The frame setters divide by the rate, so it must not be 0.
  fps_ = fps == 0.0 ? 1.0 : fps;
  if (keepFrames) {
    // The current frame as it was: re-deriving the span would move it to the old time.
    const int frame = currentFrame();
    setSpanFrames(startFrame(), durationFrames());
    setCurrentFrame(frame, false);
  } else {
    startFrame_ = framesOf(start_, fps_);
    currentFrame_ = framesOf(currentTime_, fps_);
    durationFrames_ = framesOf(duration_, fps_);
  }
}

double Animation::fps() const {
  return fps_;
}

void Animation::setTrimStart(double seconds) {
  if (seconds == trimStart_) return;
  // The current time stays where it is; the new trim reaches it at the next setCurrentTime.
  trimStart_ = seconds;
  emitOffsetsChanged();
}

double Animation::trimStart() const {
  return trimStart_;
}

void Animation::setTrimEnd(double seconds) {
  if (seconds == trimEnd_) return;
  trimEnd_ = seconds;
  emitOffsetsChanged();
}

double Animation::trimEnd() const {
  return trimEnd_;
}

void Animation::setTrimStartFrames(int frames) {
  setTrimStart(frames / fps());
}

int Animation::trimStartFrames() const {
  return framesOf(trimStart(), fps());
}

void Animation::setTrimEndFrames(int frames) {
  setTrimEnd(frames / fps());
}

int Animation::trimEndFrames() const {
  return framesOf(trimEnd(), fps());
}

void Animation::setLoop(bool loop) {
  loop_ = loop;
}

bool Animation::loop() const {
  return loop_;
}

void Animation::setReverse(bool reverse) {
  reverse_ = reverse;
}

bool Animation::reverse() const {
  return reverse_;
}

void Animation::setTimeSignal(bool on) {
  // Switching on emits nothing by itself; a forced setCurrentTime brings listeners up to date.
  timeSignal_ = on;
}

bool Animation::timeSignal() const {
  return timeSignal_;
}

bool Animation::isFinished() const {
  if (loop()) return false;
  if (reverse()) return currentTime() <= start() + trimStart();
  // An item of zero length is finished from the start, as 0 >= 0.
  return currentTime() >= start() + duration() - trimEnd();
}

void Animation::emitTimeChanged(bool) {
  if (timeSignal()) emit timeChanged(currentTime());
}

void Animation::emitSpanChanged() {
  emit spanChanged(start(), end());
}

void Animation::emitOffsetsChanged() {
  emit offsetsChanged(trimStart(), trimEnd());
}

int Animation::insertAnimation(Animation*, int) {
  return -1;
}

int Animation::removeAnimation(Animation*, int) {
  return -1;
}
