#include "servers/admin/lauchadmin.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/free_memory.h"
#include "base/utility.h"
#include "bindings/stdafx.h"
#include "core/config.h"
#include "engines/clients/admin_framer.h"
#include "engines/clients/admin_request.h"
#include "engines/dns/dns.h"
#include "engines/dns/dns_text_query.h"
#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "servers/admin/admin_instance.h"
#include "servers/admin/admin_script_classes.h"
#include "servers/admin/serveradmin.h"
#include "servers/admin/vx_admin_script.h"

namespace {

constexpr const char kSource[] = "lauchadmin";
// An idle worker is woken by Add; the wait only bounds how long a lost
// wake-up could go unseen.
constexpr int kIdleWaitMs = 1000;
constexpr int kPollPauseMs = 1;
// Messages larger than this give their freed memory back once handled.
constexpr std::size_t kLargeMessage = 1u << 20;
// The receive wait used when the setting waits without limit but the
// worker takes no data at all (buffer size below 1).
constexpr int kNoBufferPauseMs = 300;
// Characters of a refused key digest that reach the log.
constexpr int kLoggedKeyChars = 8;

}  // namespace

CLauchAdmin::CLauchAdmin() : m_clock(GetTimeNow), m_instance(new VX_ADMIN_INSTANCE()) {
  SetFunction(LauchAdminThreadProc, this);
}

CLauchAdmin::~CLauchAdmin() {
  // The thread uses the instance: it ends first.
  Stop(-1);
  delete m_instance;
}

void* CLauchAdmin::LauchAdminThreadProc(void* worker) {
  if (worker != nullptr) static_cast<CLauchAdmin*>(worker)->Run();
  return nullptr;
}

bool CLauchAdmin::Stop(int waitms) {
  if (!IsStart()) return true;
  m_stopping.store(true);
  {
    std::lock_guard<std::mutex> hold(m_reach);
    if (m_instance->m_script != nullptr) m_instance->m_script->requestStop();
    for (VX_ADMIN_INSTANCE* nested : m_nested)
      if (nested->m_script != nullptr) nested->m_script->requestStop();
    // Only shut: the descriptor stays the worker's to close.
    if (m_con != nullptr && m_con->GetSocket() > 0) shutdown(m_con->GetSocket(), SHUT_RDWR);
  }
  return StopComm(waitms);
}

CLauchAdmin::NestedRun::NestedRun(CLauchAdmin* worker, VX_ADMIN_INSTANCE* instance) : m_worker(worker) {
  std::lock_guard<std::mutex> hold(worker->m_reach);
  if (worker->m_stopping.load() || static_cast<int>(worker->m_nested.size()) >= kMaxNesting) return;
  worker->m_nested.push_back(instance);
  m_entered = true;
}

CLauchAdmin::NestedRun::~NestedRun() {
  if (!m_entered) return;
  std::lock_guard<std::mutex> hold(m_worker->m_reach);
  m_worker->m_nested.pop_back();
}

bool CLauchAdmin::Add(CListenBrevant::conn* conn) {
  if (conn == nullptr || conn->sc == nullptr || IsLavorando() || m_stopping.load()) return false;
  auto lock = ScopedLock();
  if (!IhaveToRun()) return false;
  Resetvar();
  {
    std::lock_guard<std::mutex> hold(m_reach);
    m_con = conn->sc;
  }
  SetLavorando(true);
  lock.unlock();
  Wake();
  return true;
}

void CLauchAdmin::Resetvar() {
  std::lock_guard<std::mutex> hold(m_reach);
  m_con = nullptr;
  m_ip.Empty();
  m_reverse_dns.Empty();
  m_reverse_done = false;
  m_timelast = 0;
  m_instance->DeleteScript();
}

void CLauchAdmin::LogLine(int level, const char* message) { m_log.LogS(level, message, kSource, "", "RAD", 0); }

