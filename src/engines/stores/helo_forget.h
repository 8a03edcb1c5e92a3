// CHeloForget: the greetings (HELO/EHLO) a client may not give because they
// name this server: its own name, its public address in the usual written
// forms, "friends", "localhost", and the MX hosts of the local domains that
// point at this server. Keys are stored lower-cased; lookups lower-case the
// greeting.
//
// A rebuild asks the DNS first, then replaces the whole table in one hold of
// the store lock, so lookups see either the old table or the new one, never
// an empty or partial one.
#pragma once

#include <atomic>

#include "base/db_ram.h"
#include "base/str.h"
#include "base/vector.h"

class CDns;

class CHeloForget : public CDB_RAM {
public:
  static constexpr const char* kStoreFile = "db/helo_forget.db";

  CHeloForget();  // opens and loads the store

  // Rebuilds the table for own address myip and own name myname from the
  // MX hosts of local_domains (a copy: no lock of the caller is held across
  // the DNS waits). 1 when rebuilt; 0 when myip is empty or another rebuild
  // is running (the table is then left as it is).
  int WhoIsI(const char* myip, const char* myname, CDns* dns, Vector<String> local_domains);

  // True when the lower-cased greeting is in the table; false for null.
  bool IsForgetHelo(const char* helo);

  // True while a rebuild runs.
  std::atomic<bool> IsRefresh{false};

private:
  struct Entry {
    String key;
    String value;
  };
  // The first MX host of domain whose first address is myip, lower-cased;
  // "" when none is.
  static String OwnExchange(CDns* dns, const char* domain, const char* myip);
  void Replace(const Vector<Entry>& entries);
};
