// One item of the camera animation timeline: a span in seconds and in frames, trims cut
// from either end, a current time kept inside the trimmed span (wrapping once when it
// loops), a playback speed and direction, and a frame rate. Groups (animation_group.h)
// lay items end to end or side by side. Every operation is virtual and the operations
// call each other virtually, so an override is honoured wherever the base relies on it.
// Frames are derived from seconds by truncation; seconds from frames by division.
// GUI thread only.
#pragma once

#include <QObject>

class Animation : public QObject {
  Q_OBJECT

 public:
  explicit Animation(QObject* parent = nullptr);
  ~Animation() override;

  // Both trims 0, then the span (0, 0).
  virtual void reset();
  // Stores a changed span, lowers the trims to fit it, keeps the current time inside
  // it and re-derives the frames; emits spanChanged, then applies the current time again.
  virtual void setSpan(double start, double duration);
  virtual double start() const;
  virtual double end() const;
  virtual double duration() const;
  // The length the item occupies on a track: duration minus both trims, at least 0.
  virtual double trimmedDuration() const;
  // Stores the frame values, then sets the span in seconds at the item's frame rate.
  virtual void setSpanFrames(int startFrame, int durationFrames);
  virtual int startFrame() const;
  virtual int endFrame() const;
  virtual int durationFrames() const;
  virtual int trimmedDurationFrames() const;
  // Moves the time into the trimmed span (one wrap of its length when looping) and
  // emits timeChanged when it moved or `force` is set.
  virtual void setCurrentTime(double time, bool force);
  virtual double currentTime() const;
  // Moves the time by dt times the speed, backwards when reversed.
  virtual void advance(double dt);
  virtual void setSpeed(double speed);
  virtual double speed() const;
  virtual void setCurrentFrame(int frame, bool force);
  virtual int currentFrame() const;
  // One frame on, or back when reversed.
  virtual void stepFrame();
  // A rate of 0 counts as 1. With keepFrames the span keeps its frame counts (and so
  // changes its length in seconds); otherwise the frames follow the seconds silently.
  virtual void setFps(double fps, bool keepFrames);
  virtual double fps() const;
  virtual void setTrimStart(double seconds);
  virtual double trimStart() const;
  virtual void setTrimEnd(double seconds);
  virtual double trimEnd() const;
  virtual void setTrimStartFrames(int frames);
  virtual int trimStartFrames() const;
  virtual void setTrimEndFrames(int frames);
  virtual int trimEndFrames() const;
  virtual void setLoop(bool loop);
  virtual bool loop() const;
  virtual void setReverse(bool reverse);
  virtual bool reverse() const;
  // Whether the item emits timeChanged (and, for a group, passes its time on): a track
  // that is off drives nothing.
  virtual void setTimeSignal(bool on);
  virtual bool timeSignal() const;
  // Never while looping; otherwise whether the time reached the trimmed span's end in
  // the direction of play.
  virtual bool isFinished() const;
  virtual void emitTimeChanged(bool force);
  virtual void emitSpanChanged();
  virtual void emitOffsetsChanged();
  // Groups only: the index used or removed, -1 when nothing was done.
  virtual int insertAnimation(Animation* animation, int index);
  virtual int removeAnimation(Animation* animation, int from);

  // The names the timeline editor and the documents use for the time signal flag.
  bool isTrackOn() const { return timeSignal(); }
  void setTrackOn(bool on) { setTimeSignal(on); }

 signals:
  void timeChanged(double time);
  void spanChanged(double start, double end);
  void offsetsChanged(double trimStart, double trimEnd);

 private:
  double start_ = 0.0;
  double duration_ = 0.0;
  double currentTime_ = 0.0;
  int startFrame_ = 0;
  int durationFrames_ = 0;
  int currentFrame_ = 0;
  double fps_ = 24.0;
  double speed_ = 1.0;
  double trimStart_ = 0.0;
  double trimEnd_ = 0.0;
  bool loop_ = false;
  bool reverse_ = false;
  bool timeSignal_ = true;
};
