#pragma once

#include <type_traits>

#include "bindings/class_call.h"
#include "script/extern_class.h"

// The one idiom for binding a native class's methods to scripts.

// A member of T or of a base of T, bound on the registered class T.
template <class T, class B, class R, class... A>
void Method(ExternClass<T>* cls, const char* name, R (B::*member)(A...), const char* defaults = "") {
  cls->addClassFunction(name, new ExternClassMethod<T, R, A...>(member, defaults));
}

template <class T, class B, class R, class... A>
void Method(ExternClass<T>* cls, const char* name, R (B::*member)(A...) const, const char* defaults = "") {
  cls->addClassFunction(name, new ExternClassMethod<T, R, A...>(member, defaults));
}

// A free function or capture-less lambda that checks what the script passes
// before the native member sees it. Its types are given explicitly so that a
// lambda converts to the function pointer.
template <class T, class R, class... A>
void Checked(ExternClass<T>* cls, const char* name, std::type_identity_t<R (*)(T*, A...)> call,
             const char* defaults = "") {
  cls->addClassFunction(name, new ExternClassCall<T, R, A...>(call, defaults));
}
