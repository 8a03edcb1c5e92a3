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
#include <mutex>
#include <string>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/dns/fake_dns_server.h"

// The zone's entries: the test writes them (zone["name type"] = ...) while the
// server's thread may be reading them, so every access takes the lock.
class ScriptedZone {
public:
  using Entry = std::function<void(Wire&)>;

  class Slot {
  public:
    Slot(ScriptedZone& zone, std::string key) : zone_(zone), key_(std::move(key)) {}
    Slot& operator=(Entry entry) {
      std::lock_guard<std::mutex> hold(zone_.mutex_);
      zone_.entries_[key_] = std::move(entry);
      return *this;
    }
    operator Entry() const {
      std::lock_guard<std::mutex> hold(zone_.mutex_);
      const auto found = zone_.entries_.find(key_);
      return found == zone_.entries_.end() ? Entry() : found->second;
    }
    // zone["b"] = zone["a"] copies the entry.
    Slot& operator=(const Slot& other) { return *this = static_cast<Entry>(other); }

  private:
    ScriptedZone& zone_;
    std::string key_;
  };

  Slot operator[](std::string key) { return Slot(*this, std::move(key)); }
  // The entry for `key`, empty when there is none.
  Entry Find(const std::string& key) { return Slot(*this, key); }

private:
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

class ZoneResolver {
public:
  ZoneResolver() {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
    dns = std::make_unique<CDns>();
    dns->SetServerPort(server.Port());
    dns->SetTimeOut(5000);  // generous: a loaded machine must not turn answers into silence
    dns->AddNameServerDNS("127.0.0.1");
    server.Respond([this](const SeenQuery& q) {
      const ScriptedZone::Entry entry = zone.Find(q.name + " " + std::to_string(q.type));
      Wire w = Wire::ReplyTo(q.id, q.name, q.type, 0, entry ? 0 : 3);
      if (entry) entry(w);
      return std::vector<FakeDnsServer::Datagram>{{w.bytes, FakeDnsServer::kServer, delay_ms.load()}};
    });
  }

  // Sets the answer count of a reply built by a zone function.
  static void Answers(Wire& w, int count) { w.bytes[7] = static_cast<uint8_t>(count); }

  // The zone outlives the server, whose thread may still be answering.
  ScriptedZone zone;
  std::atomic<int> delay_ms{0};
  ScratchDir dir;
  FakeDnsServer server{"127.0.0.1", 0};
  std::unique_ptr<CDns> dns;
};