bool CLauchAdmin::TakeScriptErrors() {
  Interpreter* script = m_instance->m_script;
  if (script == nullptr) return false;
  script->m_buffer_error.Empty();
  script->BuildAllLog();
  if (script->m_buffer_error.GetLength() == 0) return false;
  m_log.Merge(&script->m_log, 0);
  return true;
}

void CLauchAdmin::Done() {
  TakeScriptErrors();
  {
    // The freed slot may take a new connection at once: it is forgotten in
    // the same step, so a stop never shuts a connection that is not ours.
    std::lock_guard<std::mutex> hold(m_reach);
    if (m_con != nullptr) {
      m_con->CloseComm();
      m_con->SetLibero(true);
      m_con = nullptr;
    }
  }
  Resetvar();
  SetLavorando(false);
}

const char* CLauchAdmin::ReverseDns() {
  if (!m_reverse_done && m_ip.GetLength() > 0) {
    m_reverse_done = true;
    DnsAnswersText(m_resolver, m_reverse_dns, m_ip.GetData(), DNS_PTR, false,
                   m_resolver != nullptr ? m_resolver->GetTimeOut() : 0);
  }
  return m_reverse_dns.GetData() != nullptr ? m_reverse_dns.GetData() : "";
}

void CLauchAdmin::Run() {
  while (IhaveToRun()) {
    if (!IsLavorando()) {
      SleepWhileRunning(kIdleWaitMs);
      continue;
    }
    Serve();
  }
  // A connection handed over as the stop came goes back to the pool.
  if (IsLavorando()) Done();
}

void CLauchAdmin::Serve() {
  unsigned long address = m_con != nullptr ? m_con->GetIP() : 0;
  if (address == 0) {
    Done();
    return;
  }
  CSocketComm::GetIPFromLong(m_ip, &address);
  if (m_core_admin != nullptr && !m_core_admin->AdmittedByName(m_ip, m_log)) {
    Done();
    return;
  }
  m_timelast = m_clock();
  int select_time = 0;
  int buffer_size = 0;
  {
    const CConfigSnapshot values = m_pconfig->Get();
    select_time = values->re_socket_select_time;
    buffer_size = values->re_buffer_socket_size;
  }
  std::vector<char> buffer(static_cast<std::size_t>(std::max(buffer_size, 1)));
  AdminFramer framer;
  String key;
  CServerBrevantRequest request;
  CServerBrevantRespose response;
  while (IsLavorando() && IhaveToRun()) {
    int received = 0;
    if (buffer_size >= 1) {
      const int room = static_cast<int>(framer.Room(static_cast<std::size_t>(buffer_size)));
      received = m_con->Riceve(buffer.data(), room, select_time);
      if (received < 0) {
        Done();
        return;
      }
      framer.Feed(buffer.data(), received);
    } else {
      SleepWhileRunning(select_time >= 1 ? select_time : kNoBufferPauseMs);
    }
    if (!TakeMessages(framer, key, request, response)) return;
    if (m_timelast > 0 && m_clock() - m_timelast > kIdleSeconds) {
      String line;
      line.Format("Connection Timeout ip: %s NO login Server ADMIN", m_ip.GetData());
      LogLine(1, line.GetData());
      Done();
      return;
    }
    // A receive that does not wait at all must not turn into a spin.
    if (received == 0 && select_time == 0) SleepWhileRunning(kPollPauseMs);
  }
}

