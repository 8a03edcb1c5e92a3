/*
 * Keeps one scope's tables of constants, variables, arrays, functions and native classes, and
 * resolves names through the chain of parent scopes. Every named entry is recorded in names_ as
 * its kind in the high bits and its table index in the low 16 bits. Each add returns a reference
 * built by scope_ref from the scope id and that index. A name starting with "::" is looked up from
 * the root scope. Every change that can move table storage, or that creates or destroys a scope,
 * calls machine_memo.forget(), because decoded machine steps hold addresses into these tables.
 * push and pop save and restore all of a scope tree's variables on the engine stack.
 */
#include "script/namespace.h"

#include <cstring>

#include "script/interpreter.h"

namespace {

// Copies a name or type word, keeping the terminating NUL.
void copy_word(char (&to)[NameSpace::kNameSize], const char* from) {
  // A null source gives an empty word, and a longer name is cut to kNameSize-1 characters.
  size_t n = from ? strnlen(from, sizeof to - 1) : 0;
  if (n) std::memcpy(to, from, n);
  to[n] = '\0';
}

// The name after a leading "::", or null when it has none.
const char* global_name(const char* name) { return name && std::strncmp(name, "::", 2) == 0 ? name + 2 : nullptr; }

}  // namespace

// The id is the scope's position in engine->namespaces, taken before it is appended there.
NameSpace::NameSpace(Interpreter* engine, NameSpace* parent)
    : loop(0), id(engine->namespaces.size()), parent(parent), engine(engine) {
  if (id >= kMaxScopes) throw "NS::NameSpace(): maximum namespace count is 64k";
  engine->namespaces.append(this);
  if (parent) parent->childs.append(this);
  // What the machine decoded holds addresses in the scopes' tables.
  engine->machine_memo.forget();
}

NameSpace::~NameSpace() {
  for (int i = 0; i < childs.size(); ++i) delete childs[i];
  // The slot is cleared only while it still points at this scope.
  if (id < engine->namespaces.size() && engine->namespaces[id] == this) engine->namespaces[id] = nullptr;
  engine->machine_memo.forget();
}

NameSpace* NameSpace::root() {
  NameSpace* ns = this;
  while (ns->parent) ns = ns->parent;
  return ns;
}

// Shares equal constants: ints and strings through exact-value maps, floats and pointers through a
// linear scan with operator==. Adding int 7 twice returns the same reference.
int NameSpace::add_constant(const Variable& value) {
  int found = -1;
  const char* text = value.type == Variable::STRING ? value.string_v.GetData() : nullptr;
  if (value.type == Variable::INT) {
    auto it = int_constants_.find(value.int_v);
    if (it != int_constants_.end()) found = it->second;
  } else if (text) {
    auto it = string_constants_.find(text);
    if (it != string_constants_.end()) found = it->second;
  } else if (value.type == Variable::FLOAT || value.type == Variable::POINTER) {
    // Floats share within the equality's tolerance, so no exact index.
    for (int i = 0; i < constants.size() && found < 0; ++i)
      if (constants[i].type == value.type && constants[i] == value) found = i;
  }
  // A void value or a string that never held text equals nothing: no sharing.
  if (found >= 0) return scope_ref(id, found);
  if (constants.size() >= kMaxEntries) throw "NS::addconstant(): maximum constants count per namespace is 64k";
  constants.append(value);
  engine->machine_memo.forget();
  int index = constants.size() - 1;
  if (value.type == Variable::INT) int_constants_.emplace(value.int_v, index);
  if (text) string_constants_.emplace(text, index);
  return scope_ref(id, index);
}

// Unpacks the names_ value; a name registered under a different kind gives -1. For example, `(kind
// << 16) | 5` yields index 5.
int NameSpace::find_named(Kind kind, const char* name) const {
  if (!name) return -1;
  auto it = names_.find(name);
  if (it == names_.end() || (it->second >> 16) != kind) return -1;
  return it->second & 0xFFFF;
}

int NameSpace::check_name(const char* name) { return name && names_.count(name) ? 1 : 0; }

template <class Record>
int NameSpace::append_named(Kind kind, Vector<Record>& table, Record& record, const char* name, const char* duplicate,
                            const char* full) {
  // A null name is stored as empty, so a second unnamed entry in the same scope counts as a
  // duplicate.
  if (!name) name = "";
  if (check_name(name)) {
    m_log.LogFormat(duplicate, name);
    throw " ";
  }
  if (table.size() >= kMaxEntries) throw full;
  copy_word(record.name, name);
  table.append(record);
  engine->machine_memo.forget();
  int index = table.size() - 1;
  names_.emplace(record.name, (kind << 16) | index);
  return scope_ref(id, index);
}

