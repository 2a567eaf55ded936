/*
 * Runs against the machine's real interfaces, so it checks rules that hold for whatever adapters
 * are present.
 */
#include "transport/network_adapters.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <cstring>

using namespace farmlink;

namespace {

TEST(NetworkAdapters, LoopbackIsLeftOutAndLookupsFindByAddress) {
  NetworkAdapterList list;
  // The lookup itself builds the list, as the next line confirms; 0x7F000001 is 127.0.0.1.
  EXPECT_EQ(findAdapterByIp(list, 0x7F000001u), -1);
  EXPECT_TRUE(list.built());
  for (int i = 0; i < list.count(); ++i) {
    EXPECT_STRNE(list[i].caption, "lo");
    EXPECT_EQ(list[i].index, if_nametoindex(list[i].caption));
    if (list[i].address) {
      EXPECT_EQ(findAdapterByIp(list, list[i].address), i);
    }
  }
  EXPECT_TRUE(queryNetworkAdapters(list));
}

}  // namespace
