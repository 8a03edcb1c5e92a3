/*
 * Binds CDomainConf to the script interpreter: the session methods, table look-up, SetVar and
 * Delete are bound directly, while GetVar, GetDomainName and Save go through wrappers that turn
 * their results into types the script receives.
 */
#include "engines/stores/domain_script_class.h"

#include "bindings/class_binding.h"
#include "bindings/stdafx.h"
#include "engines/stores/domainconf.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

namespace {

using Text = const char*;

// Texts go to the script as copies in a buffer of the calling thread, so a
// SetVar on another thread cannot free them under the conversion.
Text ThreadCopy(const String& text) {
  // One buffer per thread: the returned pointer stays valid only until the same thread's next
  // GetVar or GetDomainName.
  thread_local String copy;
  copy = text.GetData() != nullptr ? text.GetData() : "";
  return copy.GetData();
}

}  // namespace

void RegisterScriptClassCDomainConf(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CDomainConf>("");
  Method(cls, "WaitForSession", &CSharedSession::WaitForSession);
  Method(cls, "StartSession", &CSharedSession::StartSession);
  Method(cls, "EndSession", &CSharedSession::EndSession);
  Checked<CDomainConf, Text, Text>(cls, "GetVar",
                                   [](CDomainConf* conf, Text name) { return ThreadCopy(conf->GetVar(name)); });
  Method(cls, "SetVar", &CDomainConf::SetVar);
  Checked<CDomainConf, Text>(cls, "GetDomainName", [](CDomainConf* conf) { return ThreadCopy(conf->GetDomainName()); });
  Method(cls, "GetDBRam", &CDomainConf::GetDBRAM);
  // Save's bool becomes 1 or 0 for the script.
  Checked<CDomainConf, int>(cls, "Save", [](CDomainConf* conf) { return conf->Save() ? 1 : 0; });
  Method(cls, "Delete", &CDomainConf::DeleteFile);
  interp->addExternClass("CDomainConf", cls);
}

void AddDomainScriptClasses() { AddClassRegistration("CDomainConf", RegisterScriptClassCDomainConf); }
