// The input is a request's header lines ("Name: value"), an empty line and its body.
// The headers go through the peer check, the body through the command check. A
// request with an Origin header is never allowed; a body is answered 200, 400 or 404,
// and 200 only for an existing regular file of a kind that is opened.
#include <httplib.h>

#include <QFileInfo>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/command_request_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n\n");
  const std::string head = split == std::string::npos ? std::string() : input.substr(0, split);
  const std::string body = split == std::string::npos ? input : input.substr(split + 2);

  httplib::Headers headers;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      headers.emplace(line.substr(0, colon), line.substr(value));
    }
    start = end + 1;
  }
  const bool allowed = commandPeerAllowed(headers, kDefaultCommandPort);
  if (allowed && headers.count("origin") != 0) std::abort();

  const CommandVerdict verdict = checkOpenFileCommand(body);
  if (verdict.status != 200 && verdict.status != 400 && verdict.status != 404) std::abort();
  if (verdict.status == 200 && (verdict.filePath.isEmpty() || !QFileInfo(verdict.filePath).isFile() ||
                                !isOpenableCommandFile(verdict.filePath)))
    std::abort();
  if (verdict.status != 200 && !verdict.filePath.isEmpty()) std::abort();
  return 0;
}
