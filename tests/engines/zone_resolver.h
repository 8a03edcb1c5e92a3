// A resolver whose one name server is a scripted loopback server answering
// from a zone the test fills: per question "name type", a function that
// appends the answers (and sets their count with Answers). Other questions
// get NXDOMAIN. Every reply waits delay_ms first.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/scratch_dir.h"
#include "engines/dns.h"
#include "fake_dns_server.h"
#include "base/utility.h"

class ZoneResolver {
public:
  using Zone = std::map<std::string, std::function<void(Wire&)>>;

  ZoneResolver() {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
    dns = std::make_unique<CDns>();
    dns->SetServerPort(server.Port());
    dns->SetTimeOut(5000);  // generous: a loaded machine must not turn answers into silence
    dns->AddNameServerDNS("127.0.0.1");
    server.Respond([this](const SeenQuery& q) {
      const auto found = zone.find(q.name + " " + std::to_string(q.type));
      Wire w = Wire::ReplyTo(q.id, q.name, q.type, 0, found == zone.end() ? 3 : 0);
      if (found != zone.end()) found->second(w);
      return std::vector<FakeDnsServer::Datagram>{{w.bytes, FakeDnsServer::kServer, delay_ms.load()}};
    });
  }

  // Sets the answer count of a reply built by a zone function.
  static void Answers(Wire& w, int count) { w.bytes[7] = static_cast<uint8_t>(count); }

  // The zone outlives the server, whose thread may still be answering.
  Zone zone;
  std::atomic<int> delay_ms{0};
  ScratchDir dir;
  FakeDnsServer server{"127.0.0.1", 0};
  std::unique_ptr<CDns> dns;
};
