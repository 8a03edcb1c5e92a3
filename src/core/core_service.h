#pragma once

#include <memory>

#include "core/service.h"

class CBrevantCore;

// The proxy core as the supervisor turns it.
class CBrevantCoreService : public CBrevantService {
public:
  explicit CBrevantCoreService(CConfig& config);
  ~CBrevantCoreService() override;

  void Run() override;
  void ReloadConfig() override;
  void Stop() override;
  bool SaveAll(bool forced) override;
  CLogSimple* GetLog() override;

  // For the services built after the core (they reach the engines).
  CBrevantCore& Core() { return *m_core; }

private:
  std::unique_ptr<CBrevantCore> m_core;
};

// The builder the program plugs into CDaemonParts::core.
std::unique_ptr<CBrevantService> BuildBrevantCore(CConfig& config, const CServiceSet& built);

// The core behind a service of the set; null when the set has none.
CBrevantCore* CoreOfServices(const CServiceSet& built);
