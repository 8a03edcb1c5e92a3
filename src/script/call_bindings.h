// Call bindings: a native method (ExternClassFunction0..6) or free function
// (ExternFunction0..3) made callable from scripts, and a host variable made
// readable (ExternVariable). A call pops its arguments from the engine's
// value stack (the first argument first), converts each at once, calls the
// native and pushes exactly one result (int 0 for a void native).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

#include "script/interpreter.h"
#include "script/variable_to_type.h"

namespace binding_detail {

// Copies a default-argument text into its field; a null text gives "".
inline void copy_default_args(char (&field)[1024], const char* text) {
  size_t n = text ? strnlen(text, sizeof field - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

// The parameter list of a listing line: type names joined by commas.
template <class... A>
std::string parameter_names() {
  std::string list;
  ((list += (list.empty() ? "" : ","), list += TypeToName<A>::name()), ...);
  return list;
}

// Pops one value per parameter and converts it, the first parameter first;
// the converted values point into the popped slots, which stay intact until
// the next push.
template <class... A>
std::tuple<VariableToType<A>...> pop_arguments(Interpreter* engine) {
  return std::tuple<VariableToType<A>...>{VariableToType<A>(engine->stack.pop())...};
}

// The result of a void native, and what a slot holds before a result is
// stored into it: pushing it copies an int, with no temporary value built
// and destroyed per call.
inline const Variable kIntZero(0);

// Calls `call` with the converted arguments and pushes its result.
template <class R, class... A, class Call>
void call_and_push(Interpreter* engine, const Call& call) {
  auto arguments = pop_arguments<A...>(engine);
  if constexpr (std::is_void_v<R>) {
    std::apply([&](auto&... a) { call(a.value...); }, arguments);
    engine->stack.push(kIntZero);
  } else {
    R result = std::apply([&](auto&... a) { return call(a.value...); }, arguments);
    // The slot takes the result in place, so a text result reuses its
    // storage (and may come from an argument's text in that very slot).
    engine->stack.push(kIntZero);
    set_result<R>(engine->stack.top(), result);
  }
}

// A registration whose default text ends in "..." takes any further values;
// for such a call the compiled code pushes, on top of the arguments, the
// count of values passed beyond the fixed ones.
inline bool takes_rest(const char* default_args) {
  const size_t n = std::strlen(default_args);
  return n >= 3 && std::strcmp(default_args + n - 3, "...") == 0;
}

}  // namespace binding_detail

// The values a call passed beyond a native's fixed arguments, popped one by
// one (the first first) once the fixed arguments are off the stack. Those
// the native leaves are dropped, so every call takes exactly what it passed.
class ExtraArgs {
public:
  ExtraArgs(Interpreter* engine, int count) : engine(engine), left(count > 0 ? count : 0) {}
  int Left() const { return left; }
  // The next value, valid until the next push; null when none is left.
  const Variable* Next() {
    if (left == 0) return nullptr;
    --left;
    return &engine->stack.pop();
  }
  void DropRest() {
    while (left > 0) Next();
  }

private:
  Interpreter* engine;
  int left;
};

namespace binding_detail {

// call_and_push for a registration that may take further values: the count
// is popped first and the further values after the call, so the native sees
// its fixed arguments only and the stack keeps no leftovers.
template <class R, class... A, class Call>
void call_and_push_rest(Interpreter* engine, const char* default_args, const Call& call) {
  if (!takes_rest(default_args)) return call_and_push<R, A...>(engine, call);
  ExtraArgs extras(engine, VariableToType<int>(engine->stack.pop()).value);
  call_and_push<R, A...>(engine, [&](A... a) -> R {
    if constexpr (std::is_void_v<R>) {
      call(a...);
      extras.DropRest();
    } else {
      R result = call(a...);
      extras.DropRest();
      return result;
    }
  });
}

template <class R, class... A>
void print_line(const char* indent, const char* name) {
  std::printf("%s%s %s(%s);\n", indent, TypeToName<R>::name(), name, parameter_names<A...>().c_str());
}

}  // namespace binding_detail

// One method of a native class T, held in the method table of T's adaptor.
template <class T>
class ExternClassFunctionBase {
public:
  ExternClassFunctionBase(int num_args, const char* default_args) : num_args(num_args) {
    binding_detail::copy_default_args(this->default_args, default_args);
  }
  virtual ~ExternClassFunctionBase() {}
  virtual void print(const char* name) = 0;
  virtual int get_num_args() { return num_args; }
  virtual const char* get_default_args() { return default_args; }
  // `object` is never null: the adaptor refuses an empty slot first.
  virtual void run(T* object, Interpreter* engine) = 0;

  int num_args;
  char default_args[1024];
};

// A method R T::f(A...), const or not (a base class's member binds on its
// base sub-object).
template <class T, class R, class... A>
class ExternClassMethod : public ExternClassFunctionBase<T> {
public:
  ExternClassMethod(R (T::*func)(A...), const char* default_args)
      : ExternClassFunctionBase<T>(sizeof...(A), default_args), func(func), const_func(nullptr) {}
  ExternClassMethod(R (T::*func)(A...) const, const char* default_args)
      : ExternClassFunctionBase<T>(sizeof...(A), default_args), func(nullptr), const_func(func) {}

  void print(const char* name) override { binding_detail::print_line<R, A...>("\t", name); }

  void run(T* object, Interpreter* engine) override {
    binding_detail::call_and_push_rest<R, A...>(engine, this->default_args,
                                                [this, object](A... a) -> R { return invoke(object, a...); });
  }

  R (T::*func)(A...);
  R (T::*const_func)(A...) const;

private:
  R invoke(T* object, A... a) {
    if (func) return (object->*func)(a...);
    return (object->*const_func)(a...);
  }
};

// The method bindings by parameter count, as the registrations name them.
template <class T, class R>
using ExternClassFunction0 = ExternClassMethod<T, R>;
template <class T, class R, class A1>
using ExternClassFunction1 = ExternClassMethod<T, R, A1>;
template <class T, class R, class A1, class A2>
using ExternClassFunction2 = ExternClassMethod<T, R, A1, A2>;
template <class T, class R, class A1, class A2, class A3>
using ExternClassFunction3 = ExternClassMethod<T, R, A1, A2, A3>;
template <class T, class R, class A1, class A2, class A3, class A4>
using ExternClassFunction4 = ExternClassMethod<T, R, A1, A2, A3, A4>;
template <class T, class R, class A1, class A2, class A3, class A4, class A5>
using ExternClassFunction5 = ExternClassMethod<T, R, A1, A2, A3, A4, A5>;
template <class T, class R, class A1, class A2, class A3, class A4, class A5, class A6>
using ExternClassFunction6 = ExternClassMethod<T, R, A1, A2, A3, A4, A5, A6>;

// A native free function R f(A...) callable by its registry name.
template <class R, class... A>
class ExternFreeFunction : public ExternFunctionBase {
public:
  ExternFreeFunction(R (*func)(A...), const char* default_args)
      : ExternFunctionBase(sizeof...(A), default_args), func(func) {}

  void print(const char* name) override { binding_detail::print_line<R, A...>("", name); }

  void run(Interpreter* engine) override {
    binding_detail::call_and_push_rest<R, A...>(engine, default_args, [&](A... a) -> R { return func(a...); });
  }

  R (*func)(A...);
};

template <class R>
using ExternFunction0 = ExternFreeFunction<R>;
template <class R, class A1>
using ExternFunction1 = ExternFreeFunction<R, A1>;
template <class R, class A1, class A2>
using ExternFunction2 = ExternFreeFunction<R, A1, A2>;
template <class R, class A1, class A2, class A3>
using ExternFunction3 = ExternFreeFunction<R, A1, A2, A3>;

// A host variable (such as the running instance behind "$_this"), read at
// every access through its address; the binding never owns it.
template <class T>
class ExternVariable : public ExternVariableBase {
public:
  explicit ExternVariable(T* variable) : variable(variable) {}

  void print(const char* name) override { std::printf("%s %s;\n", TypeToName<T>::name(), name); }

  Variable get_variable() override {
    Variable value;
    set_result<T>(value, *variable);
    return value;
  }

  T* variable;
};
