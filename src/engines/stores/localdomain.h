// The list of local domains (the domains the gateway receives mail for) with
// the configuration of each, and the per-recipient lookups of the antispam
// scripts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/db_ram.h"
#include "base/shared_session.h"
#include "base/str.h"
#include "base/vector.h"
#include "engines/stores/domain_template.h"
#include "engines/stores/domainconf.h"

// The CDB_RAM base is the domain store "db/domain_local.db": one record per
// domain, key the normalised name, value its "proprieta" as inserted (4
// bytes, host order). The CSharedSession base is the domain-list lock, which
// guards the index: entry n belongs to the store's record n. Lookups hold it
// (and the store) only for reading, so they run side by side on every core;
// every change of the list holds it for writing.
//
// Configurations are shared: whoever obtains one (a script through
// GetDomain) keeps it alive after a reload, a save or a delete has taken it
// out of the index. Nobody waits for a domain lock while holding the list
// lock: lookups take their configurations under it and lock each domain
// after releasing it, so a script holding a domain lock can still call them.
//
// The store refuses every save until SuperLoad has read it (a missing
// template leaves it unread), so the list on disk is never replaced by only
// the domains inserted since. Notes go to the store's log (GetLog).
class CLocalDomain : public CDB_RAM, public CSharedSession {
public:
  using DomainRef = std::shared_ptr<CDomainConf>;

  CLocalDomain();
  ~CLocalDomain();

  // Reads the template, then the store, then every domain's files. Without
  // a readable template nothing is loaded or changed; false then.
  bool SuperLoad();
  // Saves the list and renumbers the index, keeping the configurations.
  // False when the list could not be saved (logged).
  bool SuperSave();

  // The index of the new domain, or -1 (name not a host name, already
  // present, template not loaded, refused by the store).
  int InsertDomain(const char* domain);
  // The configuration of a live local domain, or null.
  DomainRef GetDomain(const char* domain);
  // 1 when the domain was taken out of the saved list and its files
  // deleted, else 0 (a failed save keeps the domain and its files).
  int DeleteDomain(const char* domain);
  // Saves the configuration of the domain named exactly so; false when there
  // is none or the save failed.
  bool SaveDomain(const char* domain);

  // The domain's "proprieta" (read with atoi), or -1 when not local.
  int IsLocalDomain(const char* domain);
  int IsLocalDomainByRCPTO(const char* email);

  // The lookups over a list of recipients separated by single blanks.
  float RecalcolateScoreByUser(float tot_score, float score_for_spam, const char* rcpto);
  int IsWhiteBlackList(const char* emails, const char* mailfrom);
  int IsSpamLover(const char* mailto);

  // A copy of the names of the live domains, taken under the list lock (for
  // the HELO store, which must not hold the lock across its DNS waits).
  Vector<String> GetLocalDomainNames();

private:
  struct IndexEntry {
    std::string name;
    DomainRef conf;  // null for a stored name that is not a host name
  };
  struct Recipient {
    String address;  // lower-cased and trimmed
    DomainRef conf;
  };

  using Built = std::map<std::string, DomainRef>;

  // A new configuration read from its files. Called without the list lock:
  // its own lock is then never taken while the list lock is held.
  DomainRef BuildDomain(const char* name, const DomainTemplate& templ);
  // The helpers below expect the list lock to be held (LiveDomainLocked: for
  // reading at least; ReindexLocked: for writing).
  DomainRef LiveDomainLocked(const char* name);
  // Entry n for record n: the configuration of that name from built, else
  // the one the index held, else (a record added through the store object)
  // a new one.
  void ReindexLocked(const Built& built);

  // The recipients of local domains, in list order. With skip_repeats a
  // recipient whose domain is that of the previous recipient with a domain
  // part is passed over.
  std::vector<Recipient> LocalRecipients(const char* list, bool skip_repeats);
  void Note(const char* function, const char* format, const char* name);

  std::shared_ptr<const DomainTemplate> m_loader_template;
  std::vector<IndexEntry> m_indice_dom;
};
