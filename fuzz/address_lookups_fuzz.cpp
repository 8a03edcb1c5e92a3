// Feeds arbitrary recipient lists, senders, addresses and patterns through
// every lookup of the local domains and of the small address stores, and
// checks that each answer lies in its range and that a pair just learnt by
// the white list is found again.
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utility.h"
#include "base/vx_array.h"
#include "engines/stores/address_list.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/localdomain.h"
#include "engines/stores/spam_trap.h"

namespace {

// These four stores are built once by Fixture and shared by every input, so state learnt from one
// input is still there for the next.
struct Stores {
  CLocalDomain domains;
  CAutoLightWhiteList white;
  CIP_Imbargo embargo;
  CSpam_trap traps;
};

// Any failure to open, write or close aborts, because inputs run against a fixture without its
// files would prove nothing.
void Put(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
    std::abort();
}

// The stores are allocated once and never deleted. The template gives each new domain the
// variables proprieta=7 and perc_user_aggre=25 and the tables wbip and lover; 7 is also the only
// answer other than -1 that the domain lookups below accept.
Stores& Fixture() {
  static Stores* stores = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/brevant-lookups-fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || mkdir((folder + "/db").c_str(), 0700) != 0) std::abort();
    SetAppPath(folder.c_str());
    Put(folder + "/db/local_domain_add_config.vxtemplate",
        "[ADD_VARIABLES]\nproprieta=7\nperc_user_aggre=25\n[ADD_DBRAM]\nwbip=[domain].wbip\nlover=[domain].lover\n");
    auto* made = new Stores;
    if (!made->domains.SuperLoad()) std::abort();
    for (const char* name : {"a.com", "b.org", "x"}) {
      if (made->domains.InsertDomain(name) < 0) std::abort();
      auto conf = made->domains.GetDomain(name);
      CDB_RAM* wbip = conf->GetDBRAM("wbip");
      // The rows mix a plain address, two patterns, a pattern that cannot compile because its
      // parenthesis is never closed, and a value that is not a number.
      wbip->VXInsert("spam@bad.org", "0", 0);
      wbip->VXInsert("^(a|aa)+$", "1", 0);
      wbip->VXInsert(".*@friend\\.(org|net)", "1", 0);
      wbip->VXInsert("(", "2", 0);
      wbip->VXInsert("partner.com", "x", 0);
      conf->GetDBRAM("lover")->VXInsert("boss@a.com", "1", 0);
    }
    // b.org gets a negative percentage, and the score check below must still see only 10 or 11.
    made->domains.GetDomain("b.org")->SetVar("perc_user_aggre", "-150");
    // The trap is stored under the MD5 hex of the address, not the address itself.
    made->traps.VXInsert(Md5Hex(String("trap@a.com")).GetData(), "1", 0);
    return made;
  }();
  return *stores;
}

// The input as up to four texts separated by NUL bytes.
std::vector<std::string> Fields(const uint8_t* data, size_t size) {
  // Input is split at NUL bytes into at most four fields, and the text after a fourth NUL is
  // dropped; missing fields stay empty, so "a\0b" gives {"a", "b", "", ""}.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (fields.size() == 4) break;
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  fields.resize(4);
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stores& s = Fixture();
  const std::vector<std::string> f = Fields(data, size);
  const char* list = f[0].c_str();
  const char* sender = f[1].c_str();
  const char* address = f[2].c_str();
  const char* pattern = f[3].c_str();

  const int local = s.domains.IsLocalDomainByRCPTO(address);
  if (local != -1 && local != 7) std::abort();
  const int domain = s.domains.IsLocalDomain(address);
  if (domain != -1 && domain != 7) std::abort();
  if (s.domains.GetDomain(address) != nullptr && domain != 7) std::abort();
  const int listed = s.domains.IsWhiteBlackList(list, sender);
  if (listed < -1 || listed > 9) std::abort();
  const int lover = s.domains.IsSpamLover(list);
  if (lover != 0 && lover != 1) std::abort();
  const float score = s.domains.RecalcolateScoreByUser(10.0f, 4.0f, list);
  if (score != 10.0f && score != 11.0f) std::abort();

  // Resetting past 20000 records keeps the shared store from growing without bound over a long
  // run.
  if (s.white.GetRecordCount() > 20000) s.white.Reset();
  const int learnt = s.white.AddALWL(sender, list);
  // Learning must succeed exactly when both the sender and the list are non-empty.
  if (learnt != (*sender != '\0' && *list != '\0' ? 1 : 0)) std::abort();
  const String cleaned = CAutoLightWhiteList::CleanSender(sender);
  // Each recipient that fits kMaxAddress, has no control byte or DEL, is already in cleaned form
  // and differs from the sender must be found again right after learning.
  if (learnt == 1)
    ForEachListedAddress(list, [&](std::string_view recipient) {
      const std::string r(recipient);
      bool storable =
          r.size() <= CAutoLightWhiteList::kMaxAddress && cleaned.GetLength() <= CAutoLightWhiteList::kMaxAddress;
      for (const char c : r + cleaned.GetData())
        storable = storable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
      const bool plain = CAutoLightWhiteList::CleanSender(r.c_str()) == r.c_str();
      if (storable && plain && r != cleaned.GetData() && s.white.IsALWL(r.c_str(), cleaned.GetData()) != 1)
        std::abort();
      return true;
    });
  VX_Array page;
  // The paging arguments come from the input size: size%7-1 spans -1 to 5, size%5-2 spans -2 to 2
  // and size%4 spans 0 to 3, and every combination must return 1.
  if (s.white.ViewALWLDB(&page, static_cast<int>(size % 7) - 1, static_cast<int>(size % 5) - 2, pattern,
                         static_cast<int>(size % 4)) != 1)
    std::abort();

  if (s.traps.IsSpamTrap(list) > 1) std::abort();
  if (s.embargo.GetRecordCount() > 20000) s.embargo.Reset();
  // An address the embargo accepts must be reported as embargoed straight away.
  if (s.embargo.AddIP_Imbargo(address, 0) == 1 && s.embargo.IsIpImbargo(address) != 1) std::abort();
  return 0;
}
