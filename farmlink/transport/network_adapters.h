#pragma once

// This machine's network adapters, which the render client consults when a
// server announces itself. Loopback interfaces are left out.

#include <cstdint>

#include "foundation/table.h"

namespace farmlink {

struct NetworkAdapter {
  char caption[128] = {};  // the interface name
  uint8_t mac[6] = {};
  uint32_t index = 0;
  uint32_t address = 0;  // the first IPv4 address, first octet in the top byte; 0 for none
};

class NetworkAdapterList {
 public:
  int count() const { return adapters_.count(); }
  const NetworkAdapter& operator[](int i) const { return adapters_[i]; }
  bool built() const { return built_; }

 private:
  friend bool queryNetworkAdapters(NetworkAdapterList& list);
  friend int findAdapterByIp(NetworkAdapterList& list, uint32_t packedAddress);
  ZE::Table<NetworkAdapter, 100> adapters_;
  bool built_ = false;
};

// Fills the list from the system's interface table; false (an empty list) when
// it cannot be read.
bool queryNetworkAdapters(NetworkAdapterList& list);
// The index in the list of the adapter with this address, or -1. Builds the list
// on first use.
int findAdapterByIp(NetworkAdapterList& list, uint32_t packedAddress);

}  // namespace farmlink
