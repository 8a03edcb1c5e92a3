#include "engines/clients/mysql_conn.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "base/bounds.h"
#include "base/str.h"
#include "base/utility.h"
#include "engines/clients/mysql_recordset.h"
#include "engines/clients/trusted_library.h"

namespace {

// The connections that hold the library loaded, across the process. When the
// last one goes the library's process-wide state is freed before it is
// unloaded: a fresh load builds that state again, so without this every
// load and unload would leak it. Loads and unloads are kept apart from it.
std::mutex g_library_mutex;
int g_library_users = 0;
std::function<void(const char*)> g_library_report;

void ReportUnloadable(const std::string& why) {
  if (!g_library_report) return;
  const std::string line = "MySQL client library not loaded: " + why;
  g_library_report(line.c_str());
}

// A handle is bounded before each attempt to connect: without the time-outs
// a server that accepts and never answers holds the caller for good.
void BoundHandle(const CMysqlClientApi& api, void* handle) {
  if (api.options == nullptr) return;
  const struct {
    int option;
    unsigned int seconds;
  } bounds[] = {{CMysqlClientApi::kOptConnectTimeout, CBrevantMysqlConn::kConnectTimeout},
                {CMysqlClientApi::kOptReadTimeout, CBrevantMysqlConn::kReadTimeout},
                {CMysqlClientApi::kOptWriteTimeout, CBrevantMysqlConn::kWriteTimeout}};
  for (const auto& bound : bounds) api.options(handle, bound.option, &bound.seconds);
}

}  // namespace

void SetMysqlLibraryReport(std::function<void(const char* line)> report) {
  std::lock_guard<std::mutex> library_guard(g_library_mutex);
  g_library_report = std::move(report);
}

CBrevantMysqlConn::CBrevantMysqlConn() : m_link(std::make_shared<CMysqlLink>()) {
  std::lock_guard<std::mutex> library_guard(g_library_mutex);
  String path;
  MakeAppPath(path, "/libdll/libmysql.so");
  // A file that exists but could be replaced by someone else is not loaded;
  // a missing one is left to the loader, which reports it.
  if (FileExists(path.GetData()) && !IsTrustedLibraryFile(path.GetData())) {
    std::printf("plugin dlopen fail: %s: owner or permissions not safe\n", path.GetData());
    ReportUnloadable(std::string(path.GetData()) + ": owner or permissions not safe");
    return;
  }
  std::string why;
  if (!Init(path.GetData(), &why)) {
    ReportUnloadable(why);
    return;
  }
  m_api.Bind(*this);
  ++g_library_users;
}

CBrevantMysqlConn::~CBrevantMysqlConn() {
  Close();
  std::lock_guard<std::mutex> library_guard(g_library_mutex);
  {
    CSessionGuard guard(m_link->lock);
    if (IsLoaded() && --g_library_users == 0 && m_api.server_end != nullptr) m_api.server_end();
    m_api.Clear();
  }
  COpenLib::Close();
}

int CBrevantMysqlConn::Connect(const char* host, const char* user, const char* password, const char* db, int port) {
  // Sessions sharing a connection to a server that does not answer would
  // otherwise each wait out the time-out in turn.
  const unsigned int failures_seen = m_failures.load();
  CSessionGuard guard(m_link->lock);
  if (m_connected) return 1;
  if (m_failures.load() != failures_seen) return 0;
  if (m_api.init == nullptr || m_api.real_connect == nullptr) return 0;
  // A handle that was connected keeps what it connected with: connecting it
  // again would leak that, so a new one takes its place.
  if (m_lost) CloseHandle();
  if (m_handle == nullptr) {
    m_handle = m_api.init(nullptr);
    if (m_handle == nullptr) return 0;
  }
  // Every attempt: the library forgets a handle's options when one fails.
  BoundHandle(m_api, m_handle);
  const unsigned int tcp_port = port < 0 ? 0 : static_cast<unsigned int>(port);
  if (m_api.real_connect(m_handle, host, user, password, db, tcp_port, nullptr, 0) == nullptr) {
    ++m_failures;
    return 0;
  }
  m_connected = true;
  return 1;
}

int CBrevantMysqlConn::State() {
  CSessionGuard guard(m_link->lock);
  return m_connected ? 1 : 0;
}

void CBrevantMysqlConn::Execute(const char* sqlquery) {
  CSessionGuard guard(m_link->lock);
  if (sqlquery == nullptr || m_handle == nullptr || m_api.query == nullptr) return;
  if (m_api.query(m_handle, sqlquery) != 0) return ForgetIfLost();
  // Rows the statement gave are read and dropped: left unread, they would
  // refuse every later statement on the connection.
  if (m_api.store_result == nullptr || m_api.free_result == nullptr) return;
  if (void* rows = m_api.store_result(m_handle))
    m_api.free_result(rows);
  else
    ForgetIfLost();
}

int CBrevantMysqlConn::SelectDB(const char* db) {
  CSessionGuard guard(m_link->lock);
  if (db == nullptr || m_handle == nullptr) return -1;
  if (m_api.select_db == nullptr) return -1;
  const int result = m_api.select_db(m_handle, db);
  if (result != 0) ForgetIfLost();
  return result;
}

int CBrevantMysqlConn::Escape_String(char* to, const char* from, int length) {
  CSessionGuard guard(m_link->lock);
  if (to == nullptr || from == nullptr || m_handle == nullptr || m_api.real_escape_string == nullptr) return 0;
  const int count = clamp_length(0, length, static_cast<long long>(std::strlen(from)));
  return static_cast<int>(m_api.real_escape_string(m_handle, to, from, static_cast<unsigned long>(count)));
}

const char* CBrevantMysqlConn::GetError() {
  thread_local std::string copy;
  CSessionGuard guard(m_link->lock);
  const char* text = m_handle != nullptr && m_api.error != nullptr ? m_api.error(m_handle) : nullptr;
  copy = text != nullptr ? text : "";
  return copy.c_str();
}

void CBrevantMysqlConn::Close() {
  CSessionGuard guard(m_link->lock);
  CloseHandle();
}

void CBrevantMysqlConn::CloseHandle() {
  // A result must not outlive the handle it came from.
  Vector<CBrevantMysqlRecordSet*>& sets = m_link->open_sets;
  for (int i = 0; i < sets.size(); ++i) sets[i]->Detach();
  sets.clear();
  if (m_handle != nullptr && m_api.close != nullptr) m_api.close(m_handle);
  m_handle = nullptr;
  m_connected = false;
  m_lost = false;
}

void CBrevantMysqlConn::ForgetIfLost() {
  if (m_handle == nullptr || m_api.error_number == nullptr) return;
  const unsigned int error = m_api.error_number(m_handle);
  if (error != CMysqlClientApi::kServerGoneError && error != CMysqlClientApi::kServerLost) return;
  m_connected = false;
  m_lost = true;
  ++m_failures;
}

void* CBrevantMysqlConn::GetHandle() {
  CSessionGuard guard(m_link->lock);
  return m_handle;
}
