/*
 * Keeps a list of protected domains and four lists of regex rules read from an INI file, and
 * judges whether a parsed message fakes one of those domains. Writers serialise on m_writer:
 * ReloadDefaultDb only reloads the file, LoadDB builds a Set from it and publishes it, and the GUI
 * edits save a changed copy of the file before publishing a changed Set. Checks take a shared_ptr
 * snapshot through CurrentSet, so each keeps one Set while a writer swaps in another. Problems in
 * the file are logged and sent to the operator as notes.
 */
#include "engines/scoring/phishing.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/operatornotice.h"
#include "base/vx_array.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing_update.h"
#include "script/running_script.h"

namespace {

// ReadSet reads these in this order into verify_txt, verify_html, fake_html and fake_txt.
const char* const kRuleSections[] = {"VERIFY_TXT", "VERIFY_HTML", "FAKE_HTML", "FAKE_TXT"};

const char* TextOf(const String& s) { return s.GetData() != nullptr ? s.GetData() : ""; }

String Read(CFileINI& ini, const char* section, const char* key) {
  String value;
  ini.GetString(value, section, key, "");
  return value;
}

// n for a name that is the prefix followed by n in plain decimal (as "%d"
// writes it), else -1.
int NumberAfter(std::string_view name, char prefix) {
  // A length of 2 to 11 allows the prefix plus ten digits, which fit in long long before the
  // INT_MAX check; "R12" gives 12, while "R012", "R" and "R12c" give -1.
  if (name.size() < 2 || name.size() > 11 || name[0] != prefix || (name[1] == '0' && name.size() > 2)) return -1;
  long long n = 0;
  for (const char c : name.substr(1)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= INT_MAX ? static_cast<int>(n) : -1;
}

// The numbers n below count whose entry prefix+n the section holds, rising,
// each once: one walk over the section, whatever count says.
std::vector<int> NumbersPresent(CFileINI& ini, const char* section, char prefix, int count) {
  std::vector<int> numbers;
  ini.ForEachInSection(section, [&](std::string_view name, std::string_view) {
    const int n = NumberAfter(name, prefix);
    if (n >= 0 && n < count) numbers.push_back(n);
  });
  std::sort(numbers.begin(), numbers.end());
  // Sorted and unique, so NoteAbsent can walk it beside 0..count-1.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// The section's count as the file gives it, kept within the largest count
// read; a negative one is told and reads as no entry, as it always did.
int CountOf(CFileINI& ini, const char* section, std::vector<String>& notes) {
  const int count = ini.GetInt(section, "count", 0);
  // A count above kMaxCount reads as kMaxCount, so entries numbered past it are not read.
  if (count >= 0) return std::min(count, Cphishing::kMaxCount);
  String note;
  note.Format("[%s] count=%d is negative: no entry of the section is read", section, count);
  notes.push_back(note);
  return 0;
}

// Tells the entries that count names and the section does not hold, with
// the first few of their keys; they are skipped.
void NoteAbsent(const char* section, char prefix, int count, const std::vector<int>& present,
                std::vector<String>& notes) {
  // Example: count=5 with R0 and R2 present gives 3 absent and the note "... (R1, R3, R4): they
  // are skipped"; a fourth missing key would add ", ...".
  const long long absent = count - static_cast<long long>(present.size());
  if (absent <= 0) return;
  constexpr int kKeysNamed = 3;
  String keys;
  int named = 0;
  size_t next = 0;
  for (int n = 0; n < count && named < kKeysNamed; ++n) {
    if (next < present.size() && present[next] == n) {
      ++next;
      continue;
    }
    String key;
    key.Format("%s%c%d", named == 0 ? "" : ", ", prefix, n);
    keys.append(key.GetData(), key.GetLength());
    ++named;
  }
  if (absent > kKeysNamed) keys.append(", ...");
  String note;
  note.Format("[%s] count=%d names %lld %s not there (%s): %s", section, count, absent,
              absent == 1 ? "entry that is" : "entries that are", TextOf(keys),
              absent == 1 ? "it is skipped" : "they are skipped");
  notes.push_back(note);
}

// The rules of a section in key order. Only entries whose pattern key is
// there are read: an absent one would be an empty pattern, which matches
// every text. A pattern that does not compile is told; it never matches.
std::vector<Cphishing::REGOLE> ReadRules(CFileINI& ini, const char* section, std::vector<String>& notes) {
  const int count = CountOf(ini, section, notes);
  const std::vector<int> present = NumbersPresent(ini, section, 'R', count);
  NoteAbsent(section, 'R', count, present, notes);
  std::vector<Cphishing::REGOLE> rules;
  rules.reserve(present.size());
  char key[32];
  for (const int i : present) {
    Cphishing::REGOLE rule;
    std::snprintf(key, sizeof key, "R%d", i);
    rule.name = Read(ini, section, key);
    std::snprintf(key, sizeof key, "R%dc", i);
    rule.c = ini.GetInt(section, key, 0);
    std::snprintf(key, sizeof key, "R%dn", i);
    rule.n = ini.GetInt(section, key, 0);
    std::snprintf(key, sizeof key, "R%de", i);
    rule.e = Cphishing::OptionMask(TextOf(Read(ini, section, key)));
    const String why = phishing_update::PatternError(TextOf(rule.name), rule.e);
    if (!why.IsEmpty()) {
      String note;
      note.Format("[%s] R%d does not compile (%s): it never matches", section, i, TextOf(why));
      notes.push_back(note);
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

String EscapedDomain(const String& domain) {
  String escaped(domain);
  escaped.Replace(".", "\\.");
  return escaped;
}

// The first rule of the list whose pattern (with the domain put in) matches
// the text; its captures stay on the text and its capture number goes to rc.
bool TestList(const std::vector<Cphishing::REGOLE>& rules, String& text, const String& domain, int& rc) {
  for (const Cphishing::REGOLE& rule : rules) {
    // A script asked to stop waits for no verdict.
    if (ScriptStopRequested()) return false;
    // rc is set before each test, so after a match it is that rule's c, and after no match it
    // holds the last rule's c.
    rc = rule.c;
    String pattern(rule.name);
    // #D# takes the escaped domain when the rule's n is 1, and the domain as written otherwise.
    pattern.Replace("#D#", TextOf(rule.n == 1 ? EscapedDomain(domain) : domain));
    if (!text.IsEmpty() && text.eq(TextOf(pattern), rule.e) == 1) return true;
  }
  return false;
}

std::string_view View(const String& s) { return std::string_view(TextOf(s), static_cast<size_t>(s.size())); }

}  // namespace

Cphishing::Cphishing() : m_file_db(std::make_unique<CFileINI>()), m_set(std::make_shared<Set>()) {}

int Cphishing::OptionMask(const char* letters) {
  int mask = 0;
  // Each known letter sets one bit: "ix" gives 9, and other letters and a null string add nothing.
  for (const char* p = letters; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case 'i': mask |= 1; break;
      case 'm': mask |= 2; break;
      case 's': mask |= 4; break;
      case 'x': mask |= 8; break;
      default: break;
    }
  }
  return mask;
}

bool Cphishing::IsHostName(const char* name) {
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  // Accepts 1 to 253 bytes of dot-separated labels of 1 to 63 letters, digits and hyphens, with no
  // hyphen at a label's start or end.
  if (length == 0 || length > 253) return false;
  size_t label = 0;
  // The loop runs onto the terminating NUL so the last label is checked too; label 0 catches a
  // leading, doubled or trailing dot before name[i - 1] is read at i = 0, and name[i - label] is
  // the label's first byte.
  for (size_t i = 0; i <= length; ++i) {
    const char c = name[i];
    if (c == '.' || c == '\0') {
      if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
    ++label;
  }
  return true;
}

void Cphishing::SetPath(const char* path) {
  std::lock_guard<std::mutex> hold(m_writer);
  m_path.Empty();
  if (path != nullptr) m_path = path;
}

void Cphishing::SetAdapter(const char* ada) {
  std::lock_guard<std::mutex> hold(m_writer);
  m_adapter.Empty();
  if (ada != nullptr) m_adapter = ada;
}

// Its callers here hold m_writer, under which SetPath changes m_path.
String Cphishing::FilePath() const {
  String path(m_path);
  path.append("/db/phishing.db");
  return path;
}

std::shared_ptr<const Cphishing::Set> Cphishing::CurrentSet() {
  CSessionGuard hold(*this);
  // The shared_ptr copy keeps the set alive for the caller after a Publish swaps in another.
  return m_set;
}

void Cphishing::Publish(std::shared_ptr<const Set> set) {
  {
    CSessionGuard hold(*this);
    m_set.swap(set);
  }
  // The old set goes here, outside the lock (unless a check still holds
  // it): freeing a big list must not hold up the checks.
}

int Cphishing::ReloadDefaultDb() {
  std::lock_guard<std::mutex> hold(m_writer);
  // Only a file that loads whole replaces m_file_db; the published set changes only when LoadDB
  // next reads it.
  auto fresh = std::make_unique<CFileINI>();
  // An unreadable file keeps what was loaded before.
  if (!fresh->Load(TextOf(FilePath()))) return 0;
  m_file_db = std::move(fresh);
  return 1;
}

std::vector<String> Cphishing::ReadDomains(CFileINI& ini, const char* section, int count) {
  std::vector<std::pair<int, std::string_view>> found;
  ini.ForEachInSection(section, [&](std::string_view name, std::string_view value) {
    const int n = NumberAfter(name, 'D');
    // Only numbers below count with a non-empty value are taken; the views point into ini and are
    // copied into Strings before returning.
    if (n >= 0 && n < count && !value.empty()) found.emplace_back(n, value);
  });
  // File order is usually key order already; a stable sort keeps the first
  // entry of a name ahead of its copies.
  const auto by_number = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(found.begin(), found.end(), by_number)) std::stable_sort(found.begin(), found.end(), by_number);
  std::vector<String> domains;
  domains.reserve(found.size());
  // Only the first entry of each number is kept, and gaps close up: D0=a, D2=c, D2=d gives [a, c]
  // at positions 0 and 1.
  for (size_t i = 0; i < found.size(); ++i) {
    if (i == 0 || found[i].first != found[i - 1].first) {
      domains.emplace_back();
      domains.back().append(found[i].second.data(), static_cast<int>(found[i].second.size()));
    }
  }
  return domains;
}

bool Cphishing::ReadSet(CFileINI& ini, Set& set, std::vector<String>& notes) {
  const int count = CountOf(ini, "DOMAIN", notes);
  // Without a positive DOMAIN count nothing is read and LoadDB publishes no set; notes gathered so
  // far are still told.
  if (count <= 0) return false;
  NoteAbsent("DOMAIN", 'D', count, NumbersPresent(ini, "DOMAIN", 'D', count), notes);
  set.domains = ReadDomains(ini, "DOMAIN", count);
  set.verify_txt = ReadRules(ini, kRuleSections[0], notes);
  set.verify_html = ReadRules(ini, kRuleSections[1], notes);
  set.fake_html = ReadRules(ini, kRuleSections[2], notes);
  set.fake_txt = ReadRules(ini, kRuleSections[3], notes);
  // No built-in server: the file names it.
  set.url_update = Read(ini, "SETTING", "URL");
  set.Index();
  return true;
}

int Cphishing::LoadDB() {
  std::lock_guard<std::mutex> hold(m_writer);
  auto set = std::make_shared<Set>();
  std::vector<String> notes;
  // The set is built apart from the published one, so checks keep the old set until Publish, and a
  // failed read leaves it in place.
  const bool read = ReadSet(*m_file_db, *set, notes);
  Tell(notes);
  if (!read) return 0;
  Publish(std::move(set));
  return 1;
}

void Cphishing::Tell(const std::vector<String>& notes) {
  for (const String& note : notes) {
    String line;
    line.Format("Phishing database %s: %s", TextOf(FilePath()), TextOf(note));
    m_log.LogS(0, line.GetData(), "phishing", "Cphishing::LoadDB", "SYS", 0);
    OperatorNotice("%s", line.GetData());
  }
}

void Cphishing::WriteDomains(CFileINI& ini, const std::vector<String>& domains) {
  char key[32];
  // Positions become D0, D1, and so on; keys at or past the new count that the copied file still
  // holds stay there, but are not read, since ReadDomains takes only numbers below count.
  for (size_t i = 0; i < domains.size(); ++i) {
    std::snprintf(key, sizeof key, "D%zu", i);
    ini.WriteString("DOMAIN", key, TextOf(domains[i]));
  }
  ini.WriteInt("DOMAIN", "count", static_cast<int>(domains.size()));
}

bool Cphishing::SaveDomains(const std::vector<String>& domains) {
  auto copy = std::make_unique<CFileINI>();
  // The edit is made on a copy: if the save fails, m_file_db and the published set stay as they
  // were.
  copy->CopyFrom(*m_file_db);
  WriteDomains(*copy, domains);
  if (!copy->Save(TextOf(FilePath()))) return false;
  m_file_db = std::move(copy);
  // The new set copies the current one, rules included, and changes only its domains.
  auto set = std::make_shared<Set>(*CurrentSet());
  set->domains = domains;
  set->Index();
  Publish(std::move(set));
  return true;
}

int Cphishing::AddDomainFromGui(const char* domain) {
  // Checked before the lock; a name already listed (exact match) gives 0 without a save.
  if (!IsHostName(domain)) return 0;
  std::lock_guard<std::mutex> hold(m_writer);
  std::vector<String> domains = CurrentSet()->domains;
  for (const String& d : domains) {
    if (d == domain) return 0;
  }
  domains.emplace_back(domain);
  return SaveDomains(domains) ? 1 : 0;
}

int Cphishing::DeleteFromGui(const char* domain) {
  std::lock_guard<std::mutex> hold(m_writer);
  std::vector<String> domains = CurrentSet()->domains;
  // A null or unlisted domain leaves the list as it is, but it is still saved and the result is
  // that save's.
  for (size_t i = 0; domain != nullptr && i < domains.size(); ++i) {
    if (domains[i] == domain) {
      domains.erase(domains.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return SaveDomains(domains) ? 1 : 0;
}

int Cphishing::UpDateFromGui(const char* olddomain, const char* newdomain) {
  if (!IsHostName(newdomain)) return 0;
  std::lock_guard<std::mutex> hold(m_writer);
  std::vector<String> domains = CurrentSet()->domains;
  for (size_t i = 0; olddomain != nullptr && i < domains.size(); ++i) {
    if (domains[i] == olddomain) {
      // The renamed domain moves to the end, so the entries after it shift down one position and
      // one key.
      domains.erase(domains.begin() + static_cast<std::ptrdiff_t>(i));
      domains.emplace_back(newdomain);
      return SaveDomains(domains) ? 1 : 0;
    }
  }
  // An unlisted or null olddomain gives 1 without a save.
  return 1;
}

void Cphishing::ViewPhishingDB(VX_Array* arr) {
  if (arr == nullptr) return;
  const std::shared_ptr<const Set> set = CurrentSet();
  arr->Reset();
  char key[32];
  for (size_t i = 0; i < set->domains.size(); ++i) {
    std::snprintf(key, sizeof key, "D%zu", i);
    arr->AddValueS(key, TextOf(set->domains[i]));
  }
}

const char* Cphishing::GetDBDate() {
  std::lock_guard<std::mutex> hold(m_writer);
  // Kept in m_date_db so the returned pointer stays valid until the next call.
  m_date_db = Read(*m_file_db, "SETTING", "date");
  return TextOf(m_date_db);
}

int Cphishing::IsPhishing(CParseMail* parse_mail, String& fake_domain, int spf_res, const char* h_mail_from) {
  if (parse_mail == nullptr || parse_mail->m_email.IsEmpty()) return 0;
  const std::shared_ptr<const Set> set = CurrentSet();
  if (set->domains.empty() || set->verify_html.empty() || set->verify_txt.empty()) return 0;
  // raw is a copy because TestList leaves its captures on the text it tests; scanned (the body, or
  // else the raw message) feeds the link scan.
  String raw(parse_mail->m_email);
  const String& scanned = parse_mail->m_body.IsEmpty() ? parse_mail->m_email : parse_mail->m_body;
  const std::string_view text = View(scanned);
  // Domains the message does not name cannot pass VERIFY_TXT when its
  // rules need the name literally; the others are tried in list order.
  std::vector<size_t> order;
  if (set->literal_verify) {
    order = set->names.NamedIn(View(parse_mail->m_email));
  } else {
    order.resize(set->domains.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  }
  int rc = 0;
  // For each domain, VERIFY_TXT must match the raw text; then a miss on VERIFY_HTML lets FAKE_TXT
  // decide, while a hit hands its capture to FAKE_HTML.
  for (const size_t position : order) {
    if (ScriptStopRequested()) return 0;
    const String& domain = set->domains[position];
    if (!TestList(set->verify_txt, raw, domain, rc)) continue;
    // Without heuristics, a 0 result can leave in fake_domain the last domain that passed
    // VERIFY_TXT.
    fake_domain = domain;
    if (!TestList(set->verify_html, raw, domain, rc)) {
      if (TestList(set->fake_txt, raw, domain, rc)) return 1;
    } else {
      const int c = rc;
      // rc is the matching VERIFY_HTML rule's c, a 1-based capture number: c = 2 takes the second
      // capture, and 0 or a number past the captures skips FAKE_HTML.
      if (c >= 1 && c <= raw.m_result.GetSize()) {
        String capture(raw.m_result.GetAt(c - 1));
        if (!capture.IsEmpty() && TestList(set->fake_html, capture, domain, rc)) return 1;
      }
    }
    // With heuristics on, the first domain to pass VERIFY_TXT and no fake rule is decided below,
    // and later domains are not tried.
    if (!m_euristica) continue;

    // When spf_res is 0, an h_mail_from whose lowercased part after its first '@' equals the
    // domain clears fake_domain and gives 0.
    if (spf_res == 0 && h_mail_from != nullptr) {
      String sender(h_mail_from);
      sender.MakeLower();
      if (sender.eq("^.+?\\@(.+?)$", 0) == 1 && sender.m_result.GetSize() == 1 &&
          sender.m_result.GetAt(0) == fake_domain) {
        fake_domain.Empty();
        return 0;
      }
    }
    const String domain_pattern = EscapedDomain(domain);
    for (size_t start = 0; !ScriptStopRequested();) {
      // "HTTP:" is looked for only when no "http:" follows start.
      size_t at = text.find("http:", start);
      if (at == std::string_view::npos) at = text.find("HTTP:", start);
      if (at == std::string_view::npos) break;
      const size_t space = text.find(' ', at);
      // A link runs to the next space; a link with no space after it ends the scan.
      if (space == std::string_view::npos) break;
      String link;
      for (size_t i = at; i < space; ++i) {
        // CR and LF are dropped, so a link wrapped over lines is joined again.
        if (text[i] != '\n' && text[i] != '\r') link.append(text[i]);
      }
      // Option 1 is the 'i' bit of OptionMask: a link that the escaped domain does not match
      // case-insensitively is phishing, and one it matches still faces FAKE_TXT.
      if (link.eq(TextOf(domain_pattern), 1) != 1) return 1;
      if (TestList(set->fake_txt, link, domain, rc)) return 1;
      start = space + 1;
    }
    fake_domain.Empty();
    return 0;
  }
  return 0;
}
