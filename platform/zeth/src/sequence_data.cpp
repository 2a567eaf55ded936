/*
 * Resets sequence and frame data and attaches optional interfaces that are members of the sequence
 * object itself. An offer writes the member's fields first, then lists it unless the lookup by id
 * already yields that same object, so a repeated offer just updates the values. setDefaults
 * empties the list, so offers have to come after it.
 */
#include "zeth/sequence_data.h"

namespace ZUtils {

void ZethProgressState::notifyListeners(int value) {
  // Stored first, so a listener that reads the state during the call sees the new value.
  state_.store(value);
  BasicProgressCallback::notifyListeners(value);
}

ZethSequenceData::ZethSequenceData() {
  assets.owner = cacheLimits.owner = hosts.owner = this;
}

// The interfaces are members, listed as not owned: the base frees only the nodes.
ZethSequenceData::~ZethSequenceData() = default;

void ZethSequenceData::setDefaults() {
  while (interfaces_) removeInterface(interfaces_->interface);
  progress = &ownProgress;
  ownProgress.notifyListeners(kProgressRunning);
  sessionFlag = resumeFlag = skipLocalMachine = 0;
  assets.transferAssets = assets.cacheAssets = 0;
  cacheLimits.limitType = cacheLimits.overrideFlag = 0;
  cacheLimits.limitValue = 0;
  hosts.waitFlags = 0;
}

void ZethSequenceData::offer(PluginInterface* iface) {
  if (newInterface(iface->getId()) != iface) addInterface(iface, 0);
}

void ZethSequenceData::offerAssets(int transfer, int cache) {
  assets.transferAssets = transfer;
  assets.cacheAssets = cache;
  offer(&assets);
}

void ZethSequenceData::offerCacheLimits(int type, int overrideFlag, float value) {
  cacheLimits.limitType = type;
  cacheLimits.overrideFlag = overrideFlag;
  cacheLimits.limitValue = value;
  offer(&cacheLimits);
}

void ZethSequenceData::offerHosts(int waitFlags) {
  hosts.waitFlags = waitFlags;
  offer(&hosts);
}

void ZethFrameData::setDefaults() {
  frameNumber = 0;
}

}  // namespace ZUtils
