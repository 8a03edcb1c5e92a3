// A phishing engine over a database file of its own, in a fresh folder that
// goes with the object, and its check set beside the plain reference.
// Shared by the phishing fuzz bodies.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing.h"
#include "tests/engines/scoring/phishing_reference.h"

namespace phishing_fuzz {

class EngineOnFile {
public:
  // Writes the text as the database and loads it; Loaded() tells whether
  // it listed a domain.
  explicit EngineOnFile(const std::string& db_text) {
    const char* tmp = std::getenv("TMPDIR");
    if (access("/dev/shm", W_OK) == 0) tmp = "/dev/shm";
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/phishing-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    std::filesystem::create_directory(root_ + "/db");
    {
      std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen((root_ + "/db/phishing.db").c_str(), "wbe"), &std::fclose);
      if (!file || (!db_text.empty() && std::fwrite(db_text.data(), 1, db_text.size(), file.get()) != db_text.size())) {
        std::abort();
      }
    }
    engine_.SetPath(root_.c_str());
    loaded_ = engine_.ReloadDefaultDb() == 1 && engine_.LoadDB() == 1;
  }
  ~EngineOnFile() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  EngineOnFile(const EngineOnFile&) = delete;
  EngineOnFile& operator=(const EngineOnFile&) = delete;

  Cphishing& Engine() { return engine_; }
  bool Loaded() const { return loaded_; }

private:
  std::string root_;
  Cphishing engine_;
  bool loaded_ = false;
};

// "" when the engine's verdict and imitated domain for the message are the
// reference's, else both.
inline std::string CompareWithReference(Cphishing& engine, CParseMail& mail, int spf_res, const char* mail_from,
                                        bool heuristic) {
  engine.SetEuristica(heuristic);
  String fake;
  const int verdict = engine.IsPhishing(&mail, fake, spf_res, mail_from);
  std::string expected_fake;
  const int expected =
      phishing_reference::Check(*engine.CurrentSet(), mail, expected_fake, spf_res, mail_from, heuristic);
  const std::string got_fake = phishing_reference::Bytes(fake);
  if (verdict == expected && got_fake == expected_fake) return "";
  return "engine " + std::to_string(verdict) + " \"" + got_fake + "\", reference " + std::to_string(expected) + " \"" +
         expected_fake + "\"";
}

}  // namespace phishing_fuzz
