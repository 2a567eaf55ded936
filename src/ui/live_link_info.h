// The live-link server's state as the application's idle tick sees it and announces it
// to the window (TesmorApp::liveLinkToggled).
#pragma once

#include <QMetaType>

struct LiveLinkInfo {
  // 0 no server, 1 listening, 2 a client connected.
  int state = 0;
  int port = 0;
  // A client was connected before this change.
  bool wasConnected = false;
};

Q_DECLARE_METATYPE(LiveLinkInfo)
