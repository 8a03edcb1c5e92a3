#include "object_references.h"

#include <vector>

#include "interpreter.h"
#include "namespace.h"

namespace {

void forget(Variable& value, const void* object) {
  if (value.type == Variable::POINTER && value.pointer_v == object) value.pointer_v = nullptr;
}

void forget_in_scope(NameSpace* ns, const void* object) {
  for (int i = 0; i < ns->constants.size(); ++i) forget(ns->constants[i], object);
  for (int i = 0; i < ns->variables.size(); ++i) forget(ns->variables[i].variable, object);
  for (int i = 0; i < ns->functions.size(); ++i) {
    Vector<NameSpace::NSArgument>& arguments = ns->functions[i].arguments;
    for (int j = 0; j < arguments.size(); ++j) forget(arguments[j].variable, object);
  }
  for (int i = 0; i < ns->arrays.size(); ++i) {
    // Map keys stay: a pointer key is never read back by a script.
    Array& array = ns->arrays[i].array;
    for (int j = 0; j < array.vector.size(); ++j) forget(array.vector[j], object);
    for (auto it = array.map.begin(); it != array.map.end(); ++it) forget(it->data, object);
  }
}

}  // namespace

void forget_object(Interpreter* engine, const void* object) {
  if (!engine || !object) return;
  for (int i = 0; i < engine->namespaces.size(); ++i)
    if (engine->namespaces[i]) forget_in_scope(engine->namespaces[i], object);
  // The stack offers no indexed access: take the values off and put them
  // back in their order.
  std::vector<Variable> values;
  values.reserve(static_cast<size_t>(engine->stack.size()));
  while (engine->stack.size() > 0) values.push_back(engine->stack.pop());
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    forget(*it, object);
    engine->stack.push(*it);
  }
}
