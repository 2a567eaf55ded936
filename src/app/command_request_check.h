// What a request to the local command endpoint must pass before it may open a file:
// who may ask (a program on this machine, not a web page in the user's browser) and
// what the body must say. No socket is involved, so the checks are tested and fuzzed
// on their own.
#pragma once

#include <httplib.h>

#include <QString>

#include <cstddef>
#include <string>

inline constexpr int kDefaultCommandPort = 20702;
inline constexpr size_t kCommandBodyMaxBytes = 64 * 1024;

// PROSKET_COMMAND_PORT when it holds a port number (1 to 65535), else 20702.
int commandServerPort();

// False for a request a browser sent on a web page's behalf: one with an Origin
// header, or with a Host other than 127.0.0.1 or localhost with our port (DNS
// rebinding). A request without Host (HTTP/1.0) is allowed.
bool commandPeerAllowed(const httplib::Headers& headers, int port);

// Whether onFileOpen opens a file of this name: a scene, mesh, Alembic or settings
// document, by its suffix in any case.
bool isOpenableCommandFile(const QString& path);

struct CommandVerdict {
  int status = 400;
  QString filePath;  // the file to open, with status 200
};

// The answer to a POST of "/command" with this body (read up to its first NUL): 400
// for anything but {"command": "openFile", "path": "<text>"}, 404 when the path does
// not resolve to an existing regular file of a kind that is opened, else 200.
CommandVerdict checkOpenFileCommand(const std::string& body);
