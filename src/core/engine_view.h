#pragma once

class CAutoLightWhiteList;
class CBayes;
class CBrevantCore;
class CCommunityBrevant;
class CConfig;
class CDns;
class CDnsBL;
class CGreyList;
class CHeloForget;
class CIP_Imbargo;
class CIP_Session;
class CIPNET;
class CLocalDomain;
class COperatorNoticeOnce;
class CRules;
class CScriptOverruns;
class CScriptSources;
class CSPF;
class CSmtpBilancimento;
class CSpam_trap;
class CStatitiche_Brevant;
class Cphishing;
class VX_Brevant_kernel;

// What the script natives reach of the daemon: the configuration and the
// core's engines, none owned. A member is null when there is no such engine
// (or no core at all); every user checks before it calls.
struct CEngineView {
  CConfig* config = nullptr;
  CDns* dns = nullptr;
  CDnsBL* dnsbl = nullptr;
  CIP_Imbargo* ip_embargo = nullptr;
  CIPNET* relay_ips = nullptr;
  CIPNET* dnsbl_white_ips = nullptr;
  CIPNET* grey_white_ips = nullptr;
  CStatitiche_Brevant* stats = nullptr;
  CHeloForget* helo = nullptr;
  CCommunityBrevant* community = nullptr;
  CSPF* spf = nullptr;
  CLocalDomain* domains = nullptr;
  CSpam_trap* spam_trap = nullptr;
  CAutoLightWhiteList* alwl = nullptr;
  CGreyList* greylist = nullptr;
  CBayes* bayes = nullptr;
  CRules* rules = nullptr;
  Cphishing* phishing = nullptr;
  VX_Brevant_kernel* persistent = nullptr;
  // The sessions open per client address.
  CIP_Session* sessions = nullptr;
  // The MTAs sessions are relayed to.
  CSmtpBilancimento* balancer = nullptr;
  // The count of script reloads: scripts compiled under an older count are
  // rebuilt.
  unsigned int script_generation = 0;
  // The scripts' texts as read at the last start or reload; null: none
  // read (the files are read as they are).
  const CScriptSources* script_sources = nullptr;
  // Where the failures of the scripts reach the operator, once per generation.
  COperatorNoticeOnce* script_notices = nullptr;
  // The parts of the scripts that overran their time limit in a load.
  CScriptOverruns* script_overruns = nullptr;
  // The per-address session limit is the worker's to apply (see
  // CBrevantCore::SessionLimitLeftToWorker).
  bool session_limit_left_to_worker = false;
};

// The view of core's configuration and engines as they are now (an empty
// view without a core).
CEngineView EnginesOf(const CBrevantCore* core);
