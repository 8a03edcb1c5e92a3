// The two converters of the binding layer: a script value to a native
// argument (VariableToType<T>) and a native type to its listing name
// (TypeToName<T>), with the building of a script value from a native result.
#pragma once

#include <type_traits>
#include <typeinfo>

#include "script/variable.h"

// VariableToType<T>(v).value is v converted to the argument type T. A
// conversion failure throws the conversion's text. A const char* value points
// into v's own text, so v must be the stack slot itself, not a copy.
template <class T>
struct VariableToType;

template <>
struct VariableToType<int> {
  explicit VariableToType(const Variable& v) : value(v.type == Variable::INT ? v.int_v : static_cast<int>(v)) {}
  int value;
};

template <>
struct VariableToType<unsigned int> {
  explicit VariableToType(const Variable& v) : value(static_cast<unsigned int>(VariableToType<int>(v).value)) {}
  unsigned int value;
};

template <>
struct VariableToType<char> {
  explicit VariableToType(const Variable& v) : value(static_cast<char>(VariableToType<int>(v).value)) {}
  char value;
};

template <>
struct VariableToType<float> {
  explicit VariableToType(const Variable& v) : value(static_cast<float>(v)) {}
  float value;
};

template <>
struct VariableToType<const char*> {
  explicit VariableToType(const Variable& v) : value(static_cast<const char*>(v)) {}
  const char* value;
};

template <>
struct VariableToType<const Variable&> {
  explicit VariableToType(const Variable& v) : value(v) {}
  Variable value;
};

// Which identities a pointer parameter of type T* accepts besides null. A
// native object reaches a native only as its own class: a value of any other
// class would make the native work on the wrong object's memory. Raw-memory
// parameters (void*, char*) take a pointer of any identity.
template <class T>
struct PointerIdentity {
  static bool accepts(const std::type_info& identity) {
    if constexpr (std::is_void_v<T> || std::is_same_v<std::remove_cv_t<T>, char>)
      return true;
    else
      return identity == typeid(T*);
  }
};

template <class T>
struct VariableToType<T*> {
  explicit VariableToType(const Variable& v) : value(convert(v)) {}
  T* value;

private:
  static T* convert(const Variable& v) {
    const void* address = static_cast<const void*>(v);
    const std::type_info* identity = v.type == Variable::POINTER ? v.getTypeInfo() : nullptr;
    if (address == nullptr) {
      // Null passes without identity, as an untyped (void*) null, or as
      // a null of the parameter's own class.
      if (identity && *identity != typeid(void*) && !PointerIdentity<T>::accepts(*identity))
        throw "VariableToType: bad type of pointer\n";
      return nullptr;
    }
    if (!identity) throw "VariableToType: unknown type of pointer\n";
    if (!PointerIdentity<T>::accepts(*identity)) throw "VariableToType: bad type of pointer\n";
    return static_cast<T*>(const_cast<void*>(address));
  }
};

// The name of a type in the listings: the five basic argument types by
// their C names, every other type by its run-time name.
template <class T>
struct TypeToName {
  static const char* name() {
    const char* n = typeid(T).name();
    return *n == '*' ? n + 1 : n;
  }
};
template <>
struct TypeToName<char> {
  static const char* name() { return "char"; }
};
template <>
struct TypeToName<int> {
  static const char* name() { return "int"; }
};
template <>
struct TypeToName<unsigned int> {
  static const char* name() { return "unsigned int"; }
};
template <>
struct TypeToName<float> {
  static const char* name() { return "float"; }
};
template <>
struct TypeToName<const char*> {
  static const char* name() { return "const char*"; }
};
template <>
struct TypeToName<void> {
  static const char* name() { return "void"; }
};

// Stores a native result of type R into `slot` (an already pushed stack
// entry, whose text storage is reused) with R's type identity.
template <class R>
void set_result(Variable& slot, R result) {
  using Plain = std::remove_cv_t<R>;
  if constexpr (std::is_same_v<Plain, bool>) {
    slot.setInt(static_cast<unsigned char>(result));
  } else if constexpr (std::is_same_v<Plain, char>) {
    slot.setInt(static_cast<signed char>(result));
  } else if constexpr (std::is_same_v<Plain, int>) {
    slot.setInt(result);
  } else if constexpr (std::is_same_v<Plain, float>) {
    slot.setFloat(result);
  } else if constexpr (std::is_same_v<Plain, const char*>) {
    slot.setString(result ? result : "");
  } else if constexpr (std::is_same_v<Plain, Variable>) {
    // A pointer keeps the identity the native gave it: the identity is what
    // lets the object reach a native of its class.
    const bool typed_pointer = result.type == Variable::POINTER && result.getTypeInfo();
    slot = result;
    if (!typed_pointer) slot.setTypeInfo(typeid(Variable));
    return;
  } else {
    static_assert(std::is_pointer_v<Plain>, "no conversion for this native result type");
    slot.setPointer(result);
  }
  slot.setTypeInfo(typeid(R));
}
