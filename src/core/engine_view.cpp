/*
 * Copies the core's configuration, engine pointers and script bookkeeping into a CEngineView, so
 * script natives reach them as they stand at the call. A null core yields the default view, with
 * every pointer null and the counts zero or false.
 */
#include "core/engine_view.h"

#include "core/brevantcore.h"

CEngineView EnginesOf(const CBrevantCore* core) {
  CEngineView view;
  if (core == nullptr) return view;
  view.config = core->m_pconfig;
  view.dns = core->m_vx_dns;
  view.dnsbl = core->m_vx_dnsbl;
  view.ip_embargo = core->m_ip_imbargo;
  view.relay_ips = core->m_ip_relay;
  view.dnsbl_white_ips = core->m_white_ip;
  view.grey_white_ips = core->m_white_ip_grey;
  view.stats = core->m_stats;
  view.helo = core->m_helo_forget;
  view.community = core->m_community;
  view.spf = core->m_spf;
  view.domains = core->m_local_domain;
  view.spam_trap = core->m_spam_trap;
  view.alwl = core->m_alwl;
  view.greylist = core->m_greylist;
  view.bayes = core->m_vx_bayes;
  view.rules = core->m_rules;
  view.phishing = core->m_phishing;
  view.persistent = core->m_kernel_objects;
  view.sessions = core->m_session;
  view.balancer = core->m_vx_server_smtp;
  // The generation is read once here, so a reload after this call is not seen through this view.
  view.script_generation = core->m_script_generation.load();
  // These are addresses of the core's own members, not copies, so they stay valid only as long as
  // the core does.
  view.script_notices = &core->m_script_notices;
  view.script_overruns = &core->m_script_overruns;
  view.script_sources = &core->m_script_sources;
  view.session_limit_left_to_worker = core->SessionLimitLeftToWorker();
  return view;
}
