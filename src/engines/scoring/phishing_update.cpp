/*
 * Checks and merges a downloaded phishing rule set. UpdateDB reads the URL, the adapter and the
 * firm on disk under the writer lock, then downloads with no lock held. Verify then checks the
 * status line, the length, the INI text, the firm and every count and key before any of it is
 * used. Under the writer lock again, UpdateDB rechecks the firm, applies the deleted and added
 * names, and copies the rule sections into a copy of the INI. It saves that copy and only then
 * makes the copy and a freshly read set current.
 */
#include "engines/scoring/phishing_update.h"

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engines/clients/http_client.h"
#include "engines/scoring/phishing.h"

namespace phishing_update {
namespace {

// A String without data yields "", so string views and C functions below never receive a null
// pointer.
const char* TextOf(const String& s) { return s.GetData() != nullptr ? s.GetData() : ""; }

// Accepts "HTTP/1.x" followed by a space and then 200, either at the end of the line or before a
// space: "HTTP/1.1 200 OK" passes, but "HTTP/1.1 2000" fails because the character after 200 is
// neither the end nor a space.
bool IsStatus200(const String& status) {
  const std::string_view line(TextOf(status));
  if (line.substr(0, 7) != "HTTP/1.") return false;
  const size_t space = line.find(' ');
  return space != std::string_view::npos && line.substr(space + 1, 3) == "200" &&
         (line.size() == space + 4 || line[space + 4] == ' ');
}

// False when a Content-Length header is present and differs from size.
bool LengthAgrees(const String& header, size_t size) {
  // The header is lowercased so its name matches in any case, and every Content-Length line found
  // is checked, so two lines with different values fail.
  std::string lower(TextOf(header));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t at = lower.find("\ncontent-length:"); at != std::string::npos;
       at = lower.find("\ncontent-length:", at + 1)) {
    // 16 is the length of "\ncontent-length:", so value starts just past the colon.
    const char* value = lower.c_str() + at + 16;
    while (*value == ' ' || *value == '\t') ++value;
    char* end = nullptr;
    const unsigned long long length = std::strtoull(value, &end, 10);
    // A value with no digits fails. With a 1200-byte body, "Content-Length: 1200" passes and
    // "1199" fails.
    if (end == value || static_cast<size_t>(length) != size) return false;
  }
  return true;
}

// A section with no count key passes unchecked. Otherwise count must lie in 0..max_count and each
// key prefix0..prefix(count-1) must exist, checked as a host name or compiled with its options
// from the key with "e" appended, e.g. R3e for R3.
bool CountAndKeys(CFileINI& ini, const char* section, const char* prefix, int max_count, bool hosts, bool patterns) {
  if (!ini.IsKeyExist(section, "count")) return true;
  const int count = ini.GetInt(section, "count", -1);
  if (count < 0 || count > max_count) return false;
  char key[32];
  String value, options;
  for (int i = 0; i < count; ++i) {
    std::snprintf(key, sizeof key, "%s%d", prefix, i);
    if (!ini.IsKeyExist(section, key)) return false;
    ini.GetString(value, section, key, "");
    if (hosts && !Cphishing::IsHostName(TextOf(value))) return false;
    if (patterns) {
      std::snprintf(key, sizeof key, "%s%de", prefix, i);
      ini.GetString(options, section, key, "");
      if (!PatternCompiles(TextOf(value), Cphishing::OptionMask(TextOf(options)))) return false;
    }
  }
  return true;
}

}  // namespace

String PatternError(const char* pattern, int options) {
  String text(pattern);
  // Any host name does: both forms of the substitution are plain text.
  text.Replace("#D#", "example\\.com");
  // A non-null code means the pattern compiled; the code is freed at once and the empty reason is
  // returned.
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(TextOf(text)), PCRE2_ZERO_TERMINATED,
                                   PatternOptions(options), &error, &offset, nullptr);
  String why;
  if (code != nullptr) {
    pcre2_code_free(code);
    return why;
  }
  // When the message cannot be fetched into the 256-unit buffer (a result of zero or below), the
  // reason is "no reason given".
  PCRE2_UCHAR message[256];
  why = pcre2_get_error_message(error, message, sizeof message) > 0 ? reinterpret_cast<const char*>(message)
                                                                    : "no reason given";
  return why;
}

bool PatternCompiles(const char* pattern, int options) { return PatternError(pattern, options).IsEmpty(); }

// Checks run in order and the first failure returns false. A body with a NUL is refused because
// LoadBuffer gets it as a NUL-terminated text and would silently drop the rest.
bool Verify(const String& status_line, const String& header, const String& body, bool complete, int old_firm,
            int max_count, CFileINI& down) {
  if (!IsStatus200(status_line) || !complete) return false;
  const size_t size = static_cast<size_t>(body.size());
  if (size == 0 || std::memchr(TextOf(body), '\0', size) != nullptr) return false;
  if (!LengthAgrees(header, size)) return false;
  if (!down.LoadBuffer(TextOf(body))) return false;
  const int firm = down.GetInt("SETTING", "firm", 0);
  // The firm must be positive and strictly above the one on disk, so a repeat is refused: old 7
  // and new 7 fails.
  if (firm <= 0 || firm <= old_firm) return false;
  if (!CountAndKeys(down, "DOMAIN", "D", max_count, true, false)) return false;
  if (!CountAndKeys(down, "DELETE", "D", max_count, true, false)) return false;
  for (const char* section : {"VERIFY_TXT", "VERIFY_HTML", "FAKE_HTML", "FAKE_TXT"}) {
    if (!CountAndKeys(down, section, "R", max_count, false, true)) return false;
  }
  return true;
}

