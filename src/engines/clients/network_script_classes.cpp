/*
 * Registers VX_Dns and VX_Socket as script classes and files both registration functions by class
 * name. VX_Socket is built with one int argument, and its script name ConnectTo maps to Connect.
 * SendB passes through a wrapper that limits the byte count before it reaches the socket.
 */
#include "engines/clients/network_script_classes.h"

#include "bindings/class_binding.h"
#include "bindings/raw_pointers.h"
#include "bindings/stdafx.h"
#include "engines/clients/vx_socket.h"
#include "engines/dns/vx_dns.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

void RegisterScriptClassVX_Dns(Interpreter* interp) {
  // A null interpreter registers nothing and allocates no class.
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<VX_Dns>("");
  Method(cls, "DNS_Reverse", &VX_Dns::DNS_Reverse);
  Method(cls, "DNS_Resolve", &VX_Dns::DNS_Resolve);
  Method(cls, "DNS_MX", &VX_Dns::DNS_MX);
  Method(cls, "DNS_NS", &VX_Dns::DNS_NS);
  Method(cls, "DNS_TXT", &VX_Dns::DNS_TXT);
  Method(cls, "AddNameServerDNS", &VX_Dns::AddNameServerDNS);
  Method(cls, "SetTimeOut", &VX_Dns::SetTimeOut);
  interp->addExternClass("VX_Dns", cls);
}

void RegisterScriptClassVX_Socket(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass1<VX_Socket, int>("0");
  Method(cls, "IsOpen", &VX_Socket::IsOpen);
  Method(cls, "Close", &VX_Socket::Close);
  Method(cls, "ConnectTo", &VX_Socket::Connect, ",,0");
  Method(cls, "Send", &VX_Socket::Send);
  // A raw pointer carries no size: the count is held to the bytes known to
  // lie behind it, so a script cannot send memory past its buffer.
  Checked<VX_Socket, int, const void*, int, int>(cls, "SendB",
                                                 [](VX_Socket* sock, const void* data, int len, int timeout_ms) {
                                                   // ClampRawCount holds len to the room known to lie
                                                   // behind data. The socket still returns 0 for a null
                                                   // buffer or a count below 1.
                                                   return sock->SendB(data, ClampRawCount(data, len), timeout_ms);
                                                 });
  // The script-visible name is Riceve, spelled as the member.
  Method(cls, "Riceve", &VX_Socket::Riceve);
  interp->addExternClass("VX_Socket", cls);
}

void AddNetworkScriptClasses() {
  // Only the registration functions are filed here; the interpreter receives the classes when they
  // run.
  AddClassRegistration("VX_Dns", RegisterScriptClassVX_Dns);
  AddClassRegistration("VX_Socket", RegisterScriptClassVX_Socket);
}
