#pragma once

#include "script/call_bindings.h"
#include "bindings/raw_pointers.h"

// A script method of class T served by a free function R f(T*, A...): the
// place to check what a script passes before the native member sees it.
// Calls, conversions and listing lines are those of a member binding. The
// call runs as a native call of its engine, so raw pointers the script
// passes are checked against the objects that engine's script holds.
template <class T, class R, class... A>
class ExternClassCall : public ExternClassFunctionBase<T> {
public:
  ExternClassCall(R (*func)(T*, A...), const char* default_args)
      : ExternClassFunctionBase<T>(sizeof...(A), default_args), func(func) {}

  void print(const char* name) override { binding_detail::print_line<R, A...>("\t", name); }

  void run(T* object, Interpreter* engine) override {
    NativeCallScope scope(engine);
    binding_detail::call_and_push<R, A...>(engine, [this, object](A... a) -> R { return func(object, a...); });
  }

  R (*func)(T*, A...);
};
