#include "engines/clients/mysql_script_classes.h"

#include <cstring>

#include "base/bounds.h"
#include "bindings/class_binding.h"
#include "bindings/persistent.h"
#include "bindings/raw_pointers.h"
#include "bindings/stdafx.h"
#include "engines/clients/mysql_conn.h"
#include "engines/clients/mysql_recordset.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "script/object_references.h"

namespace {

// The row a record set hands out lives in the record set: before a script
// deletes it, every reference the script holds to the row (object slots
// and values) is cleared, so a later call through one is a script error
// instead of a read of freed memory.
void ForgetRow(Interpreter* engine, CBrevantMysqlRecordSet* set) {
  VX_Array* row = set->Row();
  for (int i = 0; i < engine->extern_classes.size(); ++i) {
    auto* cls = dynamic_cast<ExternClass<VX_Array>*>(engine->extern_classes[i].extern_class);
    if (cls == nullptr) continue;
    for (VX_Array*& held : cls->objects)
      if (held == row) held = nullptr;
  }
  forget_object(engine, row);
}

class MySqlRecordSetClass : public ExternClass0<CBrevantMysqlRecordSet> {
public:
  MySqlRecordSetClass() : ExternClass0<CBrevantMysqlRecordSet>("") {}

  void destructor(int number, Interpreter* engine) override {
    if (number >= 0 && number < objects.size() && objects[number] != nullptr &&
        constructed_objects.find(objects[number]) != constructed_objects.end())
      ForgetRow(engine, objects[number]);
    ExternClass0<CBrevantMysqlRecordSet>::destructor(number, engine);
  }
};

// The destination is a raw pointer from the script: the escaped text is
// written only into storage known to hold it (2 x length + 1 bytes), and
// never more of the source is read than it holds.
int EscapeIntoKnownStorage(CBrevantMysqlConn* conn, char* to, const char* from, int length) {
  const int count = from != nullptr ? clamp_length(0, length, static_cast<long long>(std::strlen(from))) : 0;
  if (to == nullptr || RawPointerRoom(NativeCallEngine(), to) < 2LL * count + 1) return 0;
  return conn->Escape_String(to, from, count);
}

}  // namespace

void RegisterScriptClassVX_MySqlConn(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CBrevantMysqlConn>("");
  Method(cls, "Connect", &CBrevantMysqlConn::Connect, ",,,,0");
  Method(cls, "Close", &CBrevantMysqlConn::Close);
  Method(cls, "State", &CBrevantMysqlConn::State);
  Method(cls, "Execute", &CBrevantMysqlConn::Execute);
  Checked<CBrevantMysqlConn, int, char*, const char*, int>(cls, "Escape_String", EscapeIntoKnownStorage);
  Method(cls, "GetError", &CBrevantMysqlConn::GetError);
  interp->addExternClass("VX_MySqlConn", cls);
}

void RegisterScriptClassVX_MySqlRecordSet(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new MySqlRecordSetClass();
  Method(cls, "Open", &CBrevantMysqlRecordSet::Open);
  Method(cls, "Close", &CBrevantMysqlRecordSet::Close);
  Method(cls, "RecordCount", &CBrevantMysqlRecordSet::RecordCount);
  Method(cls, "FetchRow", &CBrevantMysqlRecordSet::FetchRow);
  interp->addExternClass("VX_MySqlRecordSet", cls);
}

void AddMySqlScriptClasses() {
  AddClassRegistration("VX_MySqlConn", RegisterScriptClassVX_MySqlConn);
  AddClassRegistration("VX_MySqlRecordSet", RegisterScriptClassVX_MySqlRecordSet);
  RegisterPersistentType({"VX_MySqlConn", [] { return static_cast<void*>(new CBrevantMysqlConn()); },
                          [](void* object) { delete static_cast<CBrevantMysqlConn*>(object); }});
}

void CheckMySqlClientLibrary() { CBrevantMysqlConn connection; }
