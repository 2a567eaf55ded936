// FirewallPortRule: one port the install description opens, as the engine hands it
// to the firewall operations, and what stood in the firewall before an add.
#pragma once

#include <cstdint>

struct FirewallPortRule {
  static constexpr uint8_t kTcp = 1;
  static constexpr uint8_t kUdp = 2;
  uint32_t port = 0;
  char name[512] = {};
  uint8_t protocols = 0;  // kTcp | kUdp
};

// What stood in the firewall where an add goes: nothing, or an entry with its name
// and enabled state. An add reports it so that its undo puts that entry back
// instead of removing another product's.
struct FirewallPriorEntry {
  bool existed = false;
  bool enabled = false;
  char name[512] = {};
};

// The same for the rules of one port, TCP and UDP.
struct FirewallPriorPorts {
  FirewallPriorEntry tcp;
  FirewallPriorEntry udp;
};
