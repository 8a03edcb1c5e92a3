#include "engines/stores/localdomain.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/logsimple.h"
#include "base/operatornotice.h"
#include "base/utility.h"
#include "engines/stores/address_list.h"
#include "engines/stores/domain_name.h"

namespace {

constexpr const char* kStoreFile = "db/domain_local.db";
constexpr const char* kTemplateFile = "db/local_domain_add_config.vxtemplate";

std::string_view View(const String& text) {
  return std::string_view(text.GetData() ? text.GetData() : "", static_cast<size_t>(text.GetLength()));
}

// The value of the first entry of table found for text, exact key first,
// then every key as a pattern searched in text; -1 when none. One read hold
// of the table, so a save cannot renumber between the find and the fetch.
int ListValue(CDB_RAM& table, const char* text) {
  const CDB_RAM::ReadHold hold(table);
  const int number = table.Find(text, 1);
  const CDB_RAM::RECORD* record = number >= 0 ? table.GetByIndexPtr(number) : nullptr;
  int value = -1;
  if (record != nullptr && !record->isdelete) {
    const char first = record->value != nullptr ? record->value[0] : '\0';
    value = first >= '0' && first <= '9' ? first - '0' : 0;
  }
  return value;
}

}  // namespace

CLocalDomain::CLocalDomain() : CDB_RAM(SpreadSlots()), CSharedSession(SpreadSlots()) {
  RequireLoadBeforeSave();
  Open(kStoreFile);
}

CLocalDomain::~CLocalDomain() {
  CSessionWriteGuard hold(*this);
  m_indice_dom.clear();
}

void CLocalDomain::Note(const char* function, const char* format, const char* name) {
  String message;
  message.Format(format, name);
  GetLog()->LogS(1, message.GetData(), "localdomain", function, "SYS", 0);
}

// ------------------------------------------------------------------ index

CLocalDomain::DomainRef CLocalDomain::BuildDomain(const char* name, const DomainTemplate& templ) {
  auto conf = std::make_shared<CDomainConf>();
  conf->Load(name, templ, GetLog());
  conf->SetDomainName(name);
  return conf;
}

CLocalDomain::DomainRef CLocalDomain::LiveDomainLocked(const char* name) {
  const int number = Find(name, 0);
  if (number < 0) return nullptr;
  if (number < static_cast<int>(m_indice_dom.size()) && m_indice_dom[number].name == name)
    return m_indice_dom[number].conf;
  // The store was renumbered behind the index (a script saved it): the
  // newest entry of that name is the live one.
  for (auto it = m_indice_dom.rbegin(); it != m_indice_dom.rend(); ++it)
    if (it->name == name) return it->conf;
  return nullptr;
}

void CLocalDomain::ReindexLocked(const Built& built) {
  std::vector<IndexEntry> old;
  old.swap(m_indice_dom);
  auto previous = [&](const std::string& name) -> DomainRef {
    for (auto it = old.rbegin(); it != old.rend(); ++it)
      if (it->name == name) return it->conf;
    return nullptr;
  };
  BiginTranstion();
  const int count = GetRecordCount();
  m_indice_dom.reserve(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    const RECORD* record = GetByIndexPtr(n);
    IndexEntry entry;
    if (record != nullptr) entry.name = record->key.GetData() ? record->key.GetData() : "";
    if (record != nullptr && IsValidDomainName(entry.name.c_str())) {
      const auto made = built.find(entry.name);
      entry.conf = made != built.end() ? made->second : previous(entry.name);
      if (entry.conf == nullptr && m_loader_template != nullptr && !record->isdelete)
        entry.conf = BuildDomain(entry.name.c_str(), *m_loader_template);
    }
    m_indice_dom.push_back(std::move(entry));
  }
  EndTransation();
}

// ------------------------------------------------------------------ list

