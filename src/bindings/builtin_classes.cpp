/*
 * Registers native classes with the script interpreter. Member functions are bound directly with
 * Method; others are wrapped in Checked lambdas, several of which bound counts and sizes before
 * reaching native code. Raw pointers handed to scripts are recorded through NoteRawPointer with
 * their owner and a room function. Each room function checks through HeldByScript that the owner
 * is still a live script object and still hands out the same pointer, and reports 0 bytes
 * otherwise. XML parse objects clear every script reference to their children before a load or
 * deletion frees them.
 */
#include "bindings/builtin_classes.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>

#include "base/bounds.h"
#include "base/db_ram.h"
#include "base/fileini.h"
#include "base/kfile.h"
#include "base/simplexmlparse.h"
#include "base/vx_array.h"
#include "bindings/class_binding.h"
#include "bindings/class_call.h"
#include "bindings/netinfo.h"
#include "bindings/raw_pointers.h"
#include "bindings/vx_filesystem.h"
#include "bindings/vx_flag.h"
#include "bindings/vx_memoryfile.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

namespace {

using Text = const char*;

// Largest buffer a script may ask VX_Buffer.Allocate for.
constexpr int kMaxScriptBuffer = 64 << 20;

// Bytes of text a script may pass with a count: never past its end.
int TextCount(Text text, long long count) { return text == nullptr ? 0 : clamp_length(0, count, std::strlen(text)); }

// True when the script of engine holds owner as an object of a class of T:
// only then is owner known to be a live T.
template <class T>
bool HeldByScript(Interpreter* engine, const void* owner) {
  // Both the objects the script holds and those it constructed count. A failed dynamic_cast means
  // the class binds another type, so that class is skipped.
  for (int i = 0; i < engine->extern_classes.size(); ++i) {
    auto* cls = dynamic_cast<ExternClass<T>*>(engine->extern_classes[i].extern_class);
    if (cls == nullptr) continue;
    for (const T* held : cls->objects)
      if (held == owner) return true;
    for (const T* made : cls->constructed_objects)
      if (made == owner) return true;
  }
  return false;
}

// The whole storage of a buffer object, spare bytes included.
int BufferRoom(Interpreter* engine, const void* owner, const void* pointer, const String&) {
  if (!HeldByScript<String>(engine, owner)) return 0;
  const auto* buffer = static_cast<const String*>(owner);
  // A pointer from before a reallocation no longer matches GetPointerB and gets no room. The extra
  // byte beyond the capacity matches the room that GetPointer clears.
  return buffer->GetPointerB() == pointer ? buffer->GetCapacity() + 1 : 0;
}

// The value under the key it was taken from.
int ArrayValueRoom(Interpreter* engine, const void* owner, const void* pointer, const String& key) {
  if (!HeldByScript<VX_Array>(engine, owner)) return 0;
  auto* array = static_cast<VX_Array*>(const_cast<void*>(owner));
  const char* name = key.GetData() != nullptr ? key.GetData() : "";
  // The value is looked up again by key, so a value replaced since GetB, or an array reset since
  // then, gives a different pointer and no room.
  return array->GetB(name) == pointer ? array->GetLenValue(name) : 0;
}

// The content of a memory file.
int MemoryFileRoom(Interpreter* engine, const void* owner, const void* pointer, const String&) {
  if (!HeldByScript<VX_MemoryFile>(engine, owner)) return 0;
  const auto* file = static_cast<const VX_MemoryFile*>(owner);
  // Room is the file's current length, not its allocation.
  return file->GetPointer() == pointer ? file->GetLength() : 0;
}

// The children a parser hands out live in its item array, which a new load
// or the parser's deletion frees at once: every reference the script holds
// to one (object slots and values) is cleared first, so a later call through
// it is a script error instead of a read of freed memory.
void ForgetChildren(Interpreter* engine, CSimpleXMLParse* parse) {
  const int count = parse->GetCountChild();
  // With no children there is no first element to take, so nothing is cleared.
  if (engine == nullptr || count == 0) return;
  const CSimpleXMLItmesChild* first = parse->GetChild(0);
  // The children are taken as one contiguous run, so end is one past the last child and the range
  // test below covers every child.
  const CSimpleXMLItmesChild* end = parse->GetChild(count - 1) + 1;
  for (int i = 0; i < engine->extern_classes.size(); ++i) {
    auto* cls = dynamic_cast<ExternClass<CSimpleXMLItmesChild>*>(engine->extern_classes[i].extern_class);
    if (cls == nullptr) continue;
    for (CSimpleXMLItmesChild*& held : cls->objects)
      if (std::less_equal<const void*>()(first, held) && std::less<const void*>()(held, end)) held = nullptr;
  }
  // Values holding child pointers are cleared after the object slots.
  forget_objects_in(engine, first, end);
}

// XMLParse objects forget their children before a script deletes them.
class XMLParseClass : public ExternClass0<CSimpleXMLParse> {
public:
  XMLParseClass() : ExternClass0<CSimpleXMLParse>("") {}

