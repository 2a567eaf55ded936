#pragma once

// The process memory tracker. Objects that own threads (the worker pool) register
// their tracked-object part with it; the tracker asks them to start and stop
// tracking and hands them maps from allocation tag to tag name to fill.

#include "zeth/export.h"

namespace ZUtils {

// A map from 64-bit allocation tag to tag name; defined by the foundation library.
class TagNameMap;

// What a tracked object offers the tracker, in this order.
class MemoryTracked {
 public:
  virtual int startTracking() = 0;
  virtual int stopTracking() = 0;
  virtual bool isTracking() = 0;
  virtual bool isTrackingCurrentThread() = 0;
  virtual void collectTagNames(TagNameMap& map) = 0;

 protected:
  ~MemoryTracked() = default;
};

class ZETH_API MemoryTracker {
 public:
  MemoryTracker();
  virtual ~MemoryTracker();
  MemoryTracker(const MemoryTracker&) = delete;
  MemoryTracker& operator=(const MemoryTracker&) = delete;

  // Starts or stops tracking on every registered object; returns how many agreed.
  virtual int startAll();
  virtual int stopAll();
  // Registers a tracked object (a second registration of the same object is ignored).
  virtual void registerTracked(MemoryTracked* tracked);
  virtual void unregisterTracked(MemoryTracked* tracked);
  // Receives a snapshot of tag names from a tracked object.
  virtual void acceptTagNames(TagNameMap& map);

  int trackedCount() const;
  int acceptedMaps() const;

 private:
  struct State;
  State* state_;
};

// The tracker of the process, created on first use and kept for its life.
ZETH_API MemoryTracker* getGlobalMemoryTracker();

}  // namespace ZUtils
