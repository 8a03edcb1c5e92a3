// The look-ups the antispam scripts make while they judge a session: the
// local domains and the small address stores, the range sets, today's
// statistics, the HELO store, the community client, SPF and the greylist.
#include "core/engine_natives.h"
#include "engines/dns/community.h"
#include "engines/spf/spf.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/greylist.h"
#include "engines/stores/helo_forget.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/ipnet.h"
#include "engines/stores/localdomain.h"
#include "engines/stores/spam_trap.h"

namespace {

// A missing range set counts as no match (0); otherwise the set's own range test gives the answer.
int InRangeSet(CIPNET* set, const char* ip) { return set != nullptr ? set->IsValidIPintheRange(ip) : 0; }

}  // namespace

// Without an embargo store every address reports 0, as if it were not held.
int VX_ENGINE_NATIVES::IsIpInferno(const char* ip) {
  CIP_Imbargo* embargo = Engines().ip_embargo;
  return embargo != nullptr ? embargo->IsIpImbargo(ip) : 0;
}

// Without an embargo store the address is not recorded at all; time_embargo goes to the store
// unchanged.
void VX_ENGINE_NATIVES::AddIpInferno(const char* ip, int time_embargo) {
  if (CIP_Imbargo* embargo = Engines().ip_embargo) embargo->AddIP_Imbargo(ip, time_embargo);
}

// A null sender or recipient, or a missing store, is ignored without any sign to the script.
void VX_ENGINE_NATIVES::AddALWL(const char* from, const char* to) {
  CAutoLightWhiteList* alwl = Engines().alwl;
  if (alwl != nullptr && from != nullptr && to != nullptr) alwl->AddALWL(from, to);
}

// The same guards as AddALWL apply here: any of them failing gives 0.
int VX_ENGINE_NATIVES::IsALWL(const char* from, const char* to) {
  CAutoLightWhiteList* alwl = Engines().alwl;
  return alwl != nullptr && from != nullptr && to != nullptr ? alwl->IsALWL(from, to) : 0;
}

// Fills arr from the store, passing the paging and search arguments through unchanged; it returns
// 0 when the store or the array is missing.
int VX_ENGINE_NATIVES::ViewALWLDB(VX_Array* arr, int allavota, int start, const char* search, int col) {
  CAutoLightWhiteList* alwl = Engines().alwl;
  return alwl != nullptr && arr != nullptr ? alwl->ViewALWLDB(arr, allavota, start, search, col) : 0;
}

// With no domain store this returns -1, not 0, while IsSpamLover and IsSpamTrap fall back to 0.
int VX_ENGINE_NATIVES::IsLocalDomainByRCPT_TO(const char* rcptto) {
  CLocalDomain* domains = Engines().domains;
  return domains != nullptr ? domains->IsLocalDomainByRCPTO(rcptto) : -1;
}

// This returns -1 when there is no domain store, like IsLocalDomainByRCPT_TO.
int VX_ENGINE_NATIVES::IsWhiteBlackList(const char* to, const char* from) {
  CLocalDomain* domains = Engines().domains;
  return domains != nullptr ? domains->IsWhiteBlackList(to, from) : -1;
}

int VX_ENGINE_NATIVES::IsSpamLover(const char* to) {
  CLocalDomain* domains = Engines().domains;
  return domains != nullptr ? domains->IsSpamLover(to) : 0;
}

// Without a domain store the score passes through unchanged (7.5 stays 7.5), and config_spam_score
// plays no part.
float VX_ENGINE_NATIVES::RecalculatingScoreByUser(float total_score, float config_spam_score, const char* rcptto) {
  CLocalDomain* domains = Engines().domains;
  return domains != nullptr ? domains->RecalcolateScoreByUser(total_score, config_spam_score, rcptto) : total_score;
}

int VX_ENGINE_NATIVES::IsSpamTrap(const char* rcptto) {
  CSpam_trap* traps = Engines().spam_trap;
  return traps != nullptr ? traps->IsSpamTrap(rcptto) : 0;
}

// The fallback is a static empty literal, so the result is never null.
const char* VX_ENGINE_NATIVES::GetSpamTrapResponse() {
  CSpam_trap* traps = Engines().spam_trap;
  return traps != nullptr ? traps->GetRisposta() : "";
}

// Each of these three checks a different range set through InRangeSet, so a missing set always
// answers 0.
int VX_ENGINE_NATIVES::IsIpWhiteList(const char* ip) { return InRangeSet(Engines().dnsbl_white_ips, ip); }

