// FirewallPortRule: one port the install description opens, as the engine hands it
// to the firewall operations.
#pragma once

#include <cstdint>

struct FirewallPortRule {
  static constexpr uint8_t kTcp = 1;
  static constexpr uint8_t kUdp = 2;
  uint32_t port = 0;
  char name[512] = {};
  uint8_t protocols = 0;  // kTcp | kUdp
};