  void destructor(int number, Interpreter* engine) override {
    // Only parsers the script itself constructed are checked for children. The index test keeps an
    // unknown number from reading outside objects.
    if (number >= 0 && number < objects.size() &&
        constructed_objects.find(objects[number]) != constructed_objects.end())
      ForgetChildren(engine, objects[number]);
    // The base destructor runs for every number, after any children are forgotten.
    ExternClass0<CSimpleXMLParse>::destructor(number, engine);
  }
};

}  // namespace

void RegisterHashArray(Interpreter* interp) {
  auto* cls = new ExternClass0<VX_Array>("");
  Method(cls, "AddValueS", &VX_Array::AddValueS);
  Method(cls, "AddValueI", &VX_Array::AddValueI);
  Method(cls, "AddValueF", &VX_Array::AddValueF);
  Checked<VX_Array, void, Text, const void*, int>(
      cls, "AddValueB",
      [](VX_Array* a, Text key, const void* value, int len) { a->AddValueB(key, value, ClampRawCount(value, len)); });
  Method(cls, "GetS", &VX_Array::GetS);
  Method(cls, "GetI", &VX_Array::GetI);
  Method(cls, "GetF", &VX_Array::GetF);
  Checked<VX_Array, void*, Text>(cls, "GetB", [](VX_Array* a, Text key) {
    void* value = a->GetB(key);
    // The key is recorded with the pointer so that ArrayValueRoom can look the value up again.
    NoteRawPointer(value, a, ArrayValueRoom, key);
    return value;
  });
  Method(cls, "GetLenValue", &VX_Array::GetLenValue);
  Method(cls, "GetByIndexS", &VX_Array::GetByIndexS);
  Method(cls, "GetByIndexI", &VX_Array::GetByIndexI);
  Method(cls, "GetByIndexF", &VX_Array::GetByIndexF);
  Method(cls, "GetIndexByKey", &VX_Array::GetIndexByKey);
  Method(cls, "GetKeyByIndex", &VX_Array::GetKeyByIndex);
  Method(cls, "Reset", &VX_Array::Reset);
  Method(cls, "GetRecordCount", &VX_Array::GetRecordCount);
  Method(cls, "Merge", &VX_Array::Merge);
  Method(cls, "KeyExists", &VX_Array::KeyExists);
  // Scripts see the class under the name HashArray, not VX_Array.
  interp->addExternClass("HashArray", cls);
}

void RegisterCDBRam(Interpreter* interp) {
  auto* cls = new ExternClass0<CDB_RAM>("");
  Method(cls, "Open", &CDB_RAM::Open);
  Method(cls, "Load", &CDB_RAM::Load);
  Method(cls, "Query", &CDB_RAM::Query, ",,0,0");
  Method(cls, "Insert", &CDB_RAM::VXInsert, ",,0");
  Method(cls, "Update", &CDB_RAM::VXUpdate, ",,0");
  Method(cls, "Delete", &CDB_RAM::Delete);
  Method(cls, "GetCount", &CDB_RAM::GetRealRecordCount);
  Method(cls, "Save", &CDB_RAM::Save);
  Method(cls, "Reset", &CDB_RAM::Reset);
  Method(cls, "Close", &CDB_RAM::Close);
  interp->addExternClass("CDB_Ram", cls);
}

void RegisterXMLChild(Interpreter* interp) {
  auto* cls = new ExternClass0<CSimpleXMLItmesChild>("");
  Method(cls, "AddValue", &CSimpleXMLItmesChild::AddValue);
  Method(cls, "GetValue", &CSimpleXMLItmesChild::GetValue);
  Method(cls, "GetCount", &CSimpleXMLItmesChild::GetCount);
  interp->addExternClass("XMLChild", cls);
}

