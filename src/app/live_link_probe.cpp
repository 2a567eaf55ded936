/*
 * Reads the live link's state from the scene's host link for the idle tick. The calls go tryLock,
 * read, unlock; each looks the host pointer up anew, and locked_ carries from tryLock to unlock
 * whether a lock is held.
 */
#include "app/live_link_probe.h"

#include "renderer/core/tesmor_core.h"
#include "renderer/scene/import_services.h"

namespace {

zedx::PluginHostLink* hostOf(zedx::TesmorCore& core) { return core.scene().pluginHostLink; }

}  // namespace

bool CoreLiveLinkProbe::tryLock() {
  zedx::PluginHostLink* host = hostOf(core_);
  if (!host || !host->services || !host->distributedRenderer) {
    // With nothing to lock the call still succeeds, so the caller can go on to read(); locked_
    // stays false and unlock() then releases nothing.
    locked_ = false;
    return true;
  }
  locked_ = host->services->tryLockLiveLink(host->distributedRenderer);
  return locked_;
}

LiveLinkReading CoreLiveLinkProbe::read() {
  LiveLinkReading r;
  zedx::PluginHostLink* host = hostOf(core_);
  if (!host) return r;
  r.serverRunning = host->serverRunning;
  r.port = host->serverPort;
  if (host->services && host->distributedRenderer) {
    r.clientConnected = host->services->clientConnected(host->distributedRenderer);
    const zedx::LiveLinkStatus status = host->services->liveLinkStatus(host->distributedRenderer);
    r.sceneDelivered = status.sceneSent;
    r.received = status.activationCount;
    r.loaded = status.acknowledgedActivation;
  }
  return r;
}

void CoreLiveLinkProbe::unlock() {
  zedx::PluginHostLink* host = hostOf(core_);
  if (locked_ && host && host->services) host->services->unlockLiveLink(host->distributedRenderer);
  locked_ = false;
}
