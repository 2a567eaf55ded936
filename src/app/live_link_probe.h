// How the idle tick reads the live link: under its lock, whether the server runs, its
// port and what the connection has delivered. The core's scene answers it; tests use a
// scripted one.
#pragma once

#include <cstdint>

namespace zedx {
class TesmorCore;
}

struct LiveLinkReading {
  bool serverRunning = false;
  uint32_t port = 0;
  bool clientConnected = false;
  bool sceneDelivered = false;
  // Scenes received over the link and scenes loaded from it.
  int32_t received = 0;
  int32_t loaded = 0;
};

class LiveLinkProbe {
 public:
  virtual ~LiveLinkProbe() = default;
  // False when the live-link threads hold the lock: the tick then leaves the link alone.
  virtual bool tryLock() = 0;
  virtual LiveLinkReading read() = 0;
  virtual void unlock() = 0;
};

// The live link of the core's scene (nothing running when the scene has no host link).
class CoreLiveLinkProbe : public LiveLinkProbe {
 public:
  explicit CoreLiveLinkProbe(zedx::TesmorCore& core) : core_(core) {}
  bool tryLock() override;
  LiveLinkReading read() override;
  void unlock() override;

 private:
  zedx::TesmorCore& core_;
  bool locked_ = false;
};
