#pragma once

#include <cstdint>

#include "base/logsimple.h"
#include "base/str.h"
#include "base/vector.h"

class CConfig;
class CDns;
class CDnsBL;
class CSmtpBilancimento;
class CIP_Imbargo;
class CBayes;
class CIPNET;
class CIP_Session;
class CStatitiche_Brevant;
class CHeloForget;
class CCommunityBrevant;
class CSPF;
class CLocalDomain;
class CSpam_trap;
class CAutoLightWhiteList;
class CGreyList;
class CRules;
class Cphishing;
class VX_Brevant_kernel;
class CListenBrevant;
class CLauchAntispam;

// The SMTP side of the daemon: owner of every antispam engine, the SMTP
// listener and the SMTP workers. Workers and the host scripts reach the
// engines through the public members; an engine not built is null.
class CBrevantCore {
public:
  // An empty core: every engine null, no listener. The owner sets the members
  // it needs (tests of the parts that only reach a few engines).
  CBrevantCore() = default;
  ~CBrevantCore();

  CBrevantCore(const CBrevantCore&) = delete;
  CBrevantCore& operator=(const CBrevantCore&) = delete;

  CLogSimple m_log;
  CDnsBL* m_vx_dnsbl = nullptr;
  CConfig* m_pconfig = nullptr;  // not owned
  CSmtpBilancimento* m_vx_server_smtp = nullptr;
  CIP_Imbargo* m_ip_imbargo = nullptr;
  CDns* m_vx_dns = nullptr;
  CBayes* m_vx_bayes = nullptr;
  CIPNET* m_ip_relay = nullptr;
  CIPNET* m_white_ip = nullptr;
  CIPNET* m_white_ip_grey = nullptr;
  CIP_Session* m_session = nullptr;
  CStatitiche_Brevant* m_stats = nullptr;
  CHeloForget* m_helo_forget = nullptr;
  CCommunityBrevant* m_community = nullptr;
  CSPF* m_spf = nullptr;
  CLocalDomain* m_local_domain = nullptr;
  CSpam_trap* m_spam_trap = nullptr;
  CAutoLightWhiteList* m_alwl = nullptr;
  CGreyList* m_greylist = nullptr;
  CRules* m_rules = nullptr;
  Cphishing* m_phishing = nullptr;
  VX_Brevant_kernel* m_kernel_objects = nullptr;
  int64_t m_time_merge_log = 200;
  int64_t m_timetosave = 0;
  int m_count_savedb = 1;
  int m_count_save_forze = 1;
  CListenBrevant* m_vx_listen = nullptr;
  Vector<CLauchAntispam*> m_threads;
  String m_listen_ip;
  String m_listen_port;
  int m_max_conn = -1;
  int64_t m_old_t1 = 0;
  int64_t m_t1 = 0;
};
