/*
 * Reads and writes the daemon's INI configuration through one table in which each key names its
 * section, its typed member of CConfigValues, its default and its rules. ReadConfig walks the
 * table to build a fresh values object from the entries held in memory, adds the derived values
 * and publishes it as an immutable shared snapshot. SaveConfig writes the current snapshot back
 * into the entries, section by section, and saves the file with mode 0600, first keeping a ".bak"
 * copy when the last load skipped lines. m_session makes loads, reads, saves and updates wait for
 * each other, while m_publish_lock guards only the snapshot pointer and the path, so Get holds it
 * only briefly.
 */
#include "core/config.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <variant>

#include "base/checksum_md5.h"
#include "base/copy_aside.h"
#include "base/sortedarray.h"
#include "base/textnum.h"
#include "base/utility.h"

namespace {

using V = CConfigValues;
using Field = std::variant<String V::*, int V::*, float V::*, bool V::*, int64_t V::*, CConfigList V::*>;

// Bit flags that are combined in ConfigKey::rules and tested with "&", so one key can carry
// several of them.
enum Rule : unsigned {
  kPlain = 0,
  kNeverWritten = 1,  // read from the file, never written back
  kReplyLine = 2,     // held with CR LF, written without
  kAllFourKeys = 4,   // list of exactly four keys, empty ones skipped, stale ones kept
  kSortedByName = 8,  // list sorted case-insensitively as text
};

// Neutral placeholders: administrators set their own zones and hosts.
const char* const kDnsDefault[] = {"127.0.0.1", nullptr};
const char* const kDnsblDefault[] = {"bl1.dnsbl.example|1.450", "bl2.dnsbl.example|1.450", "bl3.dnsbl.example|4.850",
                                     "bl4.dnsbl.example|4.500", nullptr};
const char* const kGreyWhiteDefault[] = {"example.com||", nullptr};
const char* const kScriptDefault[] = {"1|core.vx", nullptr};
const char* const kNoEntries[] = {nullptr};

// One row of the key table; which member type the field variant holds decides how the text is
// parsed on read and formatted on write.
struct ConfigKey {
  const char* section;
  const char* name;  // for a list, the stem of its numbered keys
  Field field;
  const char* fallback;             // a scalar's default, as the file would hold it
  const char* const* list_default;  // a list's entries when none is read
  unsigned rules;
};

// A scalar row has a text fallback and no list default.
ConfigKey Scalar(const char* section, const char* name, Field field, const char* fallback, unsigned rules = kPlain) {
  return {section, name, field, fallback, nullptr, rules};
}

// A list row has a null-terminated array of default entries and no scalar fallback.
ConfigKey List(const char* section, const char* name, CConfigList V::*field, const char* const* fallback,
               unsigned rules = kPlain) {
  return {section, name, field, nullptr, fallback, rules};
}

// Every key with its default, in the order the file is written: a file that
// starts empty gets its sections and keys in exactly this order.
const ConfigKey kKeys[] = {
    Scalar("CONFIG", "app_path", &V::app_path, "", kNeverWritten),
    Scalar("CONFIG", "loglevel", &V::LogLevel, "0"),
    Scalar("CONFIG", "listen_ip", &V::ListenIP, "0.0.0.0"),
    Scalar("CONFIG", "listen_port", &V::ListenPort, "25"),
    Scalar("CONFIG", "n_max_listen", &V::MaxListen, "20"),
    Scalar("CONFIG", "smtp_server1", &V::server_smtp1, "localhost"),
    Scalar("CONFIG", "smtp_server2", &V::server_smtp2, ""),
    Scalar("CONFIG", "smtp_server3", &V::server_smtp3, ""),
    Scalar("CONFIG", "smtp_server4", &V::server_smtp4, ""),
    Scalar("CONFIG", "smtp_port1", &V::server_smtp_port1, "225"),
    Scalar("CONFIG", "smtp_port2", &V::server_smtp_port2, "0"),
    Scalar("CONFIG", "smtp_port3", &V::server_smtp_port3, "0"),
    Scalar("CONFIG", "smtp_port4", &V::server_smtp_port4, "0"),
    Scalar("CONFIG", "smtp_type", &V::smtp_type, "1"),
    Scalar("CONFIG", "trasp_1", &V::trasp_1, "mail.example.com"),
    Scalar("CONFIG", "trasp_2", &V::trasp_2, ""),
    Scalar("CONFIG", "trasp_3", &V::trasp_3, ""),
    Scalar("CONFIG", "trasp_4", &V::trasp_4, ""),
    Scalar("CONFIG", "myippub", &V::myippub, ""),
    Scalar("CONFIG", "myname", &V::myname, ""),
    Scalar("CONFIG", "myemail", &V::myemail, ""),
    Scalar("CONFIG", "score_for_spam", &V::score_for_spam, "5.0"),
    Scalar("CONFIG", "score_for_spam_max_hit", &V::score_for_spam_max_hit, "20.0"),
    Scalar("CONFIG", "socket_select_time", &V::as_socket_select_time, "300"),
    Scalar("CONFIG", "buffer_socket_size", &V::as_buffer_socket_size, "4096"),
    Scalar("CONFIG", "krnversion", &V::cversion, ""),
    Scalar("CONFIG", "log_rot_type", &V::log_rot_type, "2"),
    Scalar("CONFIG", "log_rot_value", &V::log_rot_value, "1"),

    List("DNS", "nameserver", &V::Dnsdb, kDnsDefault, kAllFourKeys),
    Scalar("DNS", "timeout_millisecond", &V::dns_timeout_millisecond, "2000"),
    Scalar("DNS", "delete_old_record_type", &V::dns_delete_old_record_type, "60"),
    Scalar("DNS", "delete_old_record_time", &V::dns_delete_old_record_time, "30"),

    List("DNSBL", "nameserver", &V::DnsBLdb, kDnsblDefault),
    List("DNSBL", "wip", &V::DnsBLdb_white, kNoEntries),
    Scalar("DNSBL", "timeout_millisecond", &V::dnsbl_timeout_millisecond, "2100"),
    Scalar("DNSBL", "timeout_millisecond_sc", &V::dnsbl_timeout_millisecond_sc, "500"),
    Scalar("DNSBL", "delete_old_record_type", &V::dnsbl_delete_old_record_type, "60"),
    Scalar("DNSBL", "delete_old_record_time", &V::dnsbl_delete_old_record_time, "30"),
    Scalar("DNSBL", "maxhit", &V::dnsbl_maxhit, "3"),
    Scalar("DNSBL", "maxreplies", &V::dnsbl_maxreplies, "4"),
    Scalar("DNSBL", "enable_dnsbl", &V::enable_dnsbl, "1"),
    Scalar("DNSBL", "reject_dnsbl", &V::reject_dnsbl, "1"),

    List("FIREWALL", "relayip", &V::relay_ip, kNoEntries),
    Scalar("FIREWALL", "max_session_ip", &V::max_session_ip, "3"),
    Scalar("FIREWALL", "error_max", &V::error_max, "3"),
    Scalar("FIREWALL", "cmd_noop", &V::cmd_noop, "3"),
    Scalar("FIREWALL", "timeout_client", &V::timeout_client, "60"),

    Scalar("BAYES", "occorenze_per", &V::occorenze_per, "32.0"),
    Scalar("BAYES", "p_bayes_ham", &V::p_bayes_ham, "-3.99"),
    Scalar("BAYES", "p_bayes_spam", &V::p_bayes_spam, "5.1"),
    Scalar("BAYES", "bayes_delete_mail_type", &V::bayes_delete_mail_type, "3600"),
    Scalar("BAYES", "bayes_delete_mail_time", &V::bayes_delete_mail_time, "72"),

    Scalar("GREYLIST", "grey_delete_mail_type", &V::grey_delete_mail_type, "3600"),
    Scalar("GREYLIST", "grey_delete_mail_time", &V::grey_delete_mail_time, "12"),
    Scalar("GREYLIST", "grey_embargo_type", &V::grey_embargo_type, "60"),
    Scalar("GREYLIST", "grey_embargo_time", &V::grey_embargo_time, "1"),
    Scalar("GREYLIST", "grey_forged_score", &V::grey_forged_score, "0.9"),
    List("GREYLIST", "wip", &V::grey_ip_white, kGreyWhiteDefault),

    Scalar("ALWL", "alwl_transito_type", &V::alwl_transito_type, "3600"),
    Scalar("ALWL", "alwl_transito_time", &V::alwl_transito_time, "96"),
    Scalar("ALWL", "alwl_score", &V::alwl_score, "-10.0"),

    Scalar("HELO", "helo_rfc", &V::p_helo_rfc, "5.0"),
    Scalar("HELO", "helo_ip", &V::p_helo_ip, "2.5"),
    Scalar("HELO", "helo_forget_reject", &V::helo_forget_reject, "1"),
    Scalar("HELO", "p_helo_forget", &V::p_helo_forget, "10.0"),

    Scalar("RFC", "rfc421", &V::rfc_421, "421 <%s> Service not available, closing transmission channel", kReplyLine),
    Scalar("RFC", "rfc550", &V::rfc_550, "550 5.7.1 Message rejected by internal domain policy. %s", kReplyLine),
    Scalar("RFC", "rfc554", &V::rfc_554, "554 5.7.7 %s", kReplyLine),
    Scalar("RFC", "rfc530", &V::rfc_530, "530 Relaying not allowed", kReplyLine),
    Scalar("RFC", "rfc451", &V::rfc_451, "451 4.7.1 GREY LIST try again later", kReplyLine),

    Scalar("COMMUNITY", "cmy_key", &V::cmy_key, ""),
    Scalar("COMMUNITY", "cmy_timeout", &V::cmy_timeout, "400"),
    Scalar("COMMUNITY", "cmy_softfail", &V::cmy_softfail, "2.5"),
    Scalar("COMMUNITY", "cmy_fail", &V::cmy_fail, "5.0"),
    Scalar("COMMUNITY", "cmy_hardfail", &V::cmy_hardfail, "10.0"),
    // No public service exists: a documentation address (RFC 5737).
    Scalar("COMMUNITY", "cmy_server", &V::cmy_server, "192.0.2.66"),

    Scalar("SPF", "spf_enable", &V::spf_enable, "1"),
    Scalar("SPF", "spf_reject_fail", &V::spf_reject_fail, "1"),
    Scalar("SPF", "spf_score_pass", &V::spf_score_pass, "0.0"),
    Scalar("SPF", "spf_score_softfail", &V::spf_score_softfail, "4.9"),
    Scalar("SPF", "spf_score_fail", &V::spf_score_fail, "5.0"),
    Scalar("SPF", "spf_cache_type", &V::spf_cache_type, "86400"),
    Scalar("SPF", "spf_cache_time", &V::spf_cache_time, "2"),
    Scalar("SPF", "spf_max_recursion", &V::spf_max_recursion, "30"),

    Scalar("CONFIG", "adapter_ip", &V::adapter_ip, ""),

    Scalar("PHISHING", "phishing_score", &V::phishing_score, "10.0"),
    Scalar("PHISHING", "automatico", &V::phishing_automatico, "0"),
    Scalar("PHISHING", "euristica", &V::phishing_euristica, "1"),
    Scalar("PHISHING", "tempo", &V::phishing_tempoagg, "0"),

    Scalar("READMIN", "enable", &V::ReAdmin_enable, "0"),
    Scalar("READMIN", "port", &V::ReAdmin_port, "33"),
    Scalar("READMIN", "max_listen", &V::ReAdmin_max_listen, "20"),
    Scalar("READMIN", "key", &V::ReAdmin_key, ""),  // generated when empty
    Scalar("READMIN", "superuser", &V::ReAdmin_administrator, "root"),
    // The MD5 digest of "pirql", the installation's first password.
    Scalar("READMIN", "password", &V::ReAdmin_password, "02183897b6b5788269e178f26a8a44f0"),
    Scalar("READMIN", "socket_select_time", &V::re_socket_select_time, "300"),
    Scalar("READMIN", "buffer_socket_size", &V::re_buffer_socket_size, "4096"),
    List("READMIN", "ip_allow", &V::ReAdmin_ip_allow, kNoEntries),

    Scalar("VX_SCRIPT", "enable", &V::vx_enable, "0"),
    Scalar("VX_SCRIPT", "enable_cache_script", &V::vx_enable_coche, "0"),
    List("VX_SCRIPT", "vx", &V::vx_file_script, kScriptDefault, kSortedByName),

    Scalar("WEBGUI", "listen", &V::web_listenip, "0.0.0.0"),
    Scalar("WEBGUI", "port", &V::web_listentport, "6969"),
    Scalar("WEBGUI", "maxconn", &V::web_maxconn, "20"),
    Scalar("WEBGUI", "buffer_out", &V::web_buffer_out, "1024"),
    Scalar("WEBGUI", "time_keep_alive", &V::web_time_keep_alive, "10"),
    Scalar("WEBGUI", "num_server", &V::web_num_server, "5"),
    Scalar("WEBGUI", "max_select_socket_server", &V::web_max_select_socket_server, "600"),
    Scalar("WEBGUI", "min_select_socket_child", &V::web_min_select_socket_child, "150"),
    Scalar("WEBGUI", "path", &V::web_path, ""),  // derived from app_path when empty

    Scalar("HEADER_MSG", "x_subject", &V::header_subject, "***SPAM***"),
    Scalar("HEADER_MSG", "x_brevant_spam", &V::header_x_brevant_spam, "X-BREVANT-Spam: YES"),
};

// Appended to reply texts on read and removed from them again on write.
constexpr const char kCrLf[] = "\r\n";

// For example, stem "nameserver" and index 2 give "nameserver_2".
void ListKeyName(String& out, const ConfigKey& key, int index) { out.Format("%s_%d", key.name, index); }

// A plain list reads name_0 upward and stops at the first empty one, so with _0, _1 and _3 set it
// gets two entries; a four-key list reads exactly _0 to _3, skips the empty _2 and gets three.
CConfigList ReadList(CFileINI& ini, const ConfigKey& key) {
  CConfigList list;
  String name;
  String value;
  const int last = (key.rules & kAllFourKeys) ? 3 : INT_MAX;
  for (int i = 0; i <= last; ++i) {
    ListKeyName(name, key, i);
    ini.GetString(value, key.section, name.GetData(), "");
    if (value.IsEmpty()) {
      if (key.rules & kAllFourKeys) continue;
      break;
    }
    list.append(value);
  }
  // Only an empty result takes the defaults, and defaults are not sorted; a list whose default is
  // kNoEntries stays empty.
  if (list.size() == 0) {
    for (const char* const* entry = key.list_default; *entry != nullptr; ++entry) list.append(String(*entry));
  } else if (key.rules & kSortedByName) {
    CSortedArray<String, const String&> sorted;
    for (int i = 0; i < list.size(); ++i) sorted.Add(list[i]);
    sorted.SetCompareFunction(CompareByNameNoCase);
    sorted.Sort(0, -1);
    // The sorted array holds the same number of entries, so copying back by index replaces every
    // entry.
    for (int i = 0; i < list.size(); ++i) list[i] = sorted.GetAt(i);
  }
  return list;
}

// A missing scalar key gets its fallback text from GetString, which then goes through the same
// parsing as a value read from the file.
void ReadKey(CFileINI& ini, const ConfigKey& key, V& values) {
  if (auto list = std::get_if<CConfigList V::*>(&key.field)) {
    values.** list = ReadList(ini, key);
    return;
  }
  String text;
  ini.GetString(text, key.section, key.name, key.fallback);
  // An empty text is parsed from a literal rather than from its data pointer.
  const char* raw = text.IsEmpty() ? "" : text.GetData();
  std::visit(
      [&](auto member) {
        using Member = std::remove_reference_t<decltype(values.*member)>;
        if constexpr (std::is_same_v<Member, String>) {
          values.*member = text;
          // Reply texts are held ready to send with CR LF; AppendEntries strips it again, so the
          // file never holds it.
          if (key.rules & kReplyLine) (values.*member) += kCrLf;
        } else if constexpr (std::is_same_v<Member, int>) {
          values.*member = TextToInt(raw);
        } else if constexpr (std::is_same_v<Member, float>) {
          values.*member = TextToFloat(raw);
        } else if constexpr (std::is_same_v<Member, bool>) {
          // Any nonzero number counts as true, so "2" reads as true and is written back as "1".
          values.*member = TextToInt(raw) != 0;
        } else if constexpr (std::is_same_v<Member, int64_t>) {
          values.*member = std::strtoll(raw, nullptr, 10);
        }
      },
      key.field);
}

// Bytes that differ at every start: the kernel's source, else the library's.
void FillRandom(unsigned char* buffer, size_t size) {
  // Calls getrandom until the buffer is full; an error or a zero result stops the loop, and the
  // bytes already filled are kept while std::random_device fills the rest.
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled == size) return;
  std::random_device source;
  for (; filled < size; ++filled) buffer[filled] = static_cast<unsigned char>(source());
}