bool CLauchAdmin::TakeMessages(AdminFramer& framer, String& key, CServerBrevantRequest& request,
                               CServerBrevantRespose& response) {
  std::string_view text;
  for (;;) {
    switch (framer.Next(text)) {
      case AdminFramer::Status::kNeedMore: return true;
      case AdminFramer::Status::kTooLarge: {
        String line;
        line.Format("Request too large ip: %s Drop Connection", m_ip.GetData());
        LogLine(1, line.GetData());
        Done();
        GiveBackFreeMemory();
        return false;
      }
      case AdminFramer::Status::kHeader:
        // The key of this request, copied: a reload may publish another
        // one at any time. A wrong one ends the connection before the
        // rest of the message is buffered.
        {
          const CConfigSnapshot values = m_pconfig->Get();
          key = values->ReAdmin_key.GetData() != nullptr ? values->ReAdmin_key.GetData() : "";
        }
        if (!Admitted(request.ParseChecked(text, key.GetData()), request)) return false;
        break;
      case AdminFramer::Status::kMessage:
        if (!HandleMessage(text, key, request, response)) return false;
        // A large message leaves freed pages behind in the allocator.
        if (text.size() > kLargeMessage) GiveBackFreeMemory();
        break;
    }
  }
}

// False, with the reason logged and the connection ended, for a request
// that was refused.
bool CLauchAdmin::Admitted(CServerBrevantRequest::Outcome outcome, CServerBrevantRequest& request) {
  if (outcome == CServerBrevantRequest::Outcome::kParsed) return true;
  String line;
  if (outcome == CServerBrevantRequest::Outcome::kBadKey) {
    const std::string shown(request.md5_key.GetData() != nullptr ? request.md5_key.GetData() : "");
    line.Format("Ivalid MD5 cripty KEY [%s] Drop Connection", shown.substr(0, kLoggedKeyChars).c_str());
  } else {
    line.Format("Request refused ip: %s Drop Connection", m_ip.GetData());
  }
  LogLine(1, line.GetData());
  request.Clear();
  Done();
  return false;
}

bool CLauchAdmin::HandleMessage(std::string_view message, const String& key, CServerBrevantRequest& request,
                                CServerBrevantRespose& response) {
  if (!Admitted(request.ParseChecked(message, key.GetData()), request)) return false;
  const bool open = RunCommand(request.GetCmd(), key, request, response);
  request.Clear();
  if (open) m_timelast = m_clock();
  return open;
}

bool CLauchAdmin::RunCommand(int cmd, const String& key, CServerBrevantRequest& request,
                             CServerBrevantRespose& response) {
  String name;
  name.Format("%d.vx", cmd);
  String path;
  MakeAppPath(path, (std::string(kScriptFolder) + name.GetData()).c_str());
  if (!FileExists(path.GetData())) return true;  // no answer; the connection stays
  InitScript(m_instance, name.GetData());
  if (TakeScriptErrors()) {
    Done();
    return false;
  }
  Interpreter* script = m_instance->m_script;
  if (script->isExist("Main")) {
    response.Clear();
    response.Init(key.GetData(), m_con);
    m_close_after_command = false;
    const int result = script->run("Main", "CAdminRequest,CAdminResponse", &request, &response);
    if (result != 0 || m_close_after_command) {
      Done();
      return false;
    }
  }
  if (TakeScriptErrors()) {
    Done();
    return false;
  }
  return true;
}

void CLauchAdmin::InitScript(VX_ADMIN_INSTANCE* instance, const char* script_name) {
  if (instance == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(m_reach);
    instance->InitScript();
    // A stop that came before this interpreter existed reaches it here.
    if (m_stopping.load()) instance->m_script->requestStop();
  }
  instance->m_proxy = this;
  Interpreter* script = instance->m_script;
  RegisterAdminScript(script);
  RegisterAdminRequestClasses(script);
  if (script_name == nullptr) return;
  String path;
  MakeAppPath(path, (std::string(kScriptFolder) + script_name).c_str());
  script->m_name = path;
  std::unique_ptr<const char[]> text(script->PreProcessorRAM(path.GetData()));
  if (text == nullptr) {
    if (script->m_log.m_logs.GetSize() == 0) script->m_log.LogFormat("can't open script file \"%s\"", path.GetData());
    return;
  }
  SetClassScript(script);
  script->addExternVariable("$_this", new ExternVariable<VX_ADMIN_INSTANCE*>(&instance->m_self));
  script->loadbyram(text.get());
}
