#include "script/object_references.h"

#include <functional>
#include <vector>

#include "script/interpreter.h"
#include "script/namespace.h"

namespace {

// The pointers from `first` up to, not including, `end`.
struct Span {
  const char* first;
  const char* end;
};

void forget(Variable& value, Span span) {
  if (value.type != Variable::POINTER) return;
  const char* at = static_cast<const char*>(value.pointer_v);
  if (std::less_equal<const char*>()(span.first, at) && std::less<const char*>()(at, span.end))
    value.pointer_v = nullptr;
}

void forget_in_scope(NameSpace* ns, Span span) {
  for (int i = 0; i < ns->constants.size(); ++i) forget(ns->constants[i], span);
  for (int i = 0; i < ns->variables.size(); ++i) forget(ns->variables[i].variable, span);
  for (int i = 0; i < ns->functions.size(); ++i) {
    Vector<NameSpace::NSArgument>& arguments = ns->functions[i].arguments;
    for (int j = 0; j < arguments.size(); ++j) forget(arguments[j].variable, span);
  }
  for (int i = 0; i < ns->arrays.size(); ++i) {
    // Map keys stay: a pointer key is never read back by a script.
    Array& array = ns->arrays[i].array;
    for (int j = 0; j < array.vector.size(); ++j) forget(array.vector[j], span);
    for (auto it = array.map.begin(); it != array.map.end(); ++it) forget(it->data, span);
  }
}

}  // namespace

void forget_object(Interpreter* engine, const void* object) {
  if (!object) return;
  forget_objects_in(engine, object, static_cast<const char*>(object) + 1);
}

void forget_objects_in(Interpreter* engine, const void* first, const void* end) {
  if (!engine || !first) return;
  const Span span{static_cast<const char*>(first), static_cast<const char*>(end)};
  for (int i = 0; i < engine->namespaces.size(); ++i)
    if (engine->namespaces[i]) forget_in_scope(engine->namespaces[i], span);
  // The stack offers no indexed access: take the values off and put them
  // back in their order.
  std::vector<Variable> values;
  values.reserve(static_cast<size_t>(engine->stack.size()));
  while (engine->stack.size() > 0) values.push_back(engine->stack.pop());
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    forget(*it, span);
    engine->stack.push(*it);
  }
}
