/*
 * Picks the endpoint's port and judges a request in two independent parts, its headers and its
 * body. The body check reads the JSON first and looks at the file system last, so malformed
 * requests never reach the disk. No state is kept between calls, and the file itself is not opened
 * here.
 */
#include "app/command_request_check.h"

#include <QByteArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

int commandServerPort() {
  const char* text = std::getenv("PROSKET_COMMAND_PORT");
  if (!text || !*text) return kDefaultCommandPort;
  int port = 0;
  const char* end = text + std::strlen(text);
  auto [last, error] = std::from_chars(text, end, port);
  // The comparison with end refuses trailing text such as "20702x"; a number too large for int
  // arrives as an error.
  if (error != std::errc() || last != end || port < 1 || port > 65535) return kDefaultCommandPort;
  return port;
}

bool commandPeerAllowed(const httplib::Headers& headers, int port) {
  // httplib compares header names without regard to case, so "origin" counts too.
  if (headers.count("Origin") != 0) return false;
  const auto hosts = headers.equal_range("Host");
  int count = 0;
  for (auto it = hosts.first; it != hosts.second; ++it) {
    // Two Host headers are refused even if both would match.
    if (++count > 1) return false;
    const QString host = QString::fromStdString(it->second).trimmed().toLower();
    // The port must be spelled out: for 20702, "LOCALHOST:20702" passes and "localhost" alone does
    // not.
    const QString suffix = QStringLiteral(":%1").arg(port);
    if (host != QLatin1String("127.0.0.1") + suffix && host != QLatin1String("localhost") + suffix)
      return false;
  }
  return true;
}

bool isOpenableCommandFile(const QString& path) {
  static const std::array<QLatin1String, 5> kSuffixes = {QLatin1String("zescene"), QLatin1String("zemesh"),
                                                         QLatin1String("abc"), QLatin1String("prosket"),
                                                         QLatin1String("zedx")};
  // Just the text after the last dot counts: "room.v2.ABC" passes, "room.abc.txt" does not.
  const QString suffix = QFileInfo(path).suffix();
  for (const QLatin1String& known : kSuffixes)
    if (suffix.compare(known, Qt::CaseInsensitive) == 0) return true;
  return false;
}

CommandVerdict checkOpenFileCommand(const std::string& body) {
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray(body.c_str()));
  if (document.isNull() || document.isEmpty() || !document.isObject()) return {400, {}};
  const QJsonObject request = document.object();
  const QJsonValue command = request.value(QLatin1String("command"));
  // A missing key gives an undefined value, which isString turns away as well.
  if (!command.isString() || command.toString() != QLatin1String("openFile")) return {400, {}};
  const QJsonValue path = request.value(QLatin1String("path"));
  if (!path.isString()) return {400, {}};

  const QString name = path.toString();
  // A NUL would cut the name short on its way to the file system.
  if (name.isEmpty() || name.contains(QChar(0))) return {404, {}};
  const QFileInfo file(name);
  // isFile is false for a directory, so a folder named "x.abc" gets 404.
  if (!file.isFile() || !isOpenableCommandFile(name)) return {404, {}};
  return {200, file.filePath()};
}
