/*
 * Lets administration command scripts reach the worker that runs them. Each function follows
 * m_instance to the worker (m_proxy) or the interpreter (m_script), and reaches the resolver
 * through the worker. The text functions hand their helpers m_buffer_format or m_res as the place
 * for the result, so a returned pointer lasts only until the object next writes that buffer.
 * RegisterAdminScript attaches the functions to an interpreter under kScriptName.
 */
#include "servers/vx_admin_script.h"

#include <cstdio>

#include "bindings/class_binding.h"
#include "bindings/host_config.h"
#include "bindings/script_format.h"
#include "bindings/shared_names.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "engines/dns.h"
#include "engines/dns_text_query.h"
#include "engines/dnsbl_text_query.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "servers/admin_instance.h"
#include "servers/lauchadmin.h"

namespace {

// The resolver waits as long as its own setting says; aliases followed by
// DNS_Resolve before it gives up.
constexpr int kMaxAliasHops = 8;

}  // namespace

CLauchAdmin* VX_ADMIN_SCRIPT::Worker() const { return m_instance != nullptr ? m_instance->m_proxy : nullptr; }

Interpreter* VX_ADMIN_SCRIPT::Caller() const { return m_instance != nullptr ? m_instance->m_script : nullptr; }

// There are two hops, instance to worker and worker to resolver; a null at either one gives a null
// resolver.
CDns* VX_ADMIN_SCRIPT::Resolver() const {
  CLauchAdmin* worker = Worker();
  return worker != nullptr ? worker->m_resolver : nullptr;
}

// The text is built in m_buffer_format and is replaced by the next Format call. With no
// interpreter there is no log to give ScriptFormat, so the buffer is cleared and "" is returned.
const char* VX_ADMIN_SCRIPT::Format(ExtraArgs& args, const char* str) {
  Interpreter* caller = Caller();
  if (caller == nullptr) {
    m_buffer_format.Empty();
    return "";
  }
  return ScriptFormat(m_buffer_format, str, args, caller->m_log);
}

// Each step runs on its own, so a missing interpreter does not stop the worker from being told to
// close.
void VX_ADMIN_SCRIPT::Exit() {
  if (Interpreter* caller = Caller()) caller->exit();
  if (CLauchAdmin* worker = Worker()) worker->CloseAfterCommand();
}

// Writes to the process's standard output, not to the admin connection; the flush shows each piece
// at once.
void VX_ADMIN_SCRIPT::Print(const char* str) {
  if (str == nullptr) return;
  std::fputs(str, stdout);
  std::fflush(stdout);
}

void VX_ADMIN_SCRIPT::WriteLog(int loglevel, const char* msg, const char* family) {
  CLauchAdmin* worker = Worker();
  if (worker == nullptr || msg == nullptr) return;
  Interpreter* caller = Caller();
  // The script's name is logged as the source, or "" without an interpreter; a null family falls
  // back to "ADMIN SCRIPT".
  worker->m_log.LogS(loglevel, msg, caller != nullptr ? caller->m_name.GetData() : "", "",
                     family != nullptr ? family : "ADMIN SCRIPT", 0);
}

const char* VX_ADMIN_SCRIPT::GetConfig(const char* var, const char* key) {
  CLauchAdmin* worker = Worker();
  return HostGetConfig(worker != nullptr ? worker->m_pconfig : nullptr, m_res, var, key);
}

float VX_ADMIN_SCRIPT::DNSBL_Score(const char* ip) {
  CLauchAdmin* worker = Worker();
  CBrevantCore* core = worker != nullptr ? worker->m_core : nullptr;
  return DnsBLScore(core != nullptr ? core->m_vx_dnsbl : nullptr, ip);
}

const char* VX_ADMIN_SCRIPT::DNSBL_Ns(const char* ip) {
  CLauchAdmin* worker = Worker();
  CBrevantCore* core = worker != nullptr ? worker->m_core : nullptr;
  return DnsBLZonesText(core != nullptr ? core->m_vx_dnsbl : nullptr, m_res, ip);
}

const char* VX_ADMIN_SCRIPT::Dns(const char* name, int type, bool all) {
  CDns* dns = Resolver();
  // The wait is the resolver's own timeout, or 0 without a resolver; `all` is true only for the MX
  // and NS lookups below.
  return DnsAnswersText(dns, m_res, name, type, all, dns != nullptr ? dns->GetTimeOut() : 0);
}

const char* VX_ADMIN_SCRIPT::DNS_Reverse(const char* ip) { return Dns(ip, DNS_PTR, false); }

const char* VX_ADMIN_SCRIPT::DNS_Resolve(const char* hostname) {
  CDns* dns = Resolver();
  return DnsResolveText(dns, m_res, hostname, kMaxAliasHops, dns != nullptr ? dns->GetTimeOut() : 0);
}

// The :: prefix reaches the global record-type constant, which this member's own name hides inside
// the class.
const char* VX_ADMIN_SCRIPT::DNS_MX(const char* hostname) { return Dns(hostname, ::DNS_MX, true); }

const char* VX_ADMIN_SCRIPT::DNS_NS(const char* hostname) { return Dns(hostname, ::DNS_NS, true); }

const char* VX_ADMIN_SCRIPT::DNS_TXT(const char* hostname) { return Dns(hostname, ::DNS_TXT, false); }

const char* VX_ADMIN_SCRIPT::GetClientIP() {
  CLauchAdmin* worker = Worker();
  // A client IP with no storage gives "", so a script never receives null.
  return worker != nullptr && worker->m_ip.GetData() != nullptr ? worker->m_ip.GetData() : "";
}

const char* VX_ADMIN_SCRIPT::GetClientReverseDns() {
  CLauchAdmin* worker = Worker();
  return worker != nullptr ? worker->ReverseDns() : "";
}

void RegisterAdminScript(Interpreter* interp) {
  if (interp == nullptr) return;
  using S = VX_ADMIN_SCRIPT;
  auto* cls = new ExternClass1<S, VX_ADMIN_INSTANCE*>("");
  // In the order of the class's table; the administration functions that
  // are still to come go in at their places.
  cls->addClassFunction("Format", new ExternClassRest<S, const char*, const char*>(
                                      [](S* s, ExtraArgs& args, const char* str) { return s->Format(args, str); },
                                      ",..."));
  Method(cls, "Exit", &S::Exit);
  Method(cls, "Print", &S::Print);
  Method(cls, "WriteLog", &S::WriteLog);
  Method(cls, "GetConfig", &S::GetConfig, ",0");
  AddSharedNames(cls);  // the 44 inherited names, SubStr to $5
  Method(cls, "DNSBL_Score", &S::DNSBL_Score);
  Method(cls, "DNSBL_Ns", &S::DNSBL_Ns);
  Method(cls, "DNS_Reverse", &S::DNS_Reverse);
  Method(cls, "DNS_Resolve", &S::DNS_Resolve);
  Method(cls, "DNS_MX", &S::DNS_MX);
  Method(cls, "DNS_NS", &S::DNS_NS);
  Method(cls, "DNS_TXT", &S::DNS_TXT);
  Method(cls, "GetClientIP", &S::GetClientIP);
  Method(cls, "GetClientReverseDns", &S::GetClientReverseDns);
  // Added only once all functions are attached, under the name that scripts pass to new.
  interp->addExternClass(S::kScriptName, cls);
}
