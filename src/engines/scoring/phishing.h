// Cphishing: protected domains (domains that phishing messages imitate) and
// four lists of regular-expression rules, kept in the INI file
// "db/phishing.db" under the application directory. A check decides whether
// a message claims to come from a protected domain while its content or
// links point elsewhere.
//
// Domains, rule lists and update URL form one immutable set. Loads, edits
// and updates build a new set and swap it in under the engine lock; a check
// takes the current set under the lock and runs without it. Writers (loads,
// edits, updates) queue on a lock of their own, which also guards the INI.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/criticalsession.h"
#include "base/fileini.h"
#include "base/logsimple.h"
#include "base/str.h"
#include "engines/stores/domain_name_index.h"

class CParseMail;
class VX_Array;

class Cphishing : public CCriticalSession {
public:
  struct REGOLE {
    String name;  // the pattern; "#D#" stands for the protected domain
    int e = 0;    // compile options
    int n = 0;    // 1: the domain's points are escaped before substitution
    int c = 0;    // capture number
  };

  struct Set {
    std::vector<String> domains;
    std::vector<REGOLE> verify_txt, verify_html, fake_txt, fake_html;
    String url_update;
    // Filled by Index(): when every VERIFY_TXT rule needs the domain
    // literally, only domains named in a message can pass that test.
    bool literal_verify = false;
    DomainNameIndex names;
    void Index();
  };

  // Largest count of domains or rules a file or an update may give.
  static constexpr int kMaxCount = 1000000;
  static constexpr int kUpdateTimeout = 2000;
  static constexpr int kUpdateLimitKb = 16 * 1024;

  Cphishing();

  int ReloadDefaultDb();
  int LoadDB();
  int IsPhishing(CParseMail* parse_mail, String& fake_domain, int spf_res, const char* h_mail_from);
  void ViewPhishingDB(VX_Array* arr);
  int AddDomainFromGui(const char* domain);
  int DeleteFromGui(const char* domain);
  int UpDateFromGui(const char* olddomain, const char* newdomain);
  const char* GetDBDate();
  void SetAdapter(const char* ada);
  void SetEuristica(bool euris) { m_euristica = euris; }
  void SetPath(const char* path);
  int UpdateDB();
  // Notes of the loads, for the core to merge.
  CLogSimple* GetLog() { return &m_log; }

  // The current set (never null).
  std::shared_ptr<const Set> CurrentSet();
  // "i" 1, "m" 2, "s" 4, "x" 8; other characters ignored.
  static int OptionMask(const char* letters);
  // True when a match of the rule needs the protected domain's name in the
  // text: "#D#" at the top level, its points escaped, no alternative, group,
  // class, quantifier, comment or verb that could make it optional.
  static bool NeedsDomainLiterally(const REGOLE& rule);
  // Letters, digits and hyphens in dot-separated labels of 1-63, at most 253.
  static bool IsHostName(const char* name);
  // The full path of the database file.
  String FilePath() const;

private:
  // Reads the set an INI text describes; false when it lists no domain.
  // What it skips or cannot use goes to notes. Writer lock held, so that
  // nothing changes the INI meanwhile.
  static bool ReadSet(CFileINI& ini, Set& set, std::vector<String>& notes);
  // Entries a load skips or cannot use would change the verdicts without a
  // word: each note is told at level 0 and to the operator, at every load.
  // Writer lock held.
  void Tell(const std::vector<String>& notes);
  // The non-empty values of D0..Dcount-1 of the section in key order, as
  // reading each key would give them (the first entry of a name counts),
  // from one walk over the section. The INI must not change meanwhile: the
  // values are viewed where they lie.
  static std::vector<String> ReadDomains(CFileINI& ini, const char* section, int count);
  // Writes D0..Dn-1 and count.
  static void WriteDomains(CFileINI& ini, const std::vector<String>& domains);
  // Saves the domains into a copy of the file and, when that was saved,
  // makes it and the new domain list current. Writer lock held.
  bool SaveDomains(const std::vector<String>& domains);
  void Publish(std::shared_ptr<const Set> set);

  std::mutex m_writer;
  std::unique_ptr<CFileINI> m_file_db;
  std::shared_ptr<const Set> m_set;
  String m_path;
  String m_date_db;
  String m_adapter;
  std::atomic<bool> m_euristica{true};
  CLogSimple m_log;
};
