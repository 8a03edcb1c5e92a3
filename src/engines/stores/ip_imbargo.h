// The IP embargo: client addresses refused until an expiry time.
#pragma once

#include <cstdint>

#include "base/db_ram.h"

// Store "db/ip_imbargo.db". Key: the client address text; value: the expiry
// in Unix seconds as decimal text. A record counts until the sweep finds its
// expiry reached.
class CIP_Imbargo : public CDB_RAM {
public:
  CIP_Imbargo();

  // Adds an embargo until timeim for ip, an IPv4 or IPv6 literal; an address
  // already under embargo keeps its first expiry. 1 when added, else 0.
  int AddIP_Imbargo(const char* ip, int64_t timeim);
  // 1 while ip has a live record, whatever its expiry, else 0.
  int IsIpImbargo(const char* ip);
  // Deletes the records whose expiry has come (a value that is not a number
  // reads as 0) and saves the store when any went. False when that save
  // failed.
  bool SuperSanitary();
};