int NameSpace::add_variable(int type, const char* name) {
  NSVariable record;
  record.variable.setType(type);
  return append_named(KIND_VARIABLE, variables, record, name, "NS::add_variable(): name \"%s\" already defined",
                      "NS::addvariable(): maximum variable count per namespace is 64k");
}

int NameSpace::add_array(int type, const char* name) {
  NSArray record;
  record.type = type;
  // `arrays.size()` is the slot this record takes once it is appended, so the redirect refers to
  // the array itself.
  record.redirect = scope_ref(id, arrays.size());
  return append_named(KIND_ARRAY, arrays, record, name, "NS::addarray(): name \"%s\" already defined",
                      "NS::addarray(): maximum array count per namespace is 64k");
}

int NameSpace::add_function(const char* type, const char* name) {
  NSFunction record;
  copy_word(record.type, type);
  return append_named(KIND_FUNCTION, functions, record, name, "NS::addfunction(): name \"%s\" already defined",
                      "NS::addfunction(): maximum function count per namespace is 64k");
}

int NameSpace::add_extern_class(int type, const char* name) {
  NSExternClass record;
  record.type = type;
  return append_named(KIND_EXTERN_CLASS, extern_classes, record, name,
                      "NS::addexternclass(): name \"%s\" already defined",
                      "NS::addexternclass(): maximum class count per namespace is 64k");
}

// An inner declaration of any kind hides outer declarations of every kind.
int NameSpace::is_named(Kind kind, const char* name) {
  for (NameSpace* ns = this; ns; ns = ns->parent) {
    if (ns->find_named(kind, name) >= 0) return 1;
    // Any declaration of the name here, of whatever kind, stops the outward search.
    if (ns->check_name(name)) return 0;
  }
  return 0;
}

int NameSpace::get_named(Kind kind, const char* name, const char* missing) {
  // Unlike is_named, a name of another kind in an inner scope does not stop the search, so outer
  // scopes are still tried.
  for (NameSpace* ns = this; ns; ns = ns->parent) {
    int i = ns->find_named(kind, name);
    if (i >= 0) return scope_ref(ns->id, i);
  }
  // A missing name is logged to the root scope's log before throwing.
  root()->m_log.LogFormat(missing, name);
  throw " ";
}

int NameSpace::is_variable(const char* name) {
  const char* global = global_name(name);
  return global ? root()->is_named(KIND_VARIABLE, global) : is_named(KIND_VARIABLE, name);
}

int NameSpace::get_variable(const char* name) {
  static const char* const missing = "NS::getvariable(): can't find \"%s\" VX_variable";
  const char* global = global_name(name);
  return global ? root()->get_named(KIND_VARIABLE, global, missing) : get_named(KIND_VARIABLE, name, missing);
}

int NameSpace::is_array(const char* name) {
  const char* global = global_name(name);
  return global ? root()->is_named(KIND_ARRAY, global) : is_named(KIND_ARRAY, name);
}

int NameSpace::get_array(const char* name) {
  static const char* const missing = "NS::getarray(): can't find \"%s\" array";
  const char* global = global_name(name);
  return global ? root()->get_named(KIND_ARRAY, global, missing) : get_named(KIND_ARRAY, name, missing);
}

int NameSpace::is_function(const char* name) {
  const char* global = global_name(name);
  return global ? root()->is_named(KIND_FUNCTION, global) : is_named(KIND_FUNCTION, name);
}

int NameSpace::get_function(const char* name) {
  static const char* const missing = "NS::getfunction(): can't find \"%s\" function";
  const char* global = global_name(name);
  return global ? root()->get_named(KIND_FUNCTION, global, missing) : get_named(KIND_FUNCTION, name, missing);
}

// Native-object slots know no "::" form.
int NameSpace::is_extern_class(const char* name) { return is_named(KIND_EXTERN_CLASS, name); }

int NameSpace::get_extern_class(const char* name) {
  return get_named(KIND_EXTERN_CLASS, name, "NS::get_extern_class(): can't find \"%s\" class");
}

// Returns the nearest scope, this one included, whose loop flag is set, or null at the root.
NameSpace* NameSpace::get_loop() {
  if (loop) return this;
  return parent ? parent->get_loop() : nullptr;
}

// Both run on every direct self-call, so they index the tables directly.
void NameSpace::push(Interpreter* engine) {
  for (NSVariable& record : variables) engine->stack.push(record.variable);
  for (NameSpace* child : childs) child->push(engine);
}

void NameSpace::pop(Interpreter* engine) {
  // Restores in exactly the reverse of push's order, children last to first and then the scope's
  // own variables last to first, so each value returns to the slot it came from.
  for (int i = childs.size() - 1; i >= 0; --i) scope_detail::checked_slot(childs, i)->pop(engine);
  for (int i = variables.size() - 1; i >= 0; --i)
    scope_detail::checked_slot(variables, i).variable = engine->stack.pop();
}
