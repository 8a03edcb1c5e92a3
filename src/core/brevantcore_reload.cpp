// CBrevantCore::ReloadConfig: the configuration pushed into the engines, the
// listener and the worker pool.
#include "base/listenbrevant.h"
#include "base/operatornotice.h"
#include "core/brevantcore.h"
#include "core/dns_settings.h"
#include "core/ipsession.h"
#include "core/range_settings.h"
#include "core/replytemplate.h"
#include "core/smtpbilancimento.h"
#include "engines/dns/community.h"
#include "engines/dns/dns.h"
#include "engines/dns/dnsbl.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/phishing.h"
#include "engines/spf/spf.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/greylist.h"
#include "engines/stores/ipnet.h"

namespace {

constexpr int kDefaultPoolSize = 20;
const CListenBrevant::Settings kListenSettings{"[CONFIG]", "listen_ip", "listen_port"};

}  // namespace

void CBrevantCore::ReloadConfig() {
  if (m_pconfig == nullptr) return;
  const CConfigSnapshot values = m_pconfig->Get();
  // The texts first: a worker that sees the new generation compiles them.
  m_script_sources.Load(values->vx_file_script);
  ++m_script_generation;
  ApplyNameServers(*values);
  ApplyBlocklists(*values);
  TellSettings(*values);
  if (m_vx_server_smtp != nullptr) LoadSmtpServers(*m_vx_server_smtp, *values, m_log);
  if (m_vx_bayes != nullptr) {
    m_vx_bayes->SetMinOccorenze(values->occorenze_per);
    for (CDB_RAM* quarantine : {&m_vx_bayes->m_quarantena_ham, &m_vx_bayes->m_quarantena_learn,
                                &m_vx_bayes->m_quarantena_neutral, &m_vx_bayes->m_quarantena_spam}) {
      quarantine->SetTimeOfValidityRecord(values->bayes_delete_mail_time, values->bayes_delete_mail_type);
    }
    LogDebug(3, "Set BAYES ENGINE", "SYS");
  }
  ApplyBusyReply(*values);
  ApplyPoolSize(*values);
  ApplyListenerChange(*values);
  if (m_ip_relay != nullptr) m_ip_relay->ReplaceRanges(values->relay_ip);
  if (m_white_ip != nullptr) m_white_ip->ReplaceRanges(values->DnsBLdb_white);
  if (m_white_ip_grey != nullptr) m_white_ip_grey->ReplaceRanges(values->grey_ip_white);
  if (m_greylist != nullptr) {
    m_greylist->SetTimeOfImbargo(values->grey_embargo_time, values->grey_embargo_type);
    m_greylist->SetTimeOfValidityRecord(values->grey_delete_mail_time, values->grey_delete_mail_type);
  }
  if (m_alwl != nullptr) m_alwl->SetTimeOfValidityRecord(values->alwl_transito_time, values->alwl_transito_type);
  ApplyCommunity(*values);
  if (m_spf != nullptr) {
    m_spf->SetTimeOfValidityRecord(values->spf_cache_time, values->spf_cache_type);
    m_spf->SetMaxRecursion(values->spf_max_recursion);
  }
  if (m_phishing != nullptr) {
    m_phishing->SetAdapter(values->adapter_ip.GetData());
    m_phishing->LoadDB();
    m_phishing->SetEuristica(values->phishing_euristica);
  }
  if (m_session != nullptr) m_session->SetMaxSessionFromIP(values->max_session_ip);
  StartLancher();
  StartListener();
}

// The resolver and the blocklist client ask the same name servers.
void CBrevantCore::ApplyNameServers(const CConfigValues& values) {
  if (m_vx_dns == nullptr || m_vx_dnsbl == nullptr) return;
  m_vx_dns->ResetServerDNS();
  m_vx_dnsbl->ResetServerDNS();
  for (int i = 0; i < values.Dnsdb.size(); ++i) {
    const std::string entry = NameServerText(values.Dnsdb[i]);
    if (!IsNameServerEntry(entry)) continue;
    m_vx_dns->AddNameServerDNS(entry.c_str());
    m_vx_dnsbl->AddNameServerDNS(entry.c_str());
    LogDebugFormat(4, "Load DNS:%s", entry.c_str());
  }
  m_vx_dns->SetTimeOut(values.dns_timeout_millisecond);
  LogDebugFormat(4, "Load configuration dns UDP timeout:%d", values.dns_timeout_millisecond);
  m_vx_dns->GetCache()->SetTimeOfValidityRecord(values.dns_delete_old_record_time, values.dns_delete_old_record_type);
  LogDebugFormat(4, "Load configuration dns time old record :%d x %d", values.dns_delete_old_record_time,
                 values.dns_delete_old_record_type);
}

