// The phishing check beside the plain reference on messages of a public mail
// corpus, with 1,000 protected domains of which a part are named in those
// messages (senders and link hosts): the same verdict and imitated domain
// for every message, with the heuristic on and off and with a sender that
// passed SPF. A fixed sample keeps the run short on a small machine; the
// corpus is fetched once into a cache folder, and without it the test is
// skipped with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/command_output.h"
#include "tests/engines/scoring/phishing_reference.h"

namespace {

constexpr int kDomains = 1000;
constexpr size_t kPerSet = 45;

bool IsHostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.'; }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The host name that starts at `at`, trimmed of points; "" when it has no point.
std::string HostAt(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && IsHostChar(text[end])) ++end;
  std::string host = text.substr(at, end - at);
  while (!host.empty() && host.back() == '.') host.pop_back();
  while (!host.empty() && host.front() == '.') host.erase(0, 1);
  return host.find('.') != std::string::npos && host.size() < 64 ? Lower(host) : std::string();
}

// Sender domains and link hosts the message names.
void CollectNames(const std::string& text, std::set<std::string>& names) {
  for (size_t at = text.find("http://"); at != std::string::npos; at = text.find("http://", at + 1)) {
    const std::string host = HostAt(text, at + 7);
    if (!host.empty()) names.insert(host);
  }
  for (size_t at = text.find("\nFrom:"); at != std::string::npos; at = text.find("\nFrom:", at + 1)) {
    const size_t line_end = text.find('\n', at + 1);
    const size_t mark = text.find('@', at);
    if (mark != std::string::npos && mark < line_end) {
      const std::string host = HostAt(text, mark + 1);
      if (!host.empty()) names.insert(host);
    }
  }
}

// The address of the first From line, as an envelope sender would give it.
std::string SenderOf(const std::string& text) {
  const size_t from = text.find("\nFrom:");
  if (from == std::string::npos) return "";
  const size_t mark = text.find('@', from);
  if (mark == std::string::npos || mark > text.find('\n', from + 1)) return "";
  size_t start = mark;
  while (start > 0 && (IsHostChar(text[start - 1]) || text[start - 1] == '_' || text[start - 1] == '+')) --start;
  size_t end = mark + 1;
  while (end < text.size() && IsHostChar(text[end])) ++end;
  return text.substr(start, end - start);
}

