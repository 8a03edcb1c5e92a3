#pragma once

#include <memory>

#include "core/service.h"

class CServerWEB;

// The web server as the supervisor turns it.
class CWebService : public CBrevantService {
public:
  explicit CWebService(std::unique_ptr<CServerWEB> server);
  ~CWebService() override;

  void Run() override;
  void ReloadConfig() override;
  void Stop() override;
  CLogSimple* GetLog() override;

private:
  std::unique_ptr<CServerWEB> m_server;
};

// The builder the program plugs into CDaemonParts::web.
std::unique_ptr<CBrevantService> BuildWebServer(CConfig& config, const CServiceSet& built);