void CBrevantCore::ApplyBlocklists(const CConfigValues& values) {
  if (m_vx_dnsbl == nullptr) return;
  m_vx_dnsbl->ResetServerDNSBL();
  for (int i = 0; i < values.DnsBLdb.size(); ++i) {
    const std::string entry = ZoneText(values.DnsBLdb[i]);
    if (entry.empty()) continue;
    m_vx_dnsbl->AddNameServerDNSBL(entry.c_str());
    LogDebugFormat(4, "Load DNSBL:%s", entry.c_str());
  }
  m_vx_dnsbl->SetTimeOutSingol(values.dnsbl_timeout_millisecond_sc);
  LogDebugFormat(4, "Load configuration dnsbl singol client UDP timeout:%d", values.dnsbl_timeout_millisecond_sc);
  m_vx_dnsbl->SetTimeOutBL(values.dnsbl_timeout_millisecond);
  LogDebugFormat(4, "Load configuration dnsbl global timeout:%d", values.dnsbl_timeout_millisecond);
  m_vx_dnsbl->GetCache()->SetTimeOfValidityRecord(values.dnsbl_delete_old_record_time,
                                                  values.dnsbl_delete_old_record_type);
  LogDebugFormat(4, "Load configuration dnsbl time old record :%d x %d", values.dnsbl_delete_old_record_time,
                 values.dnsbl_delete_old_record_type);
  m_vx_dnsbl->SetMaxHitsBL(values.dnsbl_maxhit);
  LogDebugFormat(4, "Load configuration dnsbl maxhit :%d", values.dnsbl_maxhit);
  m_vx_dnsbl->SetMaxRepliesBL(values.dnsbl_maxreplies);
  LogDebugFormat(4, "Load configuration dnsbl maxreplies :%d", values.dnsbl_maxreplies);
}

// Entries that cannot work would switch checks off (or leave a relay client
// refused) without a word: the operator hears of them at every load,
// whatever the log level.
void CBrevantCore::TellSettings(const CConfigValues& values) {
  std::vector<std::string> lines = DnsSettingNotices(*m_pconfig, values);
  for (std::string& line : RangeSettingNotices(values)) lines.push_back(std::move(line));
  for (const std::string& line : lines) {
    m_log.LogS(0, line.c_str(), "brevantcore", "CBrevantCore::ReloadConfig", "SYS", 0);
    OperatorNotice("%s", line.c_str());
  }
}

// Without a known server the community client asks the central one, on its
// own thread: a silent central server holds up nothing here.
void CBrevantCore::ApplyCommunity(const CConfigValues& values) {
  if (m_community == nullptr) return;
  m_community->SetSegretKey(values.cmy_key.GetData());
  m_community->SetTimeOut(values.cmy_timeout);
  m_community->SetScoreFail(values.cmy_fail);
  m_community->SetScoreSoftFail(values.cmy_softfail);
  m_community->SetScoreHardFail(values.cmy_hardfail);
  m_community->SetCentralServer(values.cmy_server.GetData());
  if (m_community->GetServerCount() < 1) m_community->RequestServerRefresh();
}

// The listener's busy reply: rfc421 with myname in place of its "%s".
void CBrevantCore::ApplyBusyReply(const CConfigValues& values) {
  if (m_vx_listen == nullptr) return;
  String reply;
  FillReplyTemplate(reply, values.rfc_421.GetData(), values.myname.GetData());
  m_vx_listen->Lock();
  m_vx_listen->m_421_response = reply;
  m_vx_listen->UnLock();
}

void CBrevantCore::ApplyPoolSize(const CConfigValues& values) {
  if (values.MaxListen >= 1) return;
  m_max_conn = kDefaultPoolSize;
  m_pconfig->Update([](CConfigValues& changed) { changed.MaxListen = kDefaultPoolSize; });
  StopLancher();
}

void CBrevantCore::ApplyListenerChange(const CConfigValues& values) {
  const int pool_size = values.MaxListen >= 1 ? values.MaxListen : kDefaultPoolSize;
  if (values.ListenIP == m_listen_ip && values.ListenPort == m_listen_port && pool_size == m_max_conn) return;
  // A new address that cannot be used keeps the running listener, its pool
  // and the sessions in flight as they are (the run loop takes its notice
  // over with the listener's other lines).
  if (m_vx_listen != nullptr &&
      !m_vx_listen->PrepareMove(values.ListenIP.GetData(), values.ListenPort.GetData(), kListenSettings))
    return;
  StopLancher();
  if (m_vx_listen != nullptr && m_vx_listen->IsStart()) {
    String ip, port;
    m_vx_listen->ListeningOn(ip, port);
    StopListener();
    LogDebugFormat(1, "Stop BREVANT PROXY ENGINE ip %s port %s max_listen:%d", ip.GetData(), port.GetData(),
                   m_max_conn);
  }
  m_listen_ip = values.ListenIP;
  m_listen_port = values.ListenPort;
  m_max_conn = pool_size;
}

// Tried at every reload while the accept thread does not run.
void CBrevantCore::StartListener() {
  if (m_vx_listen == nullptr || m_vx_listen->IsStart()) return;
  if (!m_vx_listen->InitListen(m_listen_ip.GetData(), m_listen_port.GetData(), m_max_conn)) {
    // The listener's own lines say why; a deaf listener queues nothing, so
    // Run would never take them.
    m_log.Merge(&m_vx_listen->m_log, 0);
    LogDebugFormat(1, "FAILD !!! BREVANT PROXY ENGINE ip %s port %s max_listen:%d", m_listen_ip.GetData(),
                   m_listen_port.GetData(), m_max_conn);
    return;
  }
  // A move that could not bind went back to the old address: the next
  // reload tries the new one again.
  m_listen_ip = m_vx_listen->m_ip_listenTCP;
  m_listen_port = m_vx_listen->m_port_listenTCP;
  if (!m_vx_listen->WatchComm()) return;
  String ip, port;
  m_vx_listen->ListeningOn(ip, port);
  LogDebugFormat(1, "Start BREVANT PROXY ENGINE ip %s port %s max_listen:%d", ip.GetData(), port.GetData(), m_max_conn);
}
