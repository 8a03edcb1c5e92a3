/*
 * Adapts the web server to the service interface the supervisor drives: every call forwards to the
 * owned CServerWEB, and the log handed out is the server's m_log.
 */
#include "servers/web/web_service.h"

#include "core/core_service.h"
#include "servers/web/web_server.h"

CWebService::CWebService(std::unique_ptr<CServerWEB> server) : m_server(std::move(server)) {}

CWebService::~CWebService() = default;

void CWebService::Run() { m_server->Run(); }

void CWebService::ReloadConfig() { m_server->ReloadConfig(); }

void CWebService::Stop() { m_server->Stop(); }

CLogSimple* CWebService::GetLog() { return &m_server->m_log; }

std::unique_ptr<CBrevantService> BuildWebServer(CConfig& config, const CServiceSet& built) {
  // The server gets the core found among the services already built, and keeps its default wall
  // clock.
  return std::make_unique<CWebService>(std::make_unique<CServerWEB>(&config, CoreOfServices(built)));
}
