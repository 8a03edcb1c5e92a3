// NameSpace: one scope of a compiled script, at once the compiler's symbol
// table and the run-time storage of what it declares. Scopes form a tree
// owned by the global scope; the byte code names their entries by scope
// reference.
#pragma once

#include <string>
#include <unordered_map>

#include "base/logsimple.h"
#include "base/vector.h"
#include "script/array.h"
#include "script/interpreter.h"
#include "script/variable.h"

// Scope reference: scope number in the upper 16 bits, table index in the
// lower 16 bits. Both halves are unsigned.
inline int scope_ref(int scope, int index) {
  return static_cast<int>((static_cast<unsigned>(scope) << 16) | (static_cast<unsigned>(index) & 0xFFFFu));
}
inline int ref_scope(int ref) { return static_cast<int>(static_cast<unsigned>(ref) >> 16); }
inline int ref_index(int ref) { return static_cast<int>(static_cast<unsigned>(ref) & 0xFFFFu); }

class NameSpace {
public:
  // Per-table and per-engine limits, so that a number fits in 16 bits.
  static constexpr int kMaxEntries = 65536;
  static constexpr int kMaxScopes = 65536;
  static constexpr int kNameSize = 256;

  struct NSVariable {
    char name[kNameSize] = "";
    Variable variable;
  };
  struct NSArgument {
    char name[kNameSize] = "";
    char type[kNameSize] = "";
    Variable variable;  // holds an argument around a direct self-call
  };
  struct NSArray {
    char name[kNameSize] = "";
    int type = Variable::AVOID;
    int redirect = 0;  // reference of the array this name denotes
    Array array;
  };
  struct NSFunction {
    char name[kNameSize] = "";
    char type[kNameSize] = "";
    int begin = 0;
    int end = 0;
    Vector<NSArgument> arguments;
    NameSpace* ns = nullptr;  // owned through the scope tree
  };
  struct NSExternClass {
    char name[kNameSize] = "";
    int type = 0;    // index of the native class in the engine's registry
    int number = 0;  // object slot handed out by the class adaptor
  };

  // Takes the next scope number of the engine and registers itself there
  // (and with its parent). Throws past the 64k scopes a reference can name.
  NameSpace(Interpreter* engine, NameSpace* parent);
  // Destroys the children first, in creation order; the scope's number is
  // never given out again and no longer resolves.
  virtual ~NameSpace();
  NameSpace(const NameSpace&) = delete;
  NameSpace& operator=(const NameSpace&) = delete;

  int add_constant(const Variable& value);
  int check_name(const char* name);
  int add_variable(int type, const char* name);
  int add_array(int type, const char* name);
  int add_function(const char* type, const char* name);
  int add_extern_class(int type, const char* name);

  // Lookup through the enclosing scopes; "::name" looks only in the global
  // scope. get_ logs into the global scope and throws " " when not found.
  int is_variable(const char* name);
  int get_variable(const char* name);
  int is_array(const char* name);
  int get_array(const char* name);
  int is_function(const char* name);
  int get_function(const char* name);
  int is_extern_class(const char* name);
  int get_extern_class(const char* name);

  NameSpace* get_loop();

  // Save and restore the variables of this scope and its nested scopes on
  // the engine's value stack (around a direct self-call).
  void push(Interpreter* engine);
  void pop(Interpreter* engine);

  // Validated access by scope reference, for the machine: a reference that
  // names no live scope or no entry throws instead of reaching storage that
  // is not there. Inline, as the machine resolves one on most instructions.
  static NameSpace* scope_of(Interpreter* engine, int ref);
  static Variable& constant_at(Interpreter* engine, int ref);
  static NSVariable& variable_at(Interpreter* engine, int ref);
  static NSArray& array_at(Interpreter* engine, int ref);
  static NSFunction& function_at(Interpreter* engine, int ref);
  static NSExternClass& extern_class_at(Interpreter* engine, int ref);
  // The array that an array record denotes, after its one redirect step.
  static Array& redirected_array(Interpreter* engine, int ref);
  // As constant_at and variable_at, but null where those throw: the
  // machine's combined steps use them to decide, and leave a bad reference
  // to the plain instruction, which fails in order.
  static Variable* find_constant(Interpreter* engine, int ref);
  static NSVariable* find_variable(Interpreter* engine, int ref);

