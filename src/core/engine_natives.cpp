// The host functions every script class offers: formatting, output, the
// configuration's values, a domain's settings, the DNS and blocklist
// queries and the persistent objects.
#include "core/engine_natives.h"

#include <cstdio>

#include "base/logsimple.h"
#include "bindings/host_config.h"
#include "bindings/persistent_value.h"
#include "bindings/script_format.h"
#include "core/config.h"
#include "engines/dns/dns.h"
#include "engines/dns/dns_text_query.h"
#include "engines/dns/dnsbl_text_query.h"
#include "engines/stores/localdomain.h"
#include "script/interpreter.h"

VX_ENGINE_NATIVES::~VX_ENGINE_NATIVES() = default;

CDomainUses& VX_ENGINE_NATIVES::DomainUses() { return m_domain_uses; }

// Without a running interpreter or with a null format, the buffer is emptied and "" is returned,
// so m_buffer_format holds no stale text.
const char* VX_ENGINE_NATIVES::Format(ExtraArgs& args, const char* str) {
  Interpreter* caller = Caller();
  if (caller == nullptr || str == nullptr) {
    m_buffer_format.Empty();
    return "";
  }
  // The interpreter's log receives whatever ScriptFormat reports while it formats.
  return ScriptFormat(m_buffer_format, str, args, caller->m_log);
}

void VX_ENGINE_NATIVES::WriteLogTo(CLogSimple& log, int loglevel, const char* msg, const char* family,
                                   const char* default_family, int id_conn) {
  if (msg == nullptr) return;
  Interpreter* caller = Caller();
  // The source is the running script's name, or "" without an interpreter. The second text is
  // always "".
  log.LogS(loglevel, msg, caller != nullptr ? caller->m_name.GetData() : "", "",
           family != nullptr ? family : default_family, id_conn);
}

void VX_ENGINE_NATIVES::Print(const char* str) {
  if (Caller() == nullptr || str == nullptr) return;
  // fflush writes the text out at once, even when stdout is buffered.
  std::fputs(str, stdout);
  std::fflush(stdout);
}

const char* VX_ENGINE_NATIVES::GetConfig(const char* var, const char* key) {
  return HostGetConfig(Engines().config, m_res, var, key);
}

CDomainConf* VX_ENGINE_NATIVES::GetDomain(const char* domain) {
  CLocalDomain* domains = Engines().domains;
  if (domains == nullptr || domain == nullptr) return nullptr;
  // The domain found is handed to DomainUses, which a host can redirect, so it stays held while
  // the script may use it.
  return DomainUses().Hold(domains->GetDomain(domain));
}

float VX_ENGINE_NATIVES::DNSBL_Score(const char* ip) { return DnsBLScore(Engines().dnsbl, ip); }

const char* VX_ENGINE_NATIVES::DNSBL_Ns(const char* ip) { return DnsBLZonesText(Engines().dnsbl, m_res, ip); }

const char* VX_ENGINE_NATIVES::Dns(const char* name, int type, bool all) {
  CDns* dns = Engines().dns;
  // dns may be null here, and its timeout is read only when it exists.
  return DnsAnswersText(dns, m_res, name, type, all, dns != nullptr ? dns->GetTimeOut() : 0);
}

// PTR and TXT pass all as false; MX and NS pass true.
const char* VX_ENGINE_NATIVES::DNS_Reverse(const char* ip) { return Dns(ip, DNS_PTR, false); }

const char* VX_ENGINE_NATIVES::DNS_Resolve(const char* hostname) {
  CDns* dns = Engines().dns;
  // The hop limit bounds how many aliases the resolution follows.
  return DnsResolveText(dns, m_res, hostname, kMaxAliasHops, dns != nullptr ? dns->GetTimeOut() : 0);
}

// The :: picks the global DNS_MX constant, which the member function of the same name would
// otherwise hide.
const char* VX_ENGINE_NATIVES::DNS_MX(const char* hostname) { return Dns(hostname, ::DNS_MX, true); }

const char* VX_ENGINE_NATIVES::DNS_NS(const char* hostname) { return Dns(hostname, ::DNS_NS, true); }

const char* VX_ENGINE_NATIVES::DNS_TXT(const char* hostname) { return Dns(hostname, ::DNS_TXT, false); }

Variable VX_ENGINE_NATIVES::PersistentObject(PersistentLookup lookup, const char* name, const char* nameobj) {
  VX_Brevant_kernel* registry = Engines().persistent;
  // lookup is a member pointer, so Get and Create share one path and record what they return in
  // m_persistent_uses. A null registry or name leaves object null, which is still passed on with
  // the caller.
  void* object = registry != nullptr && name != nullptr && nameobj != nullptr
                     ? (registry->*lookup)(name, nameobj, &m_persistent_uses)
                     : nullptr;
  return PersistentObjectValue(Caller(), object, nameobj);
}

Variable VX_ENGINE_NATIVES::GetPersistentOBJ(const char* name, const char* nameobj) {
  return PersistentObject(&VX_Brevant_kernel::GetPersistentOBJ, name, nameobj);
}

Variable VX_ENGINE_NATIVES::CreatePersistentOBJ(const char* name, const char* nameobj) {
  return PersistentObject(&VX_Brevant_kernel::CreatePersistentOBJ, name, nameobj);
}

void VX_ENGINE_NATIVES::DeletePersistentOBJ(const char* name) {
  VX_Brevant_kernel* registry = Engines().persistent;
  if (registry != nullptr && name != nullptr) registry->DeletePersistentOBJ(name);
}
