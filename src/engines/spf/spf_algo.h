// CSPF_Algo: one SPF check of a sender, with its own state. It fetches the
// "v=spf1" record of the sender's mail domain through the shared resolver,
// expands its macros and walks its terms.
//
// Every DNS question counts against one lookup limit for the whole check
// (CNAME steps and the hosts behind MX and PTR answers included) and the
// whole check has a time budget; past either the result is TempError. A
// check during which a question got no reply, SERVFAIL or REFUSED is
// "unsettled": its verdict stands but must not be remembered.
//
// Records are read with these rules: all terms only set the default result
// and the walk goes on; include is a check of its own that matches only
// when it passes; redirect is used only when no term of its record matched
// and the record has no all term: the named record's terms are then walked
// as the record's own; a domain followed once by include or redirect is not
// followed again. A domain with more than one "v=spf1" record gives
// PermError, and so does an include or a used redirect that names a domain
// without one or a domain whose record led to it (a loop); one whose record
// cannot be looked up gives TempError. Either ends the check: the record that
// would have decided is not there to decide. A redirect that is not used is
// not looked up.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CDns;
class CDnsRES_RECORD;
class CLogSimple;

// Lower-cases the ASCII letters of text (DNS names and records compare so).
void LowerAscii(std::string& text);

class CSPF_Algo {
public:
  // Result codes.
  enum {
    kPass = 0,
    kSoftFail = 1,
    kFail = 2,
    kNeutral = 3,
    kNone = 4,
    kTempError = 5,
    kPermError = 6,
  };

  // Longest expansion of one text (a term's domain part, an explanation); a
  // longer one fails.
  static constexpr size_t kMaxExpansion = 8192;

  // dns may be null (every lookup then fails without asking). budget_ms is
  // the time the whole check may take, -1 without limit. log (may be null)
  // receives the notes of the check.
  CSPF_Algo(CDns* dns, int max_recursion, int budget_ms, CLogSimple* log);
  ~CSPF_Algo();
  CSPF_Algo(const CSPF_Algo&) = delete;
  CSPF_Algo& operator=(const CSPF_Algo&) = delete;

  // Takes the inputs of the check. An empty mailfrom becomes "helo@" and the
  // HELO name. False when ipsender is not a dotted IPv4 address.
  bool SetSender(const char* ipsender, const char* mailfrom, const char* helo);

  // The result for the sender's mail domain.
  int Check();

  // Walks record as the record of domain, expanding the macros of each
  // term's domain part as the term comes: the result code, Neutral for an
  // empty record or one holding a macro that cannot expand.
  int CheckRecord(const std::string& record, const std::string& domain);

  // False when a lookup got no usable reply or the budget ran out: the
  // verdict must not be cached.
  bool Settled() const { return !m_unsettled && !m_out_of_time; }
  int Lookups() const { return m_recursion; }

  // Domains already followed by include or redirect.
  bool FindInclude(const std::string& domain) const;

private:
  using Text = std::optional<std::string>;
  // One record in the walk, as published (macros unexpanded), the domain
  // its terms speak for and the domains whose records led to it, its own
  // last.
  struct Segment {
    std::string text;
    std::string domain;
    std::vector<std::string> chain;
  };
  // The outcome of one term: kNoMatch, or a result code that ends the walk.
  static constexpr int kNoMatch = -1;
  // What the terms of one segment leave for its end: whether one was an all
  // term, and the domain-specs of its redirects (views into the segment's
  // text).
  struct SegmentEnd {
    bool has_all = false;
    std::vector<std::string_view> redirects;
  };

  // Lookups (spf_lookup.cpp). Each counts one lookup before it asks; null
  // when nothing could be asked or the reply has no answers.
  // QueryTXT: the SPF records (texts whose first term is "v=spf1") joined by
  // "|"; records (may be null) receives how many there are.
  Text QueryTXT(const std::string& domain, int* records = nullptr);
  Text QueryA(const std::string& domain);
  Text QueryMX(const std::string& domain);
  Text QueryPTR(const std::string& addresses);
  // Addresses of every name, "|" between the names' lists.
  std::string AddressesOf(const std::vector<std::string>& names);
  // Asks into m_rec: true when a reply with answers came. Every lookup
  // takes what it needs from the reply before the next question. After it
  // m_unanswered tells whether the name went without an answer (no reply,
  // SERVFAIL, REFUSED, or not asked for want of lookups or time).
  bool Ask(const std::string& name, int type);
  int AttemptWait(std::chrono::steady_clock::time_point now) const;
  bool OutOfTime(std::chrono::steady_clock::time_point now);
  bool LimitReached() const;

  // Macro expansion (spf_macro.cpp): null for an empty text or a failed
  // expansion. fordomain: a record (true) or an explanation text (false).
  Text macro(const std::string& text, const std::string& domain, bool fordomain);
  // False when a macro of text could not expand (a character no macro may
  // hold, a letter the kind of text does not allow); asks nothing.
  static bool MacrosValid(const std::string& text, bool fordomain);
  std::string MacroValue(char letter, const std::string& domain);
  std::string ValidatedPtr();

  // The term walk (spf_walk.cpp).
  int Interpreter(const std::string& record, const std::string& domain);
  int Term(std::string_view term, const std::string& domain, int& default_result, SegmentEnd& end);
  // The expanded domain-spec of a term of domain's record; null when it
  // expands to no name (blanks or control characters in it).
  Text DomainSpec(std::string_view spec, const std::string& domain);
  int Ip4(std::string_view value, const std::string& domain, int qualifier);
  int AddressMechanism(std::string_view name, std::string_view value, const std::string& domain, int qualifier);
  bool AlreadyFollowed(const char* name, const std::string& value);
  // True (and noted) when value is a domain whose record led here.
  bool Loops(const char* name, const std::string& value);
  // The one "v=spf1" record of the target of an include or redirect into
  // record: kNoMatch, or the error that ends the check.
  int TargetRecord(const char* name, const std::string& target, std::string& record);
  int Include(const std::string& value, int qualifier);
  // Follows a redirect of domain's record: its record joins walk.
  int Redirect(std::string_view spec, const std::string& domain, std::vector<Segment>& walk);
  bool AnyAddressMatches(const Text& list, int bits, bool& bad);

  CDns* m_dns;
  std::unique_ptr<CDnsRES_RECORD> m_rec;
  CLogSimple* m_log;
  int m_max_recursion;
  std::chrono::steady_clock::time_point m_deadline;
  bool m_has_deadline;

  std::vector<std::string> m_db_include;
  int m_recursion = 0;
  unsigned char m_ip_sender_v4[4] = {0, 0, 0, 0};
  std::string m_ip_sender;
  std::string m_helo;
  std::string m_mailfrom;
  std::string m_domain_mail;
  std::string m_local_mail;
  // The expanded text of the last exp modifier; nothing reads it.
  std::string m_explain_msg;
  // The chain of the segment being walked.
  std::vector<std::string> m_chain;
  bool m_unsettled = false;
  bool m_unanswered = false;
  bool m_out_of_time = false;
};