namespace {

const char* const kSections[] = {"VERIFY_TXT", "VERIFY_HTML", "FAKE_HTML", "FAKE_TXT"};

std::string Lower(const String& s) {
  std::string lower(TextOf(s), static_cast<size_t>(s.size()));
  // ASCII only, as String::MakeLower does.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

String ReadKey(CFileINI& ini, const char* section, const char* key) {
  String value;
  ini.GetString(value, section, key, "");
  return value;
}

// A section with a positive count in the download overwrites count and R0..R(count-1), with their
// c, n and e keys, in the target; a count of zero or less leaves the target's section as it was.
void CopyRules(CFileINI& down, CFileINI& target, const char* section) {
  const int count = down.GetInt(section, "count", 0);
  if (count <= 0) return;
  target.WriteInt(section, "count", count);
  char key[32];
  for (int i = 0; i < count; ++i) {
    for (const char* suffix : {"", "c", "n", "e"}) {
      std::snprintf(key, sizeof key, "R%d%s", i, suffix);
      target.WriteString(section, key, TextOf(ReadKey(down, section, key)));
    }
  }
}

}  // namespace
}  // namespace phishing_update

// Returns 1 once the merged file is saved, and 0 for a failed request, a response Verify refuses,
// a firm no longer new or a failed save.
int Cphishing::UpdateDB() {
  using namespace phishing_update;
  String url, adapter;
  int old_firm = 0;
  {
    std::lock_guard<std::mutex> hold(m_writer);
    url = CurrentSet()->url_update;
    adapter = m_adapter;
    old_firm = m_file_db->GetInt("SETTING", "firm", 0);
  }
  // The download runs without any lock.
  CBrevantHTTPClient client;
  client.SetIPAdatper(TextOf(adapter));
  client.SetTimeOut(kUpdateTimeout);
  client.SetAgentName("Brevant Antispam HTTPClient");
  client.SetMaxBufferLen(kUpdateLimitKb);
  if (client.SendRequest(0, TextOf(url), nullptr) != 1) return 0;
  CFileINI down;
  // A read that ended in any other way than the peer closing counts as incomplete.
  const bool complete = client.LastReadEnd() == CBrevantHTTPClient::ReadEnd::kPeerClosed;
  if (!Verify(client.StatusLine(), client.Header(), client.Body(), complete, old_firm, kMaxCount, down)) return 0;

  std::lock_guard<std::mutex> hold(m_writer);
  // Another update may have merged meanwhile.
  const int firm = down.GetInt("SETTING", "firm", 0);
  // For example, when two updates both fetched firm 8 over 7, the second finds 8 on disk and
  // stops.
  if (firm <= m_file_db->GetInt("SETTING", "firm", 0)) return 0;
  // Each deleted name removes its first remaining match; hashes keep the
  // merge near-linear on big lists.
  const std::vector<String> gone = ReadDomains(down, "DELETE", down.GetInt("DELETE", "count", 0));
  const std::vector<String> added = ReadDomains(down, "DOMAIN", down.GetInt("DOMAIN", "count", 0));
  std::unordered_map<std::string, int> deleted;
  // Counting per lowercased name lets a name listed twice remove two copies: deleting a.com twice
  // from a.com, A.com, b.com leaves b.com.
  for (const String& name : gone) ++deleted[Lower(name)];
  const std::shared_ptr<const Set> current = CurrentSet();
  std::vector<String> domains;
  domains.reserve(current->domains.size() + added.size());
  std::unordered_set<std::string> present;
  present.reserve(current->domains.size() + added.size());
  for (const String& d : current->domains) {
    std::string lower = Lower(d);
    auto hit = deleted.find(lower);
    if (hit != deleted.end() && hit->second > 0) {
      --hit->second;
      continue;
    }
    // Kept names go into present, so an added name equal to one of them in any case, or to an
    // earlier addition, is not appended again.
    present.insert(std::move(lower));
    domains.push_back(d);
  }
  for (const String& name : added) {
    std::string lower = Lower(name);
    // Added names are stored lowercased, while kept names keep their case.
    if (present.insert(lower).second) domains.emplace_back(lower.c_str());
  }
  auto merged = std::make_unique<CFileINI>();
  // The merge works on a copy, so m_file_db stays unchanged when the save fails.
  merged->CopyFrom(*m_file_db);
  for (const char* section : kSections) CopyRules(down, *merged, section);
  merged->WriteInt("SETTING", "firm", firm);
  merged->WriteString("SETTING", "date", TextOf(ReadKey(down, "SETTING", "date")));
  WriteDomains(*merged, domains);
  if (!merged->Save(TextOf(FilePath()))) return 0;
  m_file_db = std::move(merged);
  auto set = std::make_shared<Set>();
  std::vector<String> notes;
  // When the saved file lists no domain, the previous set stays published, yet the saved file is
  // current and the notes are still told.
  if (ReadSet(*m_file_db, *set, notes)) Publish(std::move(set));
  Tell(notes);
  return 1;
}
