/*
 * Walks the getifaddrs list once and keeps interfaces that are up and carry an IPv4 address,
 * storing each in text form in the array.
 */
#include "bindings/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/vx_array.h"

int CNetInfo::BuildNetInfo(VX_Array* tarray) {
  if (tarray == nullptr) return 0;
  tarray->Reset();
  struct ifaddrs* list = nullptr;
  // A failed read returns 0 with the array already emptied.
  if (getifaddrs(&list) != 0) return 0;
  for (const struct ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || (item->ifa_flags & IFF_UP) == 0 || item->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    // 64 bytes is more than the 16 that the longest dotted IPv4 text needs.
    char text[64];
    const auto* address = reinterpret_cast<const struct sockaddr_in*>(item->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
      tarray->AddValueS(text, text);
    }
  }
  // The texts were written to the local buffer, not into the list, so freeing it here loses
  // nothing.
  freeifaddrs(list);
  return 1;
}
