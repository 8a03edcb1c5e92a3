/*
 * Adapts the core object to the generic service interface: the service owns one core built over
 * the shared configuration and forwards its run, reload, stop and save calls to it.
 */
#include "core/core_service.h"

#include "core/brevantcore.h"

CBrevantCoreService::CBrevantCoreService(CConfig& config) : m_core(std::make_unique<CBrevantCore>(&config)) {}

CBrevantCoreService::~CBrevantCoreService() = default;

void CBrevantCoreService::Run() { m_core->Run(); }

void CBrevantCoreService::ReloadConfig() { m_core->ReloadConfig(); }

void CBrevantCoreService::Stop() { m_core->Stop(); }

bool CBrevantCoreService::SaveAll(bool forced) { return m_core->SaveAll(forced); }

CLogSimple* CBrevantCoreService::GetLog() { return &m_core->m_log; }

// The set of services already built is not used; the core needs only the configuration.
std::unique_ptr<CBrevantService> BuildBrevantCore(CConfig& config, const CServiceSet& /*built*/) {
  return std::make_unique<CBrevantCoreService>(config);
}

CBrevantCore* CoreOfServices(const CServiceSet& built) {
  // A failed dynamic_cast gives null when the set's core is not this service type, and the
  // function then returns null.
  auto* service = dynamic_cast<CBrevantCoreService*>(built.core);
  return service != nullptr ? &service->Core() : nullptr;
}