// A fresh administration key: the MD5 digest of 1024 random bytes from 1
// to 253.
String NewAdminKey() {
  unsigned char raw[1024];
  FillRandom(raw, sizeof raw);
  char text[sizeof raw + 1];
  // Each byte is mapped into 1..253, so no NUL ends the text early: raw 0 gives 1, raw 252 gives
  // 253, raw 253 wraps to 1.
  for (size_t i = 0; i < sizeof raw; ++i) text[i] = static_cast<char>(raw[i] % 253 + 1);
  text[sizeof raw] = '\0';
  return String(MD5(text));
}

// The application directory with exactly one "/" behind it, so reloads that
// feed it back never grow it.
String ApplicationDirectory() {
  String path;
  MakeAppPath(path, "");
  int length = path.GetLength();
  while (length > 0 && path.GetAt(length - 1) == '/') --length;
  String dir;
  dir.append(path.GetData(), length);
  dir += "/";
  return dir;
}

// Runs after every key is read. A generated key reaches the file only through a later SaveConfig,
// because ReAdmin_key is written back; app_path is never written, so a derived one is rebuilt at
// each read.
void ApplyDerivedValues(V& values) {
  // An empty key gets a new random one each time the values are read, until one is saved.
  if (values.ReAdmin_key.IsEmpty()) values.ReAdmin_key = NewAdminKey();
  if (values.web_path.IsEmpty()) {
    if (values.app_path.IsEmpty()) values.app_path = ApplicationDirectory();
    // Derived only when web_path is empty; a web_path read from the file is kept as it is.
    values.web_path = values.app_path + "/www/";
  }
}