bool CLocalDomain::SuperLoad() {
  auto templ = std::make_shared<DomainTemplate>();
  String path;
  MakeAppPath(path, kTemplateFile);
  if (!templ->Read(path.GetData(), GetLog())) {
    // Level 0: without it no domain is local, whatever the store holds.
    String message;
    message.Format("Domain template %s cannot be read: local domains not loaded", path.GetData());
    GetLog()->LogS(0, message.GetData(), "localdomain", "SuperLoad", "SYS", 0);
    return false;
  }
  std::vector<std::string> names;
  {
    CSessionWriteGuard hold(*this);
    m_loader_template = templ;
    Reset();
    Load();
    BiginTranstion();
    for (int n = 0; n < GetRecordCount(); ++n) {
      const RECORD* record = GetByIndexPtr(n);
      if (record != nullptr && record->key.GetData() != nullptr) names.emplace_back(record->key.GetData());
    }
    EndTransation();
  }
  // Every configuration is read afresh outside the list lock; meanwhile the
  // lookups still answer from the previous ones.
  Built built;
  for (const std::string& name : names) {
    if (IsValidDomainName(name.c_str()))
      built[name] = BuildDomain(name.c_str(), *templ);
    else
      Note("SuperLoad", "local domain \"%s\" skipped: not a host name", name.c_str());
  }
  CSessionWriteGuard hold(*this);
  ReindexLocked(built);
  return true;
}

bool CLocalDomain::SuperSave() {
  CSessionWriteGuard hold(*this);
  const bool saved = Save();
  if (!saved) {
    String message;
    message.Format("Local domain list %s could not be saved", kStoreFile);
    GetLog()->LogS(0, message.GetData(), "localdomain", "SuperSave", "SYS", 0);
    OperatorNotice("%s", message.GetData());
  }
  ReindexLocked({});
  return saved;
}

int CLocalDomain::InsertDomain(const char* domain) {
  const String name = NormalisedDomainName(domain);
  if (!IsValidDomainName(name.GetData())) return -1;
  std::shared_ptr<const DomainTemplate> templ;
  {
    CSessionReadGuard hold(*this);
    if (m_loader_template == nullptr || Find(name.GetData(), 0) >= 0) return -1;
    templ = m_loader_template;
  }
  // A domain whose files could never be written is refused now, not lost at
  // the next restart.
  if (!CDomainConf::FileNamesFit(name.GetData(), *templ)) {
    Note("InsertDomain", "local domain %s refused: the name of one of its files would pass 255 bytes", name.GetData());
    return -1;
  }
  // Built before the list lock is taken again, as every configuration is.
  DomainRef conf = BuildDomain(name.GetData(), *templ);
  const int32_t proprieta = std::atoi(conf->GetVar("proprieta").GetData());
  CSessionWriteGuard hold(*this);
  if (Insert(name.GetData(), &proprieta, sizeof proprieta, 0) != 1) return -1;
  const int number = Find(name.GetData(), 0);
  m_indice_dom.push_back(IndexEntry{name.GetData(), std::move(conf)});
  if (number != static_cast<int>(m_indice_dom.size()) - 1) ReindexLocked({});
  return number;
}

CLocalDomain::DomainRef CLocalDomain::GetDomain(const char* domain) {
  const String name = NormalisedDomainName(domain);
  CSessionReadGuard hold(*this);
  return LiveDomainLocked(name.GetData());
}

int CLocalDomain::DeleteDomain(const char* domain) {
  const String name = NormalisedDomainName(domain);
  DomainRef conf;
  {
    CSessionWriteGuard hold(*this);
    if (m_loader_template == nullptr) return 0;
    conf = LiveDomainLocked(name.GetData());
    if (conf == nullptr) return 0;
    // The record's value, to put it back should the save fail.
    BiginTranstion();
    const RECORD* record = GetByIndexPtr(Find(name.GetData(), 0));
    String value;
    const int value_length = record != nullptr ? record->len_value : 0;
    if (record != nullptr) value.SetBuffer(record->value, value_length);
    EndTransation();
    if (Delete(name.GetData()) != 1) return 0;
    const bool saved = Save();
    if (!saved) {
      Note("DeleteDomain", "local domain %s not deleted: the list could not be saved", name.GetData());
      Insert(name.GetData(), value.GetData(), value_length, 0);
    }
    ReindexLocked({});
    if (!saved) return 0;
  }
  // The files go only once the saved list no longer names the domain, and
  // not when it was inserted again meanwhile (its new configuration reads
  // them). Domain lock first, list lock inside: nobody holding the list lock
  // ever waits for a domain lock.
  CSessionWriteGuard domain_lock(*conf);
  CSessionWriteGuard hold(*this);
  if (LiveDomainLocked(name.GetData()) == nullptr) conf->DeleteFile();
  return 1;
}

