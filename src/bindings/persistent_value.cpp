/*
 * Finds the calling script's extern class whose name equals the type text and lets it wrap the
 * pointer; without one, the value is a plain pointer typed as void*.
 */
#include "bindings/persistent_value.h"

#include <cstring>
#include <typeinfo>

#include "script/interpreter.h"

Variable PersistentObjectValue(Interpreter* caller, void* object, const char* type_text) {
  if (object != nullptr && caller != nullptr && type_text != nullptr) {
    for (int i = 0; i < caller->extern_classes.size(); ++i)
      if (std::strcmp(caller->extern_classes[i].name, type_text) == 0)
        return caller->extern_classes[i].extern_class->get_variable(static_cast<const void*>(object));
  }
  Variable untyped(static_cast<const void*>(object));
  untyped.setTypeInfo(typeid(void*));
  return untyped;
}