// The entries of one key as (name, value) pairs to write.
struct Entry {
  String name;
  String value;
};

// A list gives one entry per item, named _0 up to its size minus one; a scalar gives a single
// entry under its own name.
void AppendEntries(const ConfigKey& key, const V& values, Vector<Entry>& out) {
  Entry entry;
  if (auto list = std::get_if<CConfigList V::*>(&key.field)) {
    const CConfigList& items = values.**list;
    for (int i = 0; i < items.size(); ++i) {
      ListKeyName(entry.name, key, i);
      entry.value = items[i];
      out.append(entry);
    }
    return;
  }
  entry.name = key.name;
  std::visit(
      [&](auto member) {
        using Member = std::remove_cvref_t<decltype(values.*member)>;
        if constexpr (std::is_same_v<Member, String>) {
          entry.value = values.*member;
          // Replace removes every CR LF in the text, not only the one at its end.
          if (key.rules & kReplyLine) entry.value.Replace(kCrLf, "");
        } else if constexpr (std::is_same_v<Member, int>) {
          entry.value.Format("%d", values.*member);
        } else if constexpr (std::is_same_v<Member, float>) {
          // "%f" always writes six decimals, so a score of 5 is saved as "5.000000".
          entry.value.Format("%f", static_cast<double>(values.*member));
        } else if constexpr (std::is_same_v<Member, bool>) {
          entry.value = values.*member ? "1" : "0";
        } else if constexpr (std::is_same_v<Member, int64_t>) {
          entry.value.Format("%lld", static_cast<long long>(values.*member));
        }
      },
      key.field);
  out.append(entry);
}

