/*
 * Registers the connection and record set as script classes and maps script method names onto
 * their C++ members. AddAdminClientScriptClasses queues both registrations and a factory and
 * deleter that let the persistent-object registry make connections.
 */
#include "engines/clients/brevant_client_script_classes.h"

#include "bindings/class_binding.h"
#include "bindings/persistent.h"
#include "bindings/raw_pointers.h"
#include "bindings/stdafx.h"
#include "engines/clients/brevant_client.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

void RegisterScriptClassBrevantServerConn(Interpreter* interp) {
  if (interp == nullptr) return;
  // Scripts construct a connection with three texts, which go to the constructor that fills in
  // default host, port and key.
  auto* cls = new ExternClass3<VX_Brevant_Connection, const char*, const char*, const char*>("");
  Method(cls, "SetOptions", &VX_Brevant_Connection::SetOptions);
  Method(cls, "Connect", &VX_Brevant_Connection::Connect);
  Method(cls, "IsConnected", &VX_Brevant_Connection::IsConnected);
  Method(cls, "Disconnect", &VX_Brevant_Connection::Disconnect);
  Method(cls, "SetTimeOut", &VX_Brevant_Connection::SetTimeOut);
  interp->addExternClass("BrevantServerConn", cls);
}

void RegisterScriptClassBrevantRecordSet(Interpreter* interp) {
  if (interp == nullptr) return;
  // A record set is constructed from a connection object, which it uses for the key and the
  // socket.
  auto* cls = new ExternClass1<VX_Brevant_Recordset, VX_Brevant_Connection*>("");
  Method(cls, "AddNew", &VX_Brevant_Recordset::AddNew);
  Method(cls, "SetFieldAt", &VX_Brevant_Recordset::SetFieldAt);
  // A raw pointer carries no size: the count is held to the bytes known to
  // lie behind it, so a script cannot send memory past its buffer.
  Checked<VX_Brevant_Recordset, void, int, void*, int>(cls, "SetFieldBinaryAt",
                                                       [](VX_Brevant_Recordset* set, int col, void* data, int len) {
                                                         // ClampRawCount bounds len for the pointer before
                                                         // the record set sees it.
                                                         set->SetFieldBinaryAt(col, data, ClampRawCount(data, len));
                                                       });
  Method(cls, "Query", &VX_Brevant_Recordset::Query);
  Method(cls, "Reset", &VX_Brevant_Recordset::Reset);
  Method(cls, "GetRow", &VX_Brevant_Recordset::GetRow);
  Method(cls, "GetLastError", &VX_Brevant_Recordset::GetLastError);
  // The script names RecordCount and ColCount differ from the C++ getters they call.
  Method(cls, "RecordCount", &VX_Brevant_Recordset::GetRecordCount);
  Method(cls, "ColCount", &VX_Brevant_Recordset::GetColCount);
  interp->addExternClass("BrevantRecordSet", cls);
}

void AddAdminClientScriptClasses() {
  AddClassRegistration("BrevantServerConn", RegisterScriptClassBrevantServerConn);
  AddClassRegistration("BrevantRecordSet", RegisterScriptClassBrevantRecordSet);
  // Persistent connections use the default constructor, so they start with empty host, port and
  // key and take no published values; Connect returns 0 until SetOptions has run. The deleter
  // casts back to the same type the factory made.
  RegisterPersistentType({"BrevantServerConn", [] { return static_cast<void*>(new VX_Brevant_Connection()); },
                          [](void* object) { delete static_cast<VX_Brevant_Connection*>(object); }});
}