int VX_ENGINE_NATIVES::IsRelayIp(const char* ip) { return InRangeSet(Engines().relay_ips, ip); }

int VX_ENGINE_NATIVES::IsWhiteIpGreyList(const char* ip) { return InRangeSet(Engines().grey_white_ips, ip); }

// The value goes into the statistics' current-day record (m_day) only; without a statistics engine
// it is dropped.
void VX_ENGINE_NATIVES::StatisticValue(const char* name_key, int family, int ord, float value, int oper_enum) {
  if (CStatitiche_Brevant* stats = Engines().stats) stats->m_day.AddItem(name_key, family, ord, value, oper_enum);
}

// The store's answer is narrowed to exactly 1 or 0, and 0 when there is no store.
int VX_ENGINE_NATIVES::IsForgetHelo(const char* helo) {
  CHeloForget* store = Engines().helo;
  return store != nullptr && store->IsForgetHelo(helo) ? 1 : 0;
}

int VX_ENGINE_NATIVES::IsValidKeyVelkoCommunity() {
  CCommunityBrevant* community = Engines().community;
  return community != nullptr && community->IsvalidKey() ? 1 : 0;
}

// The fourth argument is always 0 from here, for both the announce and the query.
void VX_ENGINE_NATIVES::VelkoCommunityAnnunce(const char* ip, const char* reverse_dns, const char* mfrom) {
  if (CCommunityBrevant* community = Engines().community) community->CommunityAnnunce(ip, reverse_dns, mfrom, 0);
}

float VX_ENGINE_NATIVES::VelkoCommunityQuery(const char* ip, const char* reverse_dns, const char* mfrom) {
  CCommunityBrevant* community = Engines().community;
  return community != nullptr ? community->CommunityQuery(ip, reverse_dns, mfrom, 0) : 0;
}

// Without a community client the score maps to the fixed text "NEUTRAL".
const char* VX_ENGINE_NATIVES::VelkoCommunityGetEnumStringFormScore(float score) {
  CCommunityBrevant* community = Engines().community;
  return community != nullptr ? community->GetResFromScore(score) : "NEUTRAL";
}

// Any null input or a missing SPF engine gives CSPF_Algo::kNeutral without a query being made.
int VX_ENGINE_NATIVES::SPFQuery(const char* ip, const char* mailfrom, const char* helo) {
  CSPF* spf = Engines().spf;
  if (spf == nullptr || ip == nullptr || mailfrom == nullptr || helo == nullptr) return CSPF_Algo::kNeutral;
  return spf->GetSPFQuery(ip, mailfrom, helo);
}

const char* VX_ENGINE_NATIVES::PrepareTriplesGreyList(const char* to, const char* ip, const char* from,
                                                      const char* helo, const char* revers_dns) {
  CGreyList* grey = Engines().greylist;
  // Emptying m_res here keeps triples from an earlier call from lingering when there is no
  // greylist.
  if (grey == nullptr) {
    m_res.Empty();
    return "";
  }
  return grey->PrepareTriples(m_res, to, ip, from, helo, revers_dns);
}

int VX_ENGINE_NATIVES::PassGreyList(const char* triples) {
  // A single view supplies both the greylist and the statistics, so both come from the same
  // reading of the core; stats may be null and is passed as it is.
  const CEngineView engines = Engines();
  return engines.greylist != nullptr ? engines.greylist->ByPassGreyList(triples, engines.stats) : 0;
}

void VX_ENGINE_NATIVES::AddToGreyList(const char* triples) {
  const CEngineView engines = Engines();
  if (engines.greylist != nullptr) engines.greylist->AddGreyList(triples, engines.stats);
}

// The count is 0 when there is no greylist, and a reset does nothing in that case.
int VX_ENGINE_NATIVES::GetForgedCountGreyList(const char* triples) {
  CGreyList* grey = Engines().greylist;
  return grey != nullptr ? grey->GetForzeMoltiplicatore(triples) : 0;
}

void VX_ENGINE_NATIVES::ResetForgedCountGreyList(const char* triples) {
  if (CGreyList* grey = Engines().greylist) grey->AzzeraMoltiplicatore(triples);
}

// This checks the same guards as ViewALWLDB, with the greylist as the store.
int VX_ENGINE_NATIVES::ViewGreyListDB(VX_Array* arr, int allavota, int start, const char* search, int col) {
  CGreyList* grey = Engines().greylist;
  return grey != nullptr && arr != nullptr ? grey->ViewGreyListDB(arr, allavota, start, search, col) : 0;
}
