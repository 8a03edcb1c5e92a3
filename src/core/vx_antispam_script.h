#pragma once

#include "base/str.h"
#include "core/engine_natives.h"

class CParseMail;
class CRulesResult;
class CSessionControl;
class Interpreter;
class VX_PROXY_ANTISPAM_INSTANCE;

// The script class through which the antispam scripts of an SMTP worker act
// on their session and reach the engines (through the natives every host
// class shares). A script makes its object with
// `new VX_ANTISPAM_SCRIPT($_this)`. Without an instance (a null argument)
// every function gives its neutral value; none throws.
//
// A text result points into one of the fields below and stays valid until
// the next call that writes the same field.
class VX_ANTISPAM_SCRIPT : public VX_ENGINE_NATIVES {
public:
  // The name scripts construct it by.
  static constexpr const char* kScriptName = "VX_ANTISPAM_SCRIPT";

  explicit VX_ANTISPAM_SCRIPT(VX_PROXY_ANTISPAM_INSTANCE* instance);
  ~VX_ANTISPAM_SCRIPT() override;

  // Host functions of this class's own: Exit also ends the session, the
  // log is the worker's.
  void Exit();
  void WriteLog(int loglevel, const char* msg, const char* family);

  // The script's own session (its worker's connections, queues and marks).
  const char* GetClientIP();
  const char* GetClientReverseDns();
  const char* GetMTAIP();
  int ClientIsRelay();
  int ConnectToDefaultMTA();
  int ConnectToMTA(const char* host, const char* port);
  const char* GetNameServerMTA();
  const char* GetReplaceNameServerMTA();
  void InjectionExtensionMTA(const char* msg);
  void DropExtensionMTA(const char* msg);
  void SendToMTA(const char* msg);
  void SendToClient(const char* msg);
  void CloseClientConnection();
  void CloseMTAConnection();
  void CloseAllConnection();
  void DropBufferToMTA();
  void DropBufferToClient();
  void CloseClientConnAfterSendingQueue();
  int IsIpMaxSession(const char* ip);
  void RegisterSessionIp(const char* ip);
  int GetErrorCountRFC();
  void SetErrorCountRFC(int count);
  int GetSessionProperty();
  void RegisterSessionProperty(int property);
  void WriteHeaderMessages(const char* msg);
  void ModifyHeaderSubject(const char* msg);

  // The session's parsed message; "" or 0 without an instance.
  const char* GetEmailBody();
  const char* GetEmailHeader();
  const char* GetEmailSubject();
  const char* GetEmailMailFrom();
  const char* GetEmailMailTo();
  const char* GetEmailContentType();
  const char* GetEmailRaw();
  int GetEmailAttachmentCount();
  int GetEmailLen();
  const char* GetEmailAttachmentBuffer(int index);
  const char* GetEmailAttachmentContentType(int index);

  // 1 when the community client counts ip as a local network address; 0
  // without an instance.
  int IsLanIp(const char* ip);
  // The name of an SPF result code; "" without an instance.
  const char* SPFResultString(int result);

  // The Bayes verdict of buffer parsed as a message, or of the session's
  // message when buffer is null; 3 (undecided) without the instance or the
  // engine, or when no token list could be built.
  int BayesianCheck(const char* buffer);
  // Quarantines email, or the session's message as the client sent it when
  // it is null, as kind bayes_res: 1 when it is kept, 0 when not.
  int AddToBayesianQuarantine(const char* from, const char* to, int bayes_res, CParseMail* email);

  // The rule score of email, or of the session's message when it is null,
  // with the matched rules in result when one is given; 0 without the
  // instance or the engine.
  float RegularExpressionCheck(CParseMail* email, CRulesResult* result);
  // 1 when email (or the session's message) imitates a protected domain,
  // judged with the session's SPF result and envelope sender; the domain
  // is kept for GetFakePhishingDomain.
  int IsPhishing(CParseMail* email);
  const char* GetFakePhishingDomain();

  // Global values shared between the worker's scripts.
  void RegisterGlobalVariable(const char* name);
  void SetGlobalVariable(const char* name, const char* value);

  VX_PROXY_ANTISPAM_INSTANCE* m_instance;
  String m_phishing_fake_domain;

protected:
  // The engines of the script's session.
  CEngineView Engines() const override;
  // The interpreter whose event is running; null without one.
  Interpreter* Caller() const override;
  // The domains stay held by the instance for the script's session,
  // whatever a reload or a delete does to the list.
  CDomainUses& DomainUses() override;

private:
  CSessionControl* Session() const;
  CParseMail* Mail() const;
};

// Registers the class with its functions in interp under kScriptName.
void RegisterAntispamScript(Interpreter* interp);
