// The phishing check written plainly, step by step as the engine's algorithm
// reads: every protected domain in list order, every rule compiled and
// matched on the text, no index and no shortcut. Tests and the check's fuzz
// target set the engine's verdict and imitated domain beside this one's.
#pragma once

#include <string>
#include <string_view>

#include "base/str.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing.h"

namespace phishing_reference {

inline std::string Bytes(const String& s) {
  return s.IsEmpty() ? std::string() : std::string(s.GetData(), static_cast<size_t>(s.size()));
}

// The first rule of the list that matches the text, its captures left on the
// text; rc takes the capture number of every rule tried.
inline bool TestList(const std::vector<Cphishing::REGOLE>& rules, String& text, const String& domain, int& rc) {
  for (const Cphishing::REGOLE& rule : rules) {
    rc = rule.c;
    String d(domain);
    if (rule.n == 1) d.Replace(".", "\\.");
    String pattern(rule.name);
    pattern.Replace("#D#", d.IsEmpty() ? "" : d.GetData());
    if (!text.IsEmpty() && text.eq(pattern.IsEmpty() ? "" : pattern.GetData(), rule.e) == 1) return true;
  }
  return false;
}

// The verdict (1 phishing) for the message; fake receives the imitated
// domain as the engine's fake_domain would.
inline int Check(const Cphishing::Set& set, CParseMail& mail, std::string& fake, int spf_res, const char* mail_from,
                 bool heuristic) {
  if (mail.m_email.IsEmpty()) return 0;
  if (set.domains.empty() || set.verify_html.empty() || set.verify_txt.empty()) return 0;
  String raw(mail.m_email);
  const std::string text = Bytes(mail.m_body.IsEmpty() ? mail.m_email : mail.m_body);
  int rc = 0;
  for (const String& d : set.domains) {
    raw.m_result.RemoveAll();
    if (!TestList(set.verify_txt, raw, d, rc)) continue;
    fake = Bytes(d);
    raw.m_result.RemoveAll();
    if (!TestList(set.verify_html, raw, d, rc)) {
      raw.m_result.RemoveAll();
      if (TestList(set.fake_txt, raw, d, rc)) return 1;
    } else if (rc >= 1 && rc <= raw.m_result.GetSize()) {
      String capture(raw.m_result.GetAt(rc - 1));
      if (!capture.IsEmpty() && TestList(set.fake_html, capture, d, rc)) return 1;
    }
    if (!heuristic) continue;

    if (spf_res == 0 && mail_from != nullptr) {
      String sender(mail_from);
      sender.MakeLower();
      if (sender.eq("^.+?\\@(.+?)$", 0) == 1 && sender.m_result.GetSize() == 1 &&
          Bytes(sender.m_result.GetAt(0)) == fake) {
        fake.clear();
        return 0;
      }
    }
    String escaped(d);
    escaped.Replace(".", "\\.");
    for (size_t start = 0;;) {
      size_t at = text.find("http:", start);
      if (at == std::string::npos) at = text.find("HTTP:", start);
      if (at == std::string::npos) break;
      const size_t space = text.find(' ', at);
      if (space == std::string::npos) break;
      std::string link_text;
      for (size_t i = at; i < space; ++i) {
        if (text[i] != '\r' && text[i] != '\n') link_text += text[i];
      }
      String link(link_text.c_str());
      if (link.eq(escaped.GetData(), 1) != 1) return 1;
      if (TestList(set.fake_txt, link, d, rc)) return 1;
      start = space + 1;
    }
    fake.clear();
    return 0;
  }
  return 0;
}

}  // namespace phishing_reference
