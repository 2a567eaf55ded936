#pragma once

// What a render sequence and one of its frames carry between the renderer core,
// the distributed renderer and the transport: the sequence's progress state and
// its flags, the interfaces through which it tells how assets travel, how the
// server's asset cache is limited and whether to wait for hosts, and the frame's
// number.

#include <atomic>
#include <cstdint>

#include "zeth/export.h"
#include "zeth/plugin.h"
#include "zeth/progress_callback.h"

namespace ZUtils {

// Interface ids a sequence may answer.
constexpr InterfaceID EXT_SEQUENCE_ASSETS = 2012051701;
constexpr InterfaceID EXT_SEQUENCE_ASSETS_CACHE_LIMITS = 2013021801;
constexpr InterfaceID EXT_SEQUENCE_HOSTS = 201706061509;

// Progress states a render sets and reads.
enum SequenceProgressState : int {
  kProgressRunning = 0,
  kProgressStopped = 1,
  kProgressAbortFrame = 4,
  kProgressResumeFrame = 5,
};

// A progress callback that keeps a state: its state getter answers the last value
// set, and setting it still reaches every listener.
class ZETH_API ZethProgressState : public BasicProgressCallback {
 public:
  int unnamed16() override { return state_.load(); }
  void notifyListeners(int value) override;
  void vmessage(int, const char*, va_list) override {}

 private:
  std::atomic<int> state_{0};
};

// The state of a progress callback (0 for none) and its setter, by their meaning.
inline int progressState(ProgressCallback* progress) {
  return progress ? progress->unnamed16() : 0;
}
inline void setProgressState(ProgressCallback* progress, int state) {
  if (progress) progress->notifyListeners(state);
}

// Whether the client transfers assets and lets the server keep them.
class ZETH_API ZethSequenceAssets : public PluginInterface {
 public:
  InterfaceID getId() override { return EXT_SEQUENCE_ASSETS; }
  PluginBase* getOwner() override { return owner; }

  PluginBase* owner = nullptr;
  int transferAssets = 0;
  int cacheAssets = 0;
};

// How the server's asset cache is limited: type 1 total size in MiB, type 2 age
// in days (0: no limit); with the override flag the sequence's limit wins.
class ZETH_API ZethSequenceCacheLimits : public PluginInterface {
 public:
  InterfaceID getId() override { return EXT_SEQUENCE_ASSETS_CACHE_LIMITS; }
  PluginBase* getOwner() override { return owner; }

  PluginBase* owner = nullptr;
  int limitType = 0;
  int overrideFlag = 0;
  float limitValue = 0;
};

// Bit 0: wait for a host when the last one dropped; bit 1: wait for one to join
// when none could be used at the start.
class ZETH_API ZethSequenceHosts : public PluginInterface {
 public:
  InterfaceID getId() override { return EXT_SEQUENCE_HOSTS; }
  PluginBase* getOwner() override { return owner; }

  PluginBase* owner = nullptr;
  int waitFlags = 0;
};

class ZETH_API ZethSequenceData : public PluginBase {
 public:
  ZethSequenceData();
  ~ZethSequenceData() override;
  // Back to a fresh sequence: running, flags clear, no interfaces offered.
  virtual void setDefaults();

  // The sequence answers its interfaces only once they are offered.
  void offerAssets(int transfer, int cache);
  void offerCacheLimits(int type, int overrideFlag, float value);
  void offerHosts(int waitFlags);

  // The progress the render reports to and reads its state from; the sequence's
  // own unless a caller points it elsewhere.
  ProgressCallback* progress = &ownProgress;
  // Set by a render server that renders the sequence for a client.
  int sessionFlag = 0;
  // Set when a frame is resumed after it was paused.
  int resumeFlag = 0;
  // This machine takes no part in rendering the sequence (distributed rendering).
  int skipLocalMachine = 0;

  ZethProgressState ownProgress;
  ZethSequenceAssets assets;
  ZethSequenceCacheLimits cacheLimits;
  ZethSequenceHosts hosts;

 private:
  void offer(PluginInterface* iface);
};

class ZETH_API ZethFrameData : public PluginBase {
 public:
  virtual void setDefaults();

  int frameNumber = 0;
};

}  // namespace ZUtils
