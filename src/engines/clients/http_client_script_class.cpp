/*
 * Binds CBrevantHTTPClient to the script class VX_HttpClient. The registration function builds the
 * class with its methods and hands it to the interpreter, and AddHttpClientScriptClass files that
 * function under the class name.
 */
#include "engines/clients/http_client_script_class.h"

#include "bindings/class_binding.h"
#include "bindings/stdafx.h"
#include "engines/clients/http_client.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

void RegisterScriptClassVX_HttpClient(Interpreter* interp) {
  // A null interpreter registers nothing and allocates no class.
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CBrevantHTTPClient>("");
  Method(cls, "SendRequest", &CBrevantHTTPClient::SendRequest, ",,0");
  Method(cls, "GetHeader", &CBrevantHTTPClient::GetHeader);
  Method(cls, "GetResult", &CBrevantHTTPClient::GetResult);
  // Scripts call SetTimeOut, which is bound to SetTimeOutVx.
  Method(cls, "SetTimeOut", &CBrevantHTTPClient::SetTimeOutVx);
  Method(cls, "SetAgentName", &CBrevantHTTPClient::SetAgentName);
  Method(cls, "SetMaxBufferLen", &CBrevantHTTPClient::SetMaxBufferLen);
  Method(cls, "SetIPAdatper", &CBrevantHTTPClient::SetIPAdatper);
  interp->addExternClass("VX_HttpClient", cls);
}

void AddHttpClientScriptClass() { AddClassRegistration("VX_HttpClient", RegisterScriptClassVX_HttpClient); }