void RegisterXMLParse(Interpreter* interp) {
  auto* cls = new XMLParseClass();
  Checked<CSimpleXMLParse, int, Text, Text, Text>(
      cls, "LoadFile",
      [](CSimpleXMLParse* parse, Text path, Text search, Text where) {
        // Children from the previous load are forgotten before LoadFile can free them.
        ForgetChildren(NativeCallEngine(), parse);
        return parse->LoadFile(path, search, where);
      },
      ",0,0");
  Method(cls, "SetMaxChild", &CSimpleXMLParse::SetMaxChild);
  Method(cls, "SetStreamingTimeOut", &CSimpleXMLParse::SetStreamingTimeOut);
  Method(cls, "SetPartSeek", &CSimpleXMLParse::SetPartSeek);
  // GetChild hands out pointers into the parser's item array, which ForgetChildren clears on the
  // next load or deletion.
  Method(cls, "GetCountChild", &CSimpleXMLParse::GetCountChild);
  Method(cls, "GetChild", &CSimpleXMLParse::GetChild);
  interp->addExternClass("XMLParse", cls);
}

void RegisterNetInfo(Interpreter* interp) {
  auto* cls = new ExternClass0<CNetInfo>("");
  Method(cls, "BuildNetInfo", &CNetInfo::BuildNetInfo);
  interp->addExternClass("CNetInfo", cls);
}

void RegisterBuffer(Interpreter* interp) {
  auto* cls = new ExternClass0<String>("");
  Checked<String, void, int>(cls, "Allocate", [](String* s, int size) {
    // Sizes outside 0 to kMaxScriptBuffer are ignored and leave the buffer as it was.
    if (size >= 0 && size <= kMaxScriptBuffer) s->Allocate(size);
  });
  Method(cls, "GetLen", &String::GetRealBufferSize);
  // A buffer with no data reads as an empty text rather than null.
  Checked<String, Text>(cls, "ToString", [](String* s) -> Text { return s->GetData() ? s->GetData() : ""; });
  Checked<String, void, Text, int>(cls, "Write",
                                   [](String* s, Text text, int len) { s->SetBuffer(text, TextCount(text, len)); });
  Method(cls, "GetBuffer", &String::GetPointer);
  Checked<String, void*>(cls, "GetPointer", [](String* s) {
    char* data = static_cast<char*>(s->GetPointerB());
    if (data == nullptr) return static_cast<void*>(nullptr);
    // The script may read or send the whole storage through this pointer:
    // clear what lies past the content, so no stale heap bytes leave.
    const int room = s->GetCapacity() + 1;
    // Example: capacity 15 gives room 16; with size() 5 and GetRealBufferSize 3, content is 6 and
    // the last 10 bytes are zeroed.
    const int content = std::min(room, std::max(s->size() + 1, s->GetRealBufferSize()));
    std::memset(data + content, 0, static_cast<size_t>(room - content));
    // The pointer is recorded with BufferRoom, which reports the same capacity + 1 bytes while the
    // buffer is live.
    NoteRawPointer(data, s, BufferRoom);
    return static_cast<void*>(data);
  });
  Method(cls, "GetAt", &String::GetAt);
  interp->addExternClass("VX_Buffer", cls);
}

void RegisterFileSystem(Interpreter* interp) {
  auto* cls = new ExternClass0<VX_FileSystem>("");
  Method(cls, "UnLink", &VX_FileSystem::UnLink);
  Method(cls, "FileExists", &VX_FileSystem::FileExists);
  Method(cls, "DirExists", &VX_FileSystem::DirExists);
  Method(cls, "CopyFile", &VX_FileSystem::VXCopyFile, ",,1");
  Method(cls, "ReadDir", &VX_FileSystem::ReadDir);
  Method(cls, "FileSize", &VX_FileSystem::FileSize);
  Method(cls, "Exec", &VX_FileSystem::Exec);
  Method(cls, "AppPath", &VX_FileSystem::AppPath);
  interp->addExternClass("VX_FileSystem", cls);
}