// Deletes the keys of a list from its length upward, up to the first index
// that is not in the file.
void DeleteStaleListKeys(CFileINI& ini, const ConfigKey& key, const V& values) {
  // std::get throws unless the row is a list; WriteValues calls this only for list rows.
  const CConfigList& items = values.*std::get<CConfigList V::*>(key.field);
  String name;
  // Deletes from the list's new length upward and stops at the first missing index: a list cut
  // from five to three entries loses _3 and _4.
  for (int i = items.size();; ++i) {
    ListKeyName(name, key, i);
    if (!ini.IsKeyExist(key.section, name.GetData())) break;
    ini.DeleteKey(key.section, name.GetData());
  }
}

bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The file is saved over its old self with mode 0600 and its owner kept: the
// save copies the target's mode, so the target is made private first (or
// created private when absent; *created tells which).
bool MakePrivate(const String& path, bool* created) {
  *created = false;
  if (path.IsEmpty()) return false;
  struct stat st;
  if (stat(path.GetData(), &st) == 0) {
    // The mask keeps the permission and special bits, so a file already at exactly 0600 is not
    // touched.
    return (st.st_mode & 07777) == 0600 || chmod(path.GetData(), 0600) == 0;
  }
  // O_EXCL makes the create fail rather than take over a file that appeared after stat failed.
  const int fd = open(path.GetData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  *created = true;
  return true;
}

}  // namespace

