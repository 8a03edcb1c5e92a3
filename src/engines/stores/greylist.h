// CGreyList: the greylisting triplets (client, sender, recipient). A triplet
// is refused until it has waited out the embargo since it was first seen;
// retries during the embargo are counted, and a triplet let through can be
// marked as passed. Records are keyed by the MD5 digest of the triplet.
//
// Each triplet is read and changed by key in one hold of the store's lock,
// so a purge that renumbers the store never lets another triplet decide and
// no retry is lost.
#pragma once

#include <atomic>

#include "base/db_ram.h"
#include "base/str.h"

class CStatitiche_Brevant;
class VX_Array;

class CGreyList : public CDB_RAM {
public:
  // Separators inside one triplet and between triplets.
  static constexpr char kFieldSep = '\x02';
  static constexpr char kTripletSep = '\x03';

  // Opens "db/greylists.db" under the application directory and loads it.
  CGreyList();

  void SetTimeOfImbargo(int value, int smhdMy);
  // Builds the triplets of a message (one per blank-separated recipient)
  // into res; returns its text.
  const char* PrepareTriples(String& res, const char* rcpt, const char* ip, const char* mailfrom, const char* helo,
                             const char* reversip);
  bool IsExists(const char* triples);
  // Adds the triplets not yet known; 0 for a null list, else 1.
  int AddGreyList(const char* triples, CStatitiche_Brevant* stats);
  // 1 when a triplet of the list has waited out the embargo; the ones met
  // before it that are still waiting have their retry count raised.
  int ByPassGreyList(const char* triples, CStatitiche_Brevant* stats);
  // The retry count of the last triplet of the list found.
  int GetForzeMoltiplicatore(const char* triples);
  // Count 0 and the passed flag for every triplet of the list found.
  void AzzeraMoltiplicatore(const char* triples);
  // One page of records, optionally filtered by a pattern on one column
  // (0 key, 1 client, 2 sender, 3 recipient, 4 count); 0 for a null array.
  int ViewGreyListDB(VX_Array* arr, int allavota, int start, const char* search, int col);

  std::atomic<int> mg_value;
  std::atomic<int> mg_smhdMy;
};
