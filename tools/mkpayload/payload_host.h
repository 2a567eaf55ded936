// Lets the payload reader, which opens files of the simulated Windows, read a
// payload file of the host: the file gets a Windows path in a root of its own.
#pragma once

#include <memory>
#include <string>

#include "win/root.h"

namespace mkpayload {

class HostPayload {
 public:
  // Empty windowsPath() when the file cannot be reached.
  explicit HostPayload(const std::string& hostPath);
  const std::string& windowsPath() const { return windowsPath_; }

 private:
  std::unique_ptr<win::ScopedRoot> root_;
  std::string windowsPath_;
};

// The offset of the first payload header in a host file (the three control
// values), or 0 when there is none.
long long findPayloadOffset(const std::string& hostPath);

}  // namespace mkpayload
