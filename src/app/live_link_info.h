// The live link's state as the idle tick sees it, carried by TesmorApp::liveLinkToggled.
#pragma once

#include <QMetaType>

#include <cstdint>

struct LiveLinkInfo {
  // 0 not running, 1 listening, 2 a client connected.
  int32_t state = 0;
  int32_t port = 0;
  // The state before was 2.
  bool wasConnected = false;
};

Q_DECLARE_METATYPE(LiveLinkInfo)