bool CLocalDomain::SaveDomain(const char* domain) {
  if (domain == nullptr) return false;
  DomainRef conf;
  {
    CSessionReadGuard hold(*this);
    conf = LiveDomainLocked(domain);
  }
  return conf != nullptr && conf->Save();
}

Vector<String> CLocalDomain::GetLocalDomainNames() {
  Vector<String> names;
  CSessionReadGuard hold(*this);
  ReadHold store_hold(*this);
  for (int n = 0; n < GetRecordCount(); ++n) {
    const RECORD* record = GetByIndexPtr(n);
    if (record != nullptr && !record->isdelete && IsValidDomainName(record->key.GetData()))
      names.append(String(record->key.GetData()));
  }
  return names;
}

// ------------------------------------------------------------------ lookups

int CLocalDomain::IsLocalDomain(const char* domain) {
  if (domain == nullptr || *domain == '\0') return -1;
  const DomainRef conf = GetDomain(domain);
  if (conf == nullptr) return -1;
  // A delete may empty the configuration between the look-up and this read:
  // the domain is then gone, not local with a "proprieta" of 0.
  CSessionReadGuard domain_lock(*conf);
  return conf->IsDeleted() ? -1 : std::atoi(conf->GetVar("proprieta").GetData());
}

int CLocalDomain::IsLocalDomainByRCPTO(const char* email) {
  if (email == nullptr) return -1;
  String domain;
  if (!DomainPartOf(View(NormalisedAddress(email, false)), domain)) return -1;
  return IsLocalDomain(domain.GetData());
}

std::vector<CLocalDomain::Recipient> CLocalDomain::LocalRecipients(const char* list, bool skip_repeats) {
  std::vector<Recipient> recipients;
  String previous;
  bool has_previous = false;
  CSessionReadGuard hold(*this);
  ForEachListedAddress(list, [&](std::string_view field) {
    Recipient recipient;
    recipient.address = NormalisedAddress(field, true);
    String domain;
    if (!DomainPartOf(View(recipient.address), domain)) return true;
    if (skip_repeats && has_previous && domain == previous) return true;
    previous = domain;
    has_previous = true;
    recipient.conf = LiveDomainLocked(domain.GetData());
    if (recipient.conf != nullptr) recipients.push_back(std::move(recipient));
    return true;
  });
  return recipients;
}

// A percentage of 0, not a number, or at or beyond +-99 is passed over in
// favour of the next recipient.
float CLocalDomain::RecalcolateScoreByUser(float tot_score, float score_for_spam, const char* rcpto) {
  if (rcpto == nullptr || *rcpto == '\0') return tot_score;
  for (const Recipient& recipient : LocalRecipients(rcpto, false)) {
    const float percent = static_cast<float>(std::atof(recipient.conf->GetVar("perc_user_aggre").GetData()));
    if (percent == 0.0f || !(percent > -99.0f && percent < 99.0f)) continue;
    const float share = score_for_spam / 100.0f;
    const float change = share * percent;
    return tot_score + change;
  }
  return tot_score;
}

int CLocalDomain::IsWhiteBlackList(const char* emails, const char* mailfrom) {
  if (emails == nullptr || mailfrom == nullptr || *mailfrom == '\0') return -1;
  String sender(mailfrom);
  sender.MakeLower();
  String sender_domain;
  const bool has_domain = DomainPartOf(View(sender), sender_domain);
  for (const Recipient& recipient : LocalRecipients(emails, true)) {
    CSessionReadGuard domain_lock(*recipient.conf);
    CDB_RAM* wbip = recipient.conf->GetDBRAM("wbip");
    if (wbip == nullptr) continue;
    int value = ListValue(*wbip, sender.GetData());
    if (value < 0 && has_domain) value = ListValue(*wbip, sender_domain.GetData());
    if (value >= 0) return value;
  }
  return -1;
}

int CLocalDomain::IsSpamLover(const char* mailto) {
  if (mailto == nullptr || *mailto == '\0') return 0;
  for (const Recipient& recipient : LocalRecipients(mailto, false)) {
    CSessionReadGuard domain_lock(*recipient.conf);
    CDB_RAM* lover = recipient.conf->GetDBRAM("lover");
    // Find skips records marked deleted.
    if (lover != nullptr && lover->Find(recipient.address.GetData(), 0) >= 0) return 1;
  }
  return 0;
}
