#pragma once

#include <memory>

#include "core/service.h"

class CServerAdmin;

// The administration server as the supervisor turns it.
class CServerAdminService : public CBrevantService {
public:
  explicit CServerAdminService(std::unique_ptr<CServerAdmin> server);
  ~CServerAdminService() override;

  void Run() override;
  void ReloadConfig() override;
  void Stop() override;
  CLogSimple* GetLog() override;

private:
  std::unique_ptr<CServerAdmin> m_server;
};

// The builder the program plugs into CDaemonParts::admin: the server on the
// core's resolver, its scripts reaching the scheduler when one was built.
std::unique_ptr<CBrevantService> BuildServerAdmin(CConfig& config, const CServiceSet& built);
