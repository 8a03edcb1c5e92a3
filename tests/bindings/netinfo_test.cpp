/*
 * Checks that BuildNetInfo fills a VX_Array with IPv4 addresses, each stored as both key and
 * value, returning 1, and that a null list gives 0.
 */
#include "bindings/netinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "base/vx_array.h"

namespace {

TEST(NetInfo, ListsUpIPv4AddressesAsKeyAndValue) {
  CNetInfo info;
  VX_Array list;
  // A record added beforehand must be gone afterwards, so the build empties the list first.
  list.AddValueS("stale", "x");
  ASSERT_EQ(info.BuildNetInfo(&list), 1);
  EXPECT_EQ(list.KeyExists("stale"), 0);
  // Loopback is up on every machine the tests run on.
  EXPECT_STREQ(list.GetS("127.0.0.1"), "127.0.0.1");
  for (int i = 0; i < list.GetRecordCount(); ++i) {
    struct in_addr parsed;
    EXPECT_EQ(inet_pton(AF_INET, list.GetKeyByIndex(i), &parsed), 1) << list.GetKeyByIndex(i);
    EXPECT_STREQ(list.GetByIndexS(i), list.GetKeyByIndex(i));
  }
  EXPECT_EQ(info.BuildNetInfo(nullptr), 0);
}

}  // namespace
