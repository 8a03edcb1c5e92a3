/*
 * Exposes CParseMail to scripts as VX_ParseMail. The register function builds a class description
 * in which each script name calls the member of the same name. AddParseMailScriptClass files that
 * function under the class name, so it runs when a script imports the class. SaveInFile, Clear and
 * validindex get no binding, so scripts reach only loading, parsing and the getters.
 */
#include "engines/mail/parsemail_script_class.h"

#include "bindings/class_binding.h"
#include "bindings/stdafx.h"
#include "engines/mail/parsemail.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

void RegisterScriptClassVX_ParseMail(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CParseMail>("");
  Method(cls, "AddStreaming", &CParseMail::AddStreaming);
  Method(cls, "GetBody", &CParseMail::GetBody);
  Method(cls, "GetHeader", &CParseMail::GetHeader);
  Method(cls, "GetSubject", &CParseMail::GetSubject);
  Method(cls, "GetRawEmail", &CParseMail::GetRawEmail);
  Method(cls, "GetMailFrom", &CParseMail::GetMailFrom);
  Method(cls, "GetMailTo", &CParseMail::GetMailTo);
  Method(cls, "GetContentTransferEncoding", &CParseMail::GetContentTransferEncoding);
  Method(cls, "GetCharset", &CParseMail::GetCharset);
  Method(cls, "GetContentType", &CParseMail::GetContentType);
  Method(cls, "GetAttachmentCount", &CParseMail::GetAttachmentCount);
  Method(cls, "GetLen", &CParseMail::GetLen);
  Method(cls, "Parse", &CParseMail::Parse);
  Method(cls, "GetAttachmentBuffer", &CParseMail::GetAttachmentBuffer);
  Method(cls, "GetAttachmentContentType", &CParseMail::GetAttachmentContentType);
  Method(cls, "GetAttachmentContentTransferEncoding", &CParseMail::GetAttachmentContentTransferEncoding);
  Method(cls, "GetAttachmentCharset", &CParseMail::GetAttachmentCharset);
  Method(cls, "LoadMail", &CParseMail::LoadMail);
  Method(cls, "LoadFromFile", &CParseMail::LoadFromFile);
  // The class becomes known to interp only here, after all its methods have been added to it.
  interp->addExternClass("VX_ParseMail", cls);
}

void AddParseMailScriptClass() { AddClassRegistration("VX_ParseMail", RegisterScriptClassVX_ParseMail); }
