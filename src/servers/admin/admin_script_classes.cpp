#include "servers/admin/admin_script_classes.h"

#include "bindings/class_binding.h"
#include "bindings/raw_pointers.h"
#include "engines/clients/admin_request.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

void RegisterAdminRequestClasses(Interpreter* interp) {
  if (interp == nullptr) return;
  using Q = CServerBrevantRequest;
  auto* request = new ExternClass0<Q>("");
  Method(request, "GetCmd", &Q::GetCmd);
  Method(request, "GetRecordCount", &Q::GetRecordCount);
  Method(request, "GetColCount", &Q::GetColCount);
  Method(request, "Reset", &Q::Clear);
  Method(request, "GetRow", &Q::GetRow);
  interp->addExternClass("CAdminRequest", request);

  using R = CServerBrevantRespose;
  auto* response = new ExternClass0<R>("");
  Method(response, "GetRecordCount", &R::GetRecordCount);
  Method(response, "GetColCount", &R::GetColCount);
  Method(response, "Reset", &R::Clear);
  Method(response, "Addnew", &R::AddNew);
  Method(response, "SetFieldAt", &R::SetFieldAt);
  // A raw pointer carries no size: the count is held to the bytes known to
  // lie behind it, so a script cannot send memory past its buffer.
  Checked<R, void, int, void*, int>(response, "SetFieldBinaryAt", [](R* r, int col, void* data, int len) {
    r->SetFieldBinaryAt(col, data, ClampRawCount(data, len));
  });
  Method(response, "Send", &R::Send);
  interp->addExternClass("CAdminResponse", response);
}
