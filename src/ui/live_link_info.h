// The live-link server's state as the application announces it to the window.
#pragma once

struct LiveLinkInfo {
  // 0 no server, 1 listening, 2 a client connected.
  int state = 0;
  int port = 0;
  // A client was connected before this change.
  bool wasConnected = false;
};
