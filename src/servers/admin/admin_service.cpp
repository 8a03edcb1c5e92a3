/*
 * Adapts the administration server to the supervisor's service interface by forwarding each call
 * to the server it owns.
 */
#include "servers/admin/admin_service.h"

#include "core/core_service.h"
#include "servers/admin/serveradmin.h"
#include "servers/cron/cron.h"

CServerAdminService::CServerAdminService(std::unique_ptr<CServerAdmin> server) : m_server(std::move(server)) {}

CServerAdminService::~CServerAdminService() = default;

void CServerAdminService::Run() { m_server->Run(); }

void CServerAdminService::ReloadConfig() { m_server->ReloadConfig(); }

void CServerAdminService::Stop() { m_server->Stop(); }

CLogSimple* CServerAdminService::GetLog() { return &m_server->m_log; }

// The server gets the scheduler only when built.scheduler is a CCron; otherwise dynamic_cast
// yields null and its scripts get no scheduler.
std::unique_ptr<CBrevantService> BuildServerAdmin(CConfig& config, const CServiceSet& built) {
  return std::make_unique<CServerAdminService>(
      std::make_unique<CServerAdmin>(&config, CoreOfServices(built), dynamic_cast<CCron*>(built.scheduler)));
}
