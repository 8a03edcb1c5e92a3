#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/fileini.h"
#include "base/str.h"
#include "base/vector.h"

// A list value of the configuration: the entries of numbered keys.
using CConfigList = Vector<String>;

// The typed values of the whole configuration. A published object never
// changes: a reload builds a new one, so a reader keeps a consistent view for
// as long as it holds its snapshot.
//
// Lists are read from numbered keys ("name_0", "name_1", ...). The reply
// texts rfc_* end in CR LF; fill their "%s" with FillReplyTemplate only.
struct CConfigValues {
  // CONFIG
  String app_path;
  String cversion;
  int LogLevel = 0;
  String ListenIP;
  String ListenPort;
  int MaxListen = 0;
  String server_smtp1, server_smtp2, server_smtp3, server_smtp4;
  // Texts, as the file holds them: read with the listen port's rule when the
  // MTA table is built, and saved back as the administrator wrote them.
  String server_smtp_port1, server_smtp_port2, server_smtp_port3, server_smtp_port4;
  int smtp_type = 0;
  String trasp_1, trasp_2, trasp_3, trasp_4;
  int as_socket_select_time = 0;
  int as_buffer_socket_size = 0;
  int log_rot_type = 0;
  int log_rot_value = 0;
  String myippub;
  String myname;
  String myemail;
  float score_for_spam = 0;
  float score_for_spam_max_hit = 0;
  // DNS
  CConfigList Dnsdb;
  int dns_timeout_millisecond = 0;
  int dns_delete_old_record_type = 0;
  int dns_delete_old_record_time = 0;
  // DNSBL
  CConfigList DnsBLdb;  // "zone|weight"
  CConfigList DnsBLdb_white;
  bool enable_dnsbl = false;
  bool reject_dnsbl = false;
  int dnsbl_timeout_millisecond = 0;
  int dnsbl_timeout_millisecond_sc = 0;
  int dnsbl_delete_old_record_type = 0;
  int dnsbl_delete_old_record_time = 0;
  int dnsbl_maxhit = 0;
  int dnsbl_maxreplies = 0;
  // FIREWALL
  CConfigList relay_ip;
  int max_session_ip = 0;
  int error_max = 0;
  int cmd_noop = 0;
  int timeout_client = 0;  // seconds
  // BAYES
  float occorenze_per = 0;
  float p_bayes_ham = 0;
  float p_bayes_spam = 0;
  int bayes_delete_mail_type = 0;
  int bayes_delete_mail_time = 0;
  // GREYLIST
  CConfigList grey_ip_white;
  int grey_delete_mail_type = 0;
  int grey_delete_mail_time = 0;
  int grey_embargo_type = 0;
  int grey_embargo_time = 0;
  float grey_forged_score = 0;
  // HELO
  float p_helo_rfc = 0;
  float p_helo_ip = 0;
  bool helo_forget_reject = false;
  float p_helo_forget = 0;
  // ALWL
  int alwl_transito_type = 0;
  int alwl_transito_time = 0;
  float alwl_score = 0;
  // RFC
  String rfc_421, rfc_550, rfc_554, rfc_530, rfc_451;
  // COMMUNITY
  String cmy_key;
  int cmy_timeout = 0;
  float cmy_softfail = 0;
  float cmy_fail = 0;
  float cmy_hardfail = 0;
  String cmy_server;  // the community's central server
  // SPF
  bool spf_enable = false;
  bool spf_reject_fail = false;
  float spf_score_pass = 0;
  float spf_score_softfail = 0;
  float spf_score_fail = 0;
  int spf_cache_type = 0;
  int spf_cache_time = 0;
  int spf_max_recursion = 0;
  // CONFIG, read after SPF
  String adapter_ip;
  // PHISHING
  float phishing_score = 0;
  bool phishing_automatico = false;
  int64_t phishing_tempoagg = 0;
  bool phishing_euristica = false;
  // READMIN
  bool ReAdmin_enable = false;
  int ReAdmin_port = 0;
  int ReAdmin_max_listen = 0;
  String ReAdmin_key;
  String ReAdmin_administrator;
  String ReAdmin_password;
  CConfigList ReAdmin_ip_allow;
  int re_socket_select_time = 0;
  int re_buffer_socket_size = 0;
  // VX_SCRIPT
  bool vx_enable = false;
  bool vx_enable_coche = false;
  CConfigList vx_file_script;  // "order|file", in case-insensitive text order
  // WEBGUI
  String web_listenip;
  String web_listentport;
  String web_path;
  int web_maxconn = 0;
  int web_buffer_out = 0;
  int web_max_select_socket_server = 0;
  int web_min_select_socket_child = 0;
  int web_time_keep_alive = 0;
  int web_num_server = 0;
  // HEADER_MSG
  String header_subject;
  String header_x_brevant_spam;
};

using CConfigSnapshot = std::shared_ptr<const CConfigValues>;

// The daemon's configuration: the INI file held in memory plus its typed
// values. The INI operations of the base stay available (scripts read and
// change entries through them).
//
// Readers call Get() once per operation and use that snapshot throughout;
// ReadConfig publishes a new snapshot, so a reader never sees a half-read
// configuration. ReadConfig, SaveConfig and Update exclude each other.
class CConfig : public CFileINI {
public:
  CConfig();
  ~CConfig();

  // CFileINI::Load that also remembers the path for SaveConfig.
  bool Load(const char* filename);
  // Load followed by ReadConfig as one step, so that a SaveConfig from
  // another thread cannot write the old values over the fresh entries.
  bool Reload(const char* filename);

  // The current values; never null (defaults until the first ReadConfig).
  CConfigSnapshot Get() const;

  // Builds the values from the entries held in memory (not the file),
  // applying every default and rule, and publishes them. Returns true.
  bool ReadConfig();
  // Writes every value into the entries and saves the file where it was
  // loaded from, replacing it whole with mode 0600 (it holds keys). The
  // save's real result. When the file last loaded had lines skipped, it is
  // first kept as "<file>.bak" (base/copy_aside.h), and not replaced when
  // that copy fails.
  bool SaveConfig();
  // Publishes a copy of the current values changed by change(values).
  template <class Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> busy(m_session);
    auto values = std::make_shared<CConfigValues>(*Get());
    change(*values);
    Publish(std::move(values));
  }

  // The reload request that the supervisor applies: a level (negative:
  // nothing, 0: everything, above 0: log settings only) and a flag.
  void SetReboot(bool reboot) { m_reboot.store(reboot); }
  bool IsToReboot() const { return m_reboot.load(); }
  void SetLevelReboot(int level) { m_level_reboot.store(level); }
  int GetLevelReboot() const { return m_level_reboot.load(); }

private:
  void Publish(CConfigSnapshot values);
  bool LoadUnlocked(const char* filename);
  void ReadConfigUnlocked();
  void WriteValues(const CConfigValues& values);

  mutable std::mutex m_publish_lock;  // guards m_values and m_path
  CConfigSnapshot m_values;
  String m_path;
  std::atomic<int> m_level_reboot;
  std::atomic<bool> m_reboot;
  std::mutex m_session;
  bool m_backup_due = false;  // under m_session
};