std::vector<std::string> Sample(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  const size_t step = std::max<size_t>(1, files.size() / kPerSet);
  for (size_t i = 0; i < files.size() && texts.size() < kPerSet; i += step) {
    std::ifstream in(files[i], std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return texts;
}

Cphishing::REGOLE Rule(const char* pattern, int c, int n, int e) {
  Cphishing::REGOLE rule;
  rule.name = pattern;
  rule.c = c;
  rule.n = n;
  rule.e = e;
  return rule;
}

// Rules as an update server would write them: senders and reply addresses
// at the domain; a link whose text names the domain; a link target elsewhere;
// log-in words next to the domain or the domain inside another host.
Cphishing::Set Rules() {
  Cphishing::Set set;
  set.verify_txt = {Rule("^From:[^\\r\\n]*[@.]#D#\\b", 0, 1, 1 | 2), Rule("^Reply-To:[^\\r\\n]*@#D#", 0, 1, 1 | 2)};
  set.verify_html = {Rule("<a[^>]+href=3?D?[\"']?(https?://[^\"' >]+)[^>]*>[^<]*#D#", 1, 1, 1 | 4),
                     Rule("href=3?D?[\"']?(http://[^\"' >]*#D#[^\"' >]*)", 1, 1, 1)};
  set.fake_html = {Rule("^https?://(?![^/]*#D#)", 0, 1, 1)};
  set.fake_txt = {Rule("(?:login|verify|account)[^\\s]*#D#", 0, 1, 1),
                  Rule("#D#\\.[a-z0-9-]+\\.(?:ru|cn|biz)", 0, 1, 1)};
  return set;
}

std::string RulesText(const char* section, const std::vector<Cphishing::REGOLE>& rules) {
  std::string text = std::string("[") + section + "]\r\ncount=" + std::to_string(rules.size()) + "\r\n";
  for (size_t i = 0; i < rules.size(); ++i) {
    const std::string r = "R" + std::to_string(i);
    const int e = rules[i].e;
    text += r + "=" + rules[i].name.GetData() + "\r\n" + r + "c=" + std::to_string(rules[i].c) + "\r\n" + r +
            "n=" + std::to_string(rules[i].n) + "\r\n" + r + "e=" + (e & 1 ? "i" : "") + (e & 2 ? "m" : "") +
            (e & 4 ? "s" : "") + "\r\n";
  }
  return text;
}

TEST(PhishingCorpus, SameVerdictsAsThePlainAlgorithm) {
  int status = 0;
  std::string data = Output("bash " + SourceRoot() + "/tools/fetch-mail-corpus", status);
  if (status != 0 || data.empty()) GTEST_SKIP() << "mail corpus not available (see the message above); not checked";
  data.erase(data.find_last_not_of('\n') + 1);

  std::vector<std::string> messages;
  for (const char* set : {"easy-ham-1", "hard-ham-1", "spam-1", "spam-2"}) {
    const std::vector<std::string> texts = Sample(data + "/" + set);
    ASSERT_FALSE(texts.empty()) << set;
    messages.insert(messages.end(), texts.begin(), texts.end());
  }
  std::set<std::string> named;
  for (const std::string& text : messages) CollectNames(text, named);
  ASSERT_GT(named.size(), 100u);

  // Named and made-up domains interleaved, a named one also in upper case
  // (listed twice, as the file allows), the rest made up.
  Cphishing::Set set = Rules();
  std::vector<std::string> names(named.begin(), named.end());
  if (names.size() > kDomains / 2) names.resize(kDomains / 2);
  for (size_t i = 0; set.domains.size() < static_cast<size_t>(kDomains); ++i) {
    if (i % 2 == 0 && i / 2 < names.size()) {
      set.domains.emplace_back(names[i / 2].c_str());
    } else {
      set.domains.emplace_back(("brand" + std::to_string(i) + (i % 3 ? ".example" : ".test")).c_str());
    }
  }
  std::string upper = names[names.size() / 2];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  set.domains[kDomains - 1] = upper.c_str();

  std::string db = "[DOMAIN]\r\n";
  for (size_t i = 0; i < set.domains.size(); ++i)
    db += "D" + std::to_string(i) + "=" + set.domains[i].GetData() + "\r\n";
  db += "count=" + std::to_string(set.domains.size()) + "\r\n";
  db += RulesText("VERIFY_TXT", set.verify_txt) + RulesText("VERIFY_HTML", set.verify_html) +
        RulesText("FAKE_HTML", set.fake_html) + RulesText("FAKE_TXT", set.fake_txt) + "[SETTING]\r\nfirm=1\r\n";
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path("db"));
  dir.Put("db/phishing.db", db);
  Cphishing phishing;
  phishing.SetPath(dir.Root().c_str());
  ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
  ASSERT_EQ(phishing.LoadDB(), 1);
  // The rules need the domain literally: the check takes its shortcut.
  ASSERT_TRUE(phishing.CurrentSet()->literal_verify);

  int verdicts[2] = {0, 0};
  int imitated = 0;
  for (size_t m = 0; m < messages.size(); ++m) {
    CParseMail mail;
    mail.LoadMail(messages[m].c_str());
    mail.Parse();
    // Heuristic on; on with the From address as a sender that passed SPF;
    // off.
    const int mode = static_cast<int>(m % 3);
    const bool heuristic = mode != 2;
    const int spf = mode == 1 ? 0 : 4;
    const std::string sender = SenderOf(messages[m]);
    const char* mail_from = mode == 1 ? sender.c_str() : nullptr;
    phishing.SetEuristica(heuristic);

    String fake;
    const int verdict = phishing.IsPhishing(&mail, fake, spf, mail_from);
    std::string expected_fake;
    const int expected = phishing_reference::Check(set, mail, expected_fake, spf, mail_from, heuristic);
    ASSERT_EQ(verdict, expected) << "message " << m << " mode " << mode << "\n" << messages[m].substr(0, 2000);
    ASSERT_EQ(phishing_reference::Bytes(fake), expected_fake) << "message " << m << " mode " << mode;
    ++verdicts[verdict];
    imitated += expected_fake.empty() ? 0 : 1;
  }
  std::printf("%zu messages, %zu named domains: %d phishing, %d not, %d with an imitated domain\n", messages.size(),
              named.size(), verdicts[1], verdicts[0], imitated);
  // Both verdicts, and imitated domains, occur in the sample.
  EXPECT_GT(verdicts[1], 0);
  EXPECT_GT(verdicts[0], 0);
  EXPECT_GT(imitated, 0);
}

}  // namespace
