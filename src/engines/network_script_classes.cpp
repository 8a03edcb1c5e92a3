/*
 * Registers the script classes VX_Dns and VX_Socket. Each register function builds a class
 * description that binds script method names to VX_Dns or VX_Socket members, then adds it to the
 * interpreter under the class name. AddNetworkScriptClasses files both functions by class name, so
 * each runs when a script imports its class.
 */
#include "network_script_classes.h"

#include "class_call.h"
#include "extern_class.h"
#include "interpreter.h"
#include "raw_pointers.h"
#include "stdafx.h"
#include "vx_dns.h"
#include "vx_socket.h"

void RegisterScriptClassVX_Dns(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<VX_Dns>("");
  cls->addClassFunction("DNS_Reverse", new ExternClassMethod(&VX_Dns::DNS_Reverse, ""));
  cls->addClassFunction("DNS_Resolve", new ExternClassMethod(&VX_Dns::DNS_Resolve, ""));
  cls->addClassFunction("DNS_MX", new ExternClassMethod(&VX_Dns::DNS_MX, ""));
  cls->addClassFunction("DNS_NS", new ExternClassMethod(&VX_Dns::DNS_NS, ""));
  cls->addClassFunction("DNS_TXT", new ExternClassMethod(&VX_Dns::DNS_TXT, ""));
  cls->addClassFunction("AddNameServerDNS", new ExternClassMethod(&VX_Dns::AddNameServerDNS, ""));
  cls->addClassFunction("SetTimeOut", new ExternClassMethod(&VX_Dns::SetTimeOut, ""));
  interp->addExternClass("VX_Dns", cls);
}

void RegisterScriptClassVX_Socket(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass1<VX_Socket, int>("0");
  cls->addClassFunction("IsOpen", new ExternClassMethod(&VX_Socket::IsOpen, ""));
  cls->addClassFunction("Close", new ExternClassMethod(&VX_Socket::Close, ""));
  // The script name ConnectTo calls VX_Socket::Connect; every other script name here matches its
  // member's name.
  cls->addClassFunction("ConnectTo", new ExternClassMethod(&VX_Socket::Connect, ",,0"));
  cls->addClassFunction("Send", new ExternClassMethod(&VX_Socket::Send, ""));
  // A raw pointer carries no size: the count is held to the bytes known to
  // lie behind it, so a script cannot send memory past its buffer.
  cls->addClassFunction("SendB", new ExternClassCall<VX_Socket, int, const void*, int, int>(
                                     [](VX_Socket* sock, const void* data, int len, int timeout_ms) {
                                       // SendB gets the clamped count, never the script's own len,
                                       // while data and timeout_ms pass through unchanged.
                                       return sock->SendB(data, ClampRawCount(data, len), timeout_ms);
                                     },
                                     ""));
  cls->addClassFunction("Riceve", new ExternClassMethod(&VX_Socket::Riceve, ""));
  interp->addExternClass("VX_Socket", cls);
}

// Records each class name with its register function; nothing is registered with an interpreter
// here.
void AddNetworkScriptClasses() {
  AddClassRegistration("VX_Dns", RegisterScriptClassVX_Dns);
  AddClassRegistration("VX_Socket", RegisterScriptClassVX_Socket);
}