  Vector<Variable> constants;
  Vector<NSVariable> variables;
  Vector<NSArray> arrays;
  Vector<NSFunction> functions;
  Vector<NSExternClass> extern_classes;
  int loop;
  Vector<int> breaks;
  Vector<int> continues;
  int id;
  NameSpace* parent;
  Vector<NameSpace*> childs;
  CLogSimple m_log;
  Interpreter* engine;  // whose scope list holds this scope

private:
  enum Kind { KIND_VARIABLE, KIND_ARRAY, KIND_FUNCTION, KIND_EXTERN_CLASS };

  NameSpace* root();
  // Index of the named record in this scope's table of that kind, or -1.
  int find_named(Kind kind, const char* name) const;
  int is_named(Kind kind, const char* name);
  int get_named(Kind kind, const char* name, const char* missing);
  template <class Record>
  int append_named(Kind kind, Vector<Record>& table, Record& record, const char* name, const char* duplicate,
                   const char* full);

  // Lookup indexes, kept by the add_ operations (the tables only ever grow
  // through them), so that compiling stays linear in the number of names
  // and literals: name -> kind and index, exact-valued constant -> index.
  std::unordered_map<std::string, int> names_;
  std::unordered_map<int, int> int_constants_;
  std::unordered_map<std::string, int> string_constants_;
};

namespace scope_detail {

// Element i of a vector, i already tested against its size (operator[]
// would test it again and wrap it at the capacity).
template <class Type>
Type& checked_slot(Vector<Type>& vector, int i) {
  return (&*vector.begin())[i];
}

template <class Record>
Record* find_entry(Vector<Record>& table, int ref) {
  const int i = ref_index(ref);
  return i < table.size() ? &checked_slot(table, i) : nullptr;
}

template <class Record>
Record& entry_at(Vector<Record>& table, int ref, const char* error) {
  Record* entry = find_entry(table, ref);
  if (entry == nullptr) throw error;
  return *entry;
}

// The live scope that a reference names, or null.
inline NameSpace* find_scope(Interpreter* engine, int ref) {
  const int n = ref_scope(ref);
  return n < engine->namespaces.size() ? checked_slot(engine->namespaces, n) : nullptr;
}

}  // namespace scope_detail

inline NameSpace* NameSpace::scope_of(Interpreter* engine, int ref) {
  NameSpace* scope = scope_detail::find_scope(engine, ref);
  if (scope == nullptr) throw "NS::getnamespace(): bad namespace reference";
  return scope;
}

inline Variable* NameSpace::find_constant(Interpreter* engine, int ref) {
  NameSpace* scope = scope_detail::find_scope(engine, ref);
  return scope ? scope_detail::find_entry(scope->constants, ref) : nullptr;
}

inline NameSpace::NSVariable* NameSpace::find_variable(Interpreter* engine, int ref) {
  NameSpace* scope = scope_detail::find_scope(engine, ref);
  return scope ? scope_detail::find_entry(scope->variables, ref) : nullptr;
}

inline Variable& NameSpace::constant_at(Interpreter* engine, int ref) {
  return scope_detail::entry_at(scope_of(engine, ref)->constants, ref, "NS::getconstant(): bad constant reference");
}

inline NameSpace::NSVariable& NameSpace::variable_at(Interpreter* engine, int ref) {
  return scope_detail::entry_at(scope_of(engine, ref)->variables, ref, "NS::getvariable(): bad variable reference");
}

inline NameSpace::NSArray& NameSpace::array_at(Interpreter* engine, int ref) {
  return scope_detail::entry_at(scope_of(engine, ref)->arrays, ref, "NS::getarray(): bad array reference");
}

inline NameSpace::NSFunction& NameSpace::function_at(Interpreter* engine, int ref) {
  return scope_detail::entry_at(scope_of(engine, ref)->functions, ref, "NS::getfunction(): bad function reference");
}

inline NameSpace::NSExternClass& NameSpace::extern_class_at(Interpreter* engine, int ref) {
  return scope_detail::entry_at(scope_of(engine, ref)->extern_classes, ref,
                                "NS::get_extern_class(): bad class reference");
}

inline Array& NameSpace::redirected_array(Interpreter* engine, int ref) {
  NSArray& record = array_at(engine, ref);
  return record.redirect == ref ? record.array : array_at(engine, record.redirect).array;
}
