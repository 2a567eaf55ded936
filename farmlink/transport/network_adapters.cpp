/*
 * Builds the adapter list from getifaddrs, which gives an interface one entry per address. Entries
 * with the same name are merged into one adapter, which collects its MAC, index and IPv4 address
 * from them.
 */
#include "transport/network_adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cstring>

namespace farmlink {

namespace {

// The pointer leads into the table, so use it before the next append. Names are compared and
// copied up to 127 characters, which keeps the caption terminated.
NetworkAdapter* adapterNamed(ZE::Table<NetworkAdapter, 100>& adapters, const char* name) {
  for (NetworkAdapter& adapter : adapters)
    if (std::strncmp(adapter.caption, name, sizeof adapter.caption - 1) == 0) return &adapter;
  NetworkAdapter& added = adapters.append(NetworkAdapter{});
  std::strncpy(added.caption, name, sizeof added.caption - 1);
  added.index = ::if_nametoindex(name);
  return &added;
}

}  // namespace

bool queryNetworkAdapters(NetworkAdapterList& list) {
  list.adapters_.setCount(0);
  // Set before the query, so after a failure findAdapterByIp searches the empty list and does not
  // ask again.
  list.built_ = true;
  struct ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  for (struct ifaddrs* entry = all; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    NetworkAdapter* adapter = adapterNamed(list.adapters_, entry->ifa_name);
    if (!entry->ifa_addr) continue;
    if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      if (link->sll_halen >= 6) std::memcpy(adapter->mac, link->sll_addr, 6);
      if (link->sll_ifindex > 0) adapter->index = uint32_t(link->sll_ifindex);
    } else if (entry->ifa_addr->sa_family == AF_INET && adapter->address == 0) {
      adapter->address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
  }
  ::freeifaddrs(all);
  return true;
}

int findAdapterByIp(NetworkAdapterList& list, uint32_t packedAddress) {
  if (!list.built_) queryNetworkAdapters(list);
  for (int i = 0; i < list.count(); ++i)
    if (list[i].address == packedAddress) return i;
  return -1;
}

}  // namespace farmlink
