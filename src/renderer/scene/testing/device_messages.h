#pragma once
// Collects the software device's own messages (barrier and view checks under SWD_DEBUG)
// while it lives.

#include <swd/swd.h>

#include <mutex>
#include <string>
#include <vector>

namespace zedx::testing {

class DeviceMessages {
 public:
  DeviceMessages() { swdSetLogSink(&DeviceMessages::sink); }
  ~DeviceMessages() { swdSetLogSink(nullptr); }
  DeviceMessages(const DeviceMessages&) = delete;
  DeviceMessages& operator=(const DeviceMessages&) = delete;

  // Messages of the debug checks ("debug: ...").
  static std::vector<std::string> checks() {
    std::lock_guard lock(mutex());
    std::vector<std::string> out;
    for (const std::string& m : lines())
      if (m.find("debug:") != std::string::npos) out.push_back(m);
    return out;
  }

 private:
  static void sink(const char* message) {
    std::lock_guard lock(mutex());
    lines().push_back(message);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

}  // namespace zedx::testing
