// The message catalogue: one entry per number and name, and which messages only a
// session itself may queue.

#include "session/message_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace farmlink;

TEST(MessageCatalogue, NumbersAndNamesAreUnique) {
  int count = 0;
  const MessageInfo* catalogue = messageCatalogue(&count);
  // Adding or removing a message in the .def file means changing this number too.
  EXPECT_EQ(count, 29);
  std::set<int32_t> numbers;
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    // insert reports false in second when the value was already in the set, so a repeated number
    // fails here and is printed.
    EXPECT_TRUE(numbers.insert(catalogue[i].number).second) << catalogue[i].number;
    EXPECT_TRUE(names.insert(catalogue[i].name).second) << catalogue[i].name;
    // Compares addresses: the lookup has to return the table's own entry, not an earlier one with
    // the same number.
    EXPECT_EQ(findMessage(catalogue[i].number), &catalogue[i]);
  }
  // The literal pins the number itself; a named constant would follow a change in the .def file
  // unnoticed.
  EXPECT_STREQ(messageName(4096), "TM_START_RENDER");
  EXPECT_STREQ(messageName(TM_ASSETS_CACHE_LIMITS), "TM_ASSETS_CACHE_LIMITS");
  EXPECT_STREQ(messageName(4100), "unknown");
  EXPECT_EQ(findMessage(4100), nullptr);
}

TEST(MessageCatalogue, OnlyTheSessionItselfQueuesStopScenesAssetsAndStreamReports) {
  struct Case {
    int32_t number;
    bool internal;
  };
  // -1 and INT32_MIN stand for the types at or below 0, 4100 for a number without an entry.
  const Case cases[] = {
      {TM_STOP, true},        {TM_PROCESS_STREAM, true},  {TM_STREAM_ERROR, true}, {-1, true},
      {INT32_MIN, true},      {TM_RECEIVE_SCENE, true},   {TM_START_ASSET, true},  {TM_START_RENDER, false},
      {TM_END_RENDER, false}, {TM_GET_ASSET_HASH, false}, {TM_DATA_FAILED, false}, {4100, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isInternalOnly(c.number), c.internal) << c.number;
  EXPECT_EQ(findMessage(TM_PING)->delivery, Delivery::AtOnce);
  EXPECT_EQ(findMessage(TM_SERVER_STARTED)->delivery, Delivery::Broadcast);
  EXPECT_EQ(findMessage(TM_DATA_PENDING)->delivery, Delivery::Reply);
}

}  // namespace