void RegisterFile(Interpreter* interp) {
  auto* cls = new ExternClass0<CKFile>("");
  // Open, Flush and Close reach overrides through the virtual call.
  Method(cls, "Open", &CKFile::Open);
  Checked<CKFile, void, const void*, unsigned int>(cls, "WriteB", [](CKFile* f, const void* data, unsigned int n) {
    // ClampRawCount bounds the count before Writes sees it. The const is cast away because Writes
    // takes a non-const pointer.
    f->Writes(const_cast<void*>(data), static_cast<unsigned int>(ClampRawCount(data, n)));
  });
  Checked<CKFile, void, Text, unsigned int>(cls, "Write", [](CKFile* f, Text text, unsigned int n) {
    f->Writet(text, static_cast<unsigned int>(TextCount(text, n)));
  });
  Method(cls, "Read", &CKFile::ReadS);
  Method(cls, "Seek", &CKFile::Seekf);
  Checked<CKFile, void>(cls, "Flush", [](CKFile* f) { f->Flush(); });
  Checked<CKFile, void>(cls, "Close", [](CKFile* f) { f->Close(); });
  interp->addExternClass("VX_File", cls);
}

void RegisterMemoryFile(Interpreter* interp) {
  auto* cls = new ExternClass1<VX_MemoryFile, int>("1024");
  Method(cls, "Close", &VX_MemoryFile::Close);
  Method(cls, "Flush", &VX_MemoryFile::Flush);
  Method(cls, "Read", &VX_MemoryFile::Readt);
  Method(cls, "Write", &VX_MemoryFile::Writet);
  Checked<VX_MemoryFile, void, const void*, int>(
      cls, "WriteB", [](VX_MemoryFile* m, const void* data, int n) { m->Writec(data, ClampRawCount(data, n)); });
  Method(cls, "ToString", &VX_MemoryFile::ToString);
  Checked<VX_MemoryFile, void*>(cls, "GetPointer", [](VX_MemoryFile* m) {
    void* data = m->GetPointer();
    // MemoryFileRoom later allows only the length the file has at that time.
    NoteRawPointer(data, m, MemoryFileRoom);
    return data;
  });
  Method(cls, "GetLength", &VX_MemoryFile::GetLength);
  interp->addExternClass("VX_MemoryFile", cls);
}

void RegisterFileCfg(Interpreter* interp) {
  auto* cls = new ExternClass0<CFileINI>("");
  Method(cls, "Load", &CFileINI::LoadScript);
  Method(cls, "LoadByString", &CFileINI::LoadBuffer);
  Method(cls, "Save", &CFileINI::SaveScript, "0");
  // A persistent INI object is read by several threads: each reads into a
  // buffer of its own, filled under the object's lock.
  Checked<CFileINI, Text, Text, Text>(cls, "ReadVar", [](CFileINI* ini, Text key, Text label) -> Text {
    // The returned text lives in this thread's buffer and stays valid until the same thread's next
    // ReadVar.
    thread_local String value;
    // A null key or label returns an empty text without touching the INI object.
    if (key == nullptr || label == nullptr) return "";
    // The buffer is emptied first, so nothing from this thread's previous read remains if
    // GetString writes nothing.
    value.Empty();
    ini->GetString(value, key, label, "");
    return value.GetData() ? value.GetData() : "";
  });
  Method(cls, "WriteVar", &CFileINI::WriteVar);
  Method(cls, "IsKeyExist", &CFileINI::IsKeyExistScript);
  Method(cls, "DeleteKey", &CFileINI::DeleteKeyScript);
  Method(cls, "GetConfigToArray", &CFileINI::GetItemesKeyScript, ",0");
  interp->addExternClass("VX_FileCfg", cls);
}

void RegisterFlag(Interpreter* interp) {
  auto* cls = new ExternClass0<VX_Flag>("");
  Method(cls, "SetFloat", &VX_Flag::SetFloat);
  Method(cls, "SetInt", &VX_Flag::SetInt);
  Method(cls, "SetBool", &VX_Flag::SetBool);
  Method(cls, "SetString", &VX_Flag::SetString);
  Method(cls, "GetFloat", &VX_Flag::GetFloat);
  Method(cls, "GetInt", &VX_Flag::GetInt);
  Method(cls, "GetBool", &VX_Flag::GetBool);
  Method(cls, "GetString", &VX_Flag::GetString);
  // Every VX_Flag getter and setter binds straight to the native method, with no wrapping.
  interp->addExternClass("VX_Flag", cls);
}