// Starts with the struct's own initial values, not the table's defaults, until the first
// ReadConfig; level -1 means no reload is requested.
CConfig::CConfig() : m_values(std::make_shared<CConfigValues>()), m_level_reboot(-1), m_reboot(false) {}

CConfig::~CConfig() = default;

bool CConfig::Load(const char* filename) {
  // m_session keeps a load from running alongside Reload, ReadConfig, SaveConfig or Update.
  std::lock_guard<std::mutex> busy(m_session);
  return LoadUnlocked(filename);
}

// Shared by Load and Reload, and called with m_session already held.
bool CConfig::LoadUnlocked(const char* filename) {
  {
    // SaveConfig reads the path under this lock, so the path is written under it too; it is set
    // even when the load fails.
    std::lock_guard<std::mutex> lock(m_publish_lock);
    m_path = filename != nullptr ? filename : "";
  }
  // Qualified so that it calls the base load and not CConfig::Load, which would lock m_session
  // again and hang on the non-recursive mutex.
  const bool loaded = CFileINI::Load(filename);
  // A file whose lines were skipped is kept as it was before the first
  // write-back drops them.
  m_backup_due = loaded && !SkippedLines().empty();
  return loaded;
}

// The values are rebuilt even when the load fails, from whatever entries are held; the result
// reports only the load.
bool CConfig::Reload(const char* filename) {
  std::lock_guard<std::mutex> busy(m_session);
  const bool loaded = LoadUnlocked(filename);
  ReadConfigUnlocked();
  return loaded;
}

