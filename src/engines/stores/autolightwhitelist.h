// The automatic white list: pairs of correspondents learnt from the mail that
// local users send, so that replies from those correspondents can be trusted.
#pragma once

#include "base/db_ram.h"
#include "base/str.h"

class VX_Array;

// Store "db/AL_whitelist.db". Key: MD5 hex of the lower-cased recipient
// followed by the sender; value: sender, 0x02, recipient. A pair ages out
// with the store's validity period, counted from its first recording.
class CAutoLightWhiteList : public CDB_RAM {
public:
  CAutoLightWhiteList();

  // Records each pair (recipient of the blank-separated list to, cleaned
  // sender from). 0 when from is empty or to is null or empty, else 1.
  int AddALWL(const char* from, const char* to);
  // 1 when mail from to to from was recorded, else 0.
  int IsALWL(const char* from, const char* to);
  // One page of records into arr (see the .cpp); 0 for a null array.
  int ViewALWLDB(VX_Array* arr, int allavota, int start, const char* search, int col);

  // The sender without its BATV tag ("prvs=tag=" before the local part).
  static String CleanSender(const char* from);

  // Longest address a pair may hold, in bytes.
  static constexpr int kMaxAddress = 256;
};
