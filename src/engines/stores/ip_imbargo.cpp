/*
 * Keeps client addresses under embargo together with their expiry in Unix seconds. AddIP_Imbargo
 * and IsIpImbargo each work inside one transaction, and SuperSanitary sweeps out expired records
 * and then saves.
 */
#include "engines/stores/ip_imbargo.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "base/str.h"

namespace {

bool IsAddressLiteral(const char* ip) {
  // The buffer is sized for an IPv6 address, so both parses can share it.
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, ip, address) == 1 || inet_pton(AF_INET6, ip, address) == 1;
}

}  // namespace

CIP_Imbargo::CIP_Imbargo() {
  if (Open("db/ip_imbargo.db")) Load();
}

int CIP_Imbargo::AddIP_Imbargo(const char* ip, int64_t timeim) {
  if (ip == nullptr || !IsAddressLiteral(ip)) return 0;
  String expiry;
  expiry.Format("%" PRId64, timeim);
  BiginTranstion();
  // Find and Insert share one transaction, so of two concurrent adds for one address only one
  // inserts.
  const bool added = Find(ip, 0) < 0 && Insert(ip, expiry.GetData(), expiry.GetLength(), 1) == 1;
  EndTransation();
  return added ? 1 : 0;
}

int CIP_Imbargo::IsIpImbargo(const char* ip) {
  if (ip == nullptr) return 0;
  // Find skips records marked deleted, and the hold keeps a save from
  // renumbering between the two steps.
  BiginTranstion();
  const int number = Find(ip, 0);
  const RECORD* record = number >= 0 ? GetByIndexPtr(number) : nullptr;
  const bool live = record != nullptr && !record->isdelete;
  EndTransation();
  return live ? 1 : 0;
}

bool CIP_Imbargo::SuperSanitary() {
  const int64_t now = GetTimeUNIX(0, 0, 0);
  bool marked = false;
  BiginTranstion();
  const int count = GetRecordCount();
  for (int n = 0; n < count; ++n) {
    RECORD* record = GetByIndexPtr(n);
    if (record == nullptr || record->isdelete) continue;
    // A missing value reads as expiry 0, so the sweep deletes that record.
    const int64_t expiry = record->value != nullptr ? std::strtoll(record->value, nullptr, 10) : 0;
    if (now >= expiry) {
      Delete(record->key.GetData());
      marked = true;
    }
  }
  EndTransation();
  // Saves only when something was deleted; a sweep that deletes nothing returns true without
  // writing.
  return !marked || Save();
}