// Hands out a shared reference; a reader's snapshot stays alive and unchanged after a later
// Publish.
CConfigSnapshot CConfig::Get() const {
  std::lock_guard<std::mutex> lock(m_publish_lock);
  return m_values;
}

// The old snapshot is freed when its last holder releases it.
void CConfig::Publish(CConfigSnapshot values) {
  std::lock_guard<std::mutex> lock(m_publish_lock);
  m_values = std::move(values);
}

bool CConfig::ReadConfig() {
  std::lock_guard<std::mutex> busy(m_session);
  ReadConfigUnlocked();
  return true;
}

// Starts from a fresh object, so nothing from the previous snapshot carries over; every key is
// read from the entries or its fallback.
void CConfig::ReadConfigUnlocked() {
  auto values = std::make_shared<CConfigValues>();
  for (const ConfigKey& key : kKeys) ReadKey(*this, key, *values);
  ApplyDerivedValues(*values);
  Publish(std::move(values));
}

// Writes every table row except kNeverWritten ones into the entries held in memory; saving the
// file is left to SaveConfig.
void CConfig::WriteValues(const CConfigValues& values) {
  // A new entry goes to the top of its section, so each section's entries
  // are registered last first: new keys then stand in table order.
  Vector<const char*> sections;
  // Sections are gathered in the order they first appear, so adapter_ip, which sits after SPF,
  // still goes into the single CONFIG group.
  for (const ConfigKey& key : kKeys) {
    bool seen = false;
    for (int i = 0; i < sections.size(); ++i) seen = seen || SameText(sections[i], key.section);
    if (!seen) sections.append(key.section);
  }
  for (int s = 0; s < sections.size(); ++s) {
    Vector<Entry> entries;
    for (const ConfigKey& key : kKeys) {
      if (SameText(key.section, sections[s]) && !(key.rules & kNeverWritten)) AppendEntries(key, values, entries);
    }
    // Written in reverse: entries A, B, C are registered as C, B, A, and with each new entry going
    // to the top of its section they end up in the order A, B, C.
    for (int i = entries.size() - 1; i >= 0; --i) {
      WriteString(sections[s], entries[i].name.GetData(), entries[i].value.IsEmpty() ? "" : entries[i].value.GetData());
    }
  }
  // Runs after all writes; four-key lists are skipped, so their unused numbered keys stay in the
  // file.
  for (const ConfigKey& key : kKeys) {
    if (std::holds_alternative<CConfigList V::*>(key.field) && !(key.rules & kAllFourKeys)) {
      DeleteStaleListKeys(*this, key, values);
    }
  }
}

// Order: the values go into the entries, the path is read, the file is made private, backed up
// when needed, then saved. The entries stay changed even when a later step fails.
bool CConfig::SaveConfig() {
  std::lock_guard<std::mutex> busy(m_session);
  // Under m_session no Reload, ReadConfig or Update can publish while the values are written.
  WriteValues(*Get());
  String path;
  {
    std::lock_guard<std::mutex> lock(m_publish_lock);
    path = m_path;
  }
  bool created = false;
  if (!MakePrivate(path, &created)) return false;
  // Made private first: the copy takes the file's mode.
  if (m_backup_due && !created) {
    if (CopyAside(path.GetData(), ".bak").IsEmpty()) return false;
    m_backup_due = false;
  }
  if (Save(path.GetData())) return true;
  // A file that vanished stays absent rather than becoming an empty one.
  if (created) unlink(path.GetData());
  return false;
}
