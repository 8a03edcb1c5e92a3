// The engine's three registries of native bindings.
#include <cstring>

#include "script/interpreter.h"
#include "script/registry_growth.h"

namespace {

// Appends {name, binding} unless the name is taken; the engine owns the
// binding either way.
template <class Entry, class Binding>
void register_binding(Interpreter* engine, Vector<Entry>& registry, Binding* Entry::*field, const char* name,
                      Binding* binding, const char* duplicate) {
  // A null binding is ignored and nothing is logged.
  if (!binding) return;
  if (!name) name = "";
  // Linear scan with an exact, case-sensitive comparison; a taken name logs the message with that
  // name and frees the new binding, so the first one registered stays.
  for (int i = 0; i < registry.size(); ++i) {
    if (std::strcmp(registry[i].name, name) == 0) {
      engine->m_log.LogFormat(duplicate, name);
      delete binding;
      return;
    }
  }
  Entry entry;
  // Longer names are cut to sizeof(entry.name) - 1 characters, leaving room for the NUL written
  // next.
  size_t n = strnlen(name, sizeof entry.name - 1);
  std::memcpy(entry.name, name, n);
  entry.name[n] = '\0';
  entry.*field = binding;
  // Grows the registry by doubling rather than by the vector's own steps.
  AppendToRegistry(registry, entry);
}

}  // namespace

// The three adders differ only in the registry, the entry field and the message.
void Interpreter::addExternVariable(const char* name, ExternVariableBase* binding) {
  register_binding(this, extern_variables, &ExternVariable::extern_variable, name, binding,
                   "VX_Scripting::addExternVariable(): \"%s\" variable already defined");
}

void Interpreter::addExternFunction(const char* name, ExternFunctionBase* binding) {
  register_binding(this, extern_functions, &ExternFunction::extern_function, name, binding,
                   "VX_Scripting::addExternFunction(): \"%s\" function already defined");
}

void Interpreter::addExternClass(const char* name, ExternClassBase* binding) {
  register_binding(this, extern_classes, &ExternClass::extern_class, name, binding,
                   "VX_Scripting::addExternClass(): \"%s\" class already defined");
}
