// Script class adaptors: ExternClass<T> makes the native class T usable from
// scripts. It keeps the object slots of every script variable of the class,
// creates and owns the objects that scripts construct with `new`, holds the
// method table and dispatches method calls. ExternClass0, ExternClass1 and
// ExternClass3 fix how a script constructor maps onto T's constructor.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <typeinfo>

#include "script/call_bindings.h"
#include "script/object_references.h"
#include "script/registry_growth.h"

template <class T>
class ExternClass : public ExternClassBase {
public:
  // The name lives in function_names: a class registers a hundred methods
  // per interpreter, and a 1 KB name in each entry made every growth of the
  // table copy it whole.
  struct Function {
    const char* name;
    ExternClassFunctionBase<T>* function;
  };

  ExternClass(int num_args, const char* default_args) : num_args(num_args) {
    binding_detail::copy_default_args(this->default_args, default_args);
  }
  // The method table points into function_names and owns its bindings.
  ExternClass(const ExternClass&) = delete;
  ExternClass& operator=(const ExternClass&) = delete;

  // Destroys the objects it still owns and its method bindings; objects
  // that were only assigned belong to others.
  ~ExternClass() override {
    for (int i = 0; i < constructed_objects.size(); ++i) delete constructed_objects[i];
    for (int i = 0; i < functions.size(); ++i) delete functions[i].function;
  }

  void print(const char* name) override {
    std::printf("%s {\n", name);
    print_constructor(name);
    for (int i = 0; i < functions.size(); ++i) functions[i].function->print(functions[i].name);
    std::printf("};\n");
  }

  int get_num_args() override { return num_args; }
  const char* get_default_args() override { return default_args; }

  int add_object() override {
    objects.append(nullptr);
    return objects.size() - 1;
  }

  // The base constructs nothing; the subclasses pop their arguments.
  void constructor(int, Interpreter*) override {}

  // Copies of the object's pointer in script values are nulled with the
  // slots, so that none of them can hand the freed object to a native.
  void destructor(int number, Interpreter* engine) override {
    T* object = slot(number);
    if (!object) throw "ExternClass::destructor(): object is NULL";
    int owned = owned_index(object);
    if (owned < 0) throw "destructor(): object is not constructed";
    constructed_objects.remove(owned);
    for (int i = 0; i < objects.size(); ++i)
      if (objects[i] == object) objects[i] = nullptr;
    forget_object(engine, object);
    delete object;
  }

  void release_objects(Interpreter* engine) override {
    for (int i = 0; i < constructed_objects.size(); ++i) {
      T* object = constructed_objects[i];
      for (int n = 0; n < objects.size(); ++n)
        if (objects[n] == object) objects[n] = nullptr;
      forget_object(engine, object);
      delete object;
    }
    constructed_objects.clear();
  }

  Variable get_variable(int number) override { return get_variable(static_cast<const void*>(slot(number))); }

  Variable get_variable(const void* object) override {
    Variable value(object);
    value.setTypeInfo(typeid(T*));
    return value;
  }

  // Stores a script value: only an object of this class or a null passes.
  void assignment(int number, Interpreter* engine) override {
    slot(number);
    objects[number] = VariableToType<T*>(engine->stack.pop()).value;
  }

  void assignment(int number, const void* object) override {
    slot(number);
    objects[number] = static_cast<T*>(const_cast<void*>(object));
  }

  int is_function(const char* name) override { return find_function(name) >= 0 ? 1 : 0; }

  int get_function(const char* name) override {
    int i = find_function(name);
    if (i < 0) {
      m_log.LogFormat("get_function(): can't find \"%s\" function\n", name ? name : "");
      throw " ";
    }
    return i;
  }

  // Null for a method index the table does not have.
  const char* get_function_name(int function) override {
    return has_function(function) ? functions[function].name : nullptr;
  }

  int get_function_num_args(int function) override { return method(function)->get_num_args(); }

  const char* get_function_default_args(int function) override { return method(function)->get_default_args(); }

  void run(int number, int function, Interpreter* engine) override {
    T* object = slot(number);
    if (!object) throw "ScriptClass::run(): object is NULL";
    method(function)->run(object, engine);
  }

  // Adds a method; the adaptor owns the binding from now on. A name already
  // in the table is logged and the new binding destroyed.
  virtual void addClassFunction(const char* name, ExternClassFunctionBase<T>* function) {
    if (!name) name = "";
    if (find_function(name) >= 0) {
      m_log.LogFormat("addClassFunction(): \"%s\" function already defined", name);
      delete function;
      return;
    }
    function_names.emplace_back(name, strnlen(name, kMaxNameLength));
    Function entry;
    entry.name = function_names.back().c_str();
    entry.function = function;
    AppendToRegistry(functions, entry);
  }

  virtual void print_constructor(const char*) {}

  int num_args;
  char default_args[1024];
  Vector<T*> objects;                      // slot number -> object or null
  Vector<T*> constructed_objects;          // owned, in creation order
  Vector<Function> functions;              // method index -> binding
  std::deque<std::string> function_names;  // stable storage of the names above
  static constexpr size_t kMaxNameLength = 1023;

protected:
  // Pops and converts the script constructor's arguments (the first first),
  // creates the object on them and puts it, owned, in the slot.
  template <class... A>
  void construct(int number, Interpreter* engine) {
    slot(number);
    auto arguments = binding_detail::pop_arguments<A...>(engine);
    T* object = std::apply([](auto&... a) { return new T(a.value...); }, arguments);
    constructed_objects.append(object);
    objects[number] = object;
  }

private:
  // The object of a slot; a number the adaptor never handed out fails
  // instead of reaching past the slots.
  T* slot(int number) {
    if (number < 0 || number >= objects.size()) throw "ExternClass: bad object number";
    return objects[number];
  }

  bool has_function(int function) const {
    return function >= 0 && function < functions.size() && functions[function].function;
  }

  ExternClassFunctionBase<T>* method(int function) {
    if (!has_function(function)) throw "ExternClass: bad method number";
    return functions[function].function;
  }

  int find_function(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < functions.size(); ++i)
      if (std::strcmp(functions[i].name, name) == 0) return i;
    return -1;
  }

  int owned_index(T* object) {
    for (int i = 0; i < constructed_objects.size(); ++i)
      if (constructed_objects[i] == object) return i;
    return -1;
  }
};

template <class T>
class ExternClass0 : public ExternClass<T> {
public:
  explicit ExternClass0(const char* default_args) : ExternClass<T>(0, default_args) {}
  void constructor(int number, Interpreter* engine) override { this->template construct<>(number, engine); }
  void print_constructor(const char* name) override { std::printf("\t%s();\n", name); }
};

template <class T, class A1>
class ExternClass1 : public ExternClass<T> {
public:
  explicit ExternClass1(const char* default_args) : ExternClass<T>(1, default_args) {}
  void constructor(int number, Interpreter* engine) override { this->template construct<A1>(number, engine); }
  void print_constructor(const char* name) override { std::printf("\t%s(%s);\n", name, TypeToName<A1>::name()); }
};

template <class T, class A1, class A2, class A3>
class ExternClass3 : public ExternClass<T> {
public:
  explicit ExternClass3(const char* default_args) : ExternClass<T>(3, default_args) {}
  void constructor(int number, Interpreter* engine) override { this->template construct<A1, A2, A3>(number, engine); }
  void print_constructor(const char* name) override {
    std::printf("\t%s(%s,%s,%s);\n", name, TypeToName<A1>::name(), TypeToName<A2>::name(), TypeToName<A3>::name());
  }
};
