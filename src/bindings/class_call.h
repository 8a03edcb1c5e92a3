#pragma once

#include "bindings/raw_pointers.h"
#include "script/call_bindings.h"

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
    binding_detail::call_and_push_rest<R, A...>(engine, this->default_args,
                                                [this, object](A... a) -> R { return func(object, a...); });
  }

  R (*func)(T*, A...);
};

// A script method of class T with a variable argument list (a default text
// ending in "..."): f(T*, extras, A...) gets the fixed arguments converted
// and the further values through `extras`, exactly as many as the call
// passed; the ones it does not take are dropped after it returns.
template <class T, class R, class... A>
class ExternClassRest : public ExternClassFunctionBase<T> {
public:
  ExternClassRest(R (*func)(T*, ExtraArgs&, A...), const char* default_args)
      : ExternClassFunctionBase<T>(sizeof...(A), default_args), func(func) {}

  void print(const char* name) override { binding_detail::print_line<R, A...>("\t", name); }

  void run(T* object, Interpreter* engine) override {
    NativeCallScope scope(engine);
    const int count =
        binding_detail::takes_rest(this->default_args) ? VariableToType<int>(engine->stack.pop()).value : 0;
    ExtraArgs extras(engine, count);
    binding_detail::call_and_push<R, A...>(engine, [this, object, &extras](A... a) -> R {
      if constexpr (std::is_void_v<R>) {
        func(object, extras, a...);
        extras.DropRest();
      } else {
        R result = func(object, extras, a...);
        extras.DropRest();
        return result;
      }
    });
  }

  R (*func)(T*, ExtraArgs&, A...);
};
