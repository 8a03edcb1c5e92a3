#pragma once

#include "base/str.h"
#include "bindings/creeq.h"
#include "bindings/vx_inconde.h"
#include "bindings/vx_string.h"
#include "bindings/vx_tempo.h"
#include "script/call_bindings.h"

class CBrevantCore;
class CDns;
class CLauchAdmin;
class Interpreter;
class VX_ADMIN_INSTANCE;

// The script class of the administration command scripts. A script makes
// its object with `new VX_ADMIN_SCRIPT($_this)`. Without an instance every
// function gives its neutral value.
//
// This is the registration point of the class: it carries the host
// functions shared with the other script hosts; the administration
// functions proper are added to RegisterAdminScript in their order.
class VX_ADMIN_SCRIPT : public CREeq, public VX_Tempo, public VX_InConde, public VX_String {
public:
  static constexpr const char* kScriptName = "VX_ADMIN_SCRIPT";

  explicit VX_ADMIN_SCRIPT(VX_ADMIN_INSTANCE* instance) : m_instance(instance) {}

  const char* Format(ExtraArgs& args, const char* str);
  // Stops the script; its worker closes the connection once the run has
  // returned (the interpreter must outlive its own run).
  void Exit();
  void Print(const char* str);
  void WriteLog(int loglevel, const char* msg, const char* family);
  const char* GetConfig(const char* var, const char* key);
  float DNSBL_Score(const char* ip);
  const char* DNSBL_Ns(const char* ip);
  const char* DNS_Reverse(const char* ip);
  const char* DNS_Resolve(const char* hostname);
  const char* DNS_MX(const char* hostname);
  const char* DNS_NS(const char* hostname);
  const char* DNS_TXT(const char* hostname);
  // The peer of the worker's connection and its PTR name ("" when none).
  const char* GetClientIP();
  const char* GetClientReverseDns();

  VX_ADMIN_INSTANCE* m_instance;
  String m_buffer_format;
  String m_res;

private:
  CLauchAdmin* Worker() const;
  Interpreter* Caller() const;
  CDns* Resolver() const;
  const char* Dns(const char* name, int type, bool all);
};

// Registers the class with its functions in interp under kScriptName.
void RegisterAdminScript(Interpreter* interp);
