// The engine's host interface: construction with the built-in functions,
// native objects, loading, running functions by name, resetting and the
// failure report. Every entry point catches what the inner stages throw
// (engine texts and C++ exceptions alike), so nothing a script does reaches
// the host as an exception.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "script/namespace.h"

namespace {

int builtin_int(int value) { return value; }
float builtin_float(float value) { return value; }
const char* builtin_string(const char* text) { return text; }
void builtin_more(const Variable& value) { value.print(); }

// Moves the log of a scope and of every scope inside it into `log`, so that
// a detail logged anywhere in the program reaches the failure report.
void merge_scope_logs(CLogSimple& log, NameSpace* ns) {
  if (!ns) return;
  log.Merge(&ns->m_log, 0);
  for (int i = 0; i < ns->childs.size(); ++i) merge_scope_logs(log, ns->childs[i]);
}

// Replaces the global scope by an empty one. When no scope of the old tree
// is left, numbering starts again at 0: nothing refers to the old numbers
// once the program is gone, so reloading never runs out of them.
void rebuild_global_scope(Interpreter& e) {
  delete e.global_ns;
  e.global_ns = nullptr;
  bool all_gone = true;
  for (int i = 0; i < e.namespaces.size() && all_gone; ++i) all_gone = e.namespaces[i] == nullptr;
  if (all_gone) e.namespaces.clear();
  e.global_ns = new NameSpace(&e, nullptr);
}

// Runs `step`; a failure of any kind comes back as its text (the single
// blank when the detail was logged), else null.
template <class Step>
const char* catch_failure(Step&& step) {
  try {
    step();
  } catch (const char* text) {
    return text ? text : " ";
  } catch (const std::bad_alloc&) {
    return "VX_Scripting: out of memory";
  } catch (...) {
    return "VX_Scripting: internal error";
  }
  return nullptr;
}

int registry_index(Vector<Interpreter::ExternClass>& registry, const char* name) {
  for (int i = 0; i < registry.size(); ++i)
    if (std::strcmp(registry[i].name, name) == 0) return i;
  return -1;
}

const char* or_empty(const char* text) { return text ? text : ""; }

}  // namespace

void Interpreter::start_engine() {
  global_ns = new NameSpace(this, nullptr);
  using Numeric = ExternFunction1<Variable, const Variable&>;
  addExternFunction("int", new ExternFunction1<int, int>(&builtin_int, ""));
  addExternFunction("float", new ExternFunction1<float, float>(&builtin_float, ""));
  addExternFunction("string", new ExternFunction1<const char*, const char*>(&builtin_string, ""));
  addExternFunction("MORE", new ExternFunction1<void, const Variable&>(&builtin_more, ""));
  addExternFunction("sin", new Numeric(&sin, ""));
  addExternFunction("asin", new Numeric(&asin, ""));
  addExternFunction("cos", new Numeric(&cos, ""));
  addExternFunction("acos", new Numeric(&acos, ""));
  addExternFunction("tan", new Numeric(&tan, ""));
  addExternFunction("atan", new Numeric(&atan, ""));
  addExternFunction("log", new Numeric(&log, ""));
  addExternFunction("exp", new Numeric(&exp, ""));
  addExternFunction("sqrt", new Numeric(&sqrt, ""));
  addExternFunction("rsq", new Numeric(&rsq, ""));
  addExternFunction("rcp", new Numeric(&rcp, ""));
  addExternFunction("fabs", new Numeric(&fabs, ""));
  addExternFunction("rand", new Numeric(&rand, ""));
  addExternFunction("pow", new ExternFunction2<Variable, const Variable&, float>(&pow, ""));
  addExternFunction("floor", new Numeric(&floor, ""));
}

void Interpreter::stop_engine() {
  delete global_ns;
  global_ns = nullptr;
  delete[] m_data_cache;
  m_data_cache = nullptr;
  m_caricato_class = false;
}

void Interpreter::addExternClassObject(const char* type, const char* name, const void* object) {
  type = or_empty(type);
  name = or_empty(name);
  const int index = registry_index(extern_classes, type);
  if (index < 0) {
    m_log.LogFormat("VX_Scripting::addExternClassObject(): unknown type \"%s\"", type);
    return;
  }
  if (global_ns->check_name(name)) {
    m_log.LogFormat("VX_Scripting::addExternClassObject(): name \"%s\" already defined", name);
    return;
  }
  const char* failed = catch_failure([&] {
    ExternClassBase* adaptor = extern_classes[index].extern_class;
    NameSpace::NSExternClass& record = NameSpace::extern_class_at(this, global_ns->add_extern_class(index, name));
    record.number = adaptor->add_object();
    adaptor->assignment(record.number, object);
  });
  if (failed) m_log.LogFormat("%s", failed);
}

void Interpreter::setExternClassObject(const char* type, const char* name, const void* object) {
  type = or_empty(type);
  name = or_empty(name);
  const int index = registry_index(extern_classes, type);
  if (index < 0) {
    m_log.LogFormat("VX_Scripting::setExternClassObject(): unknown type \"%s\"", type);
    return;
  }
  if (!global_ns->check_name(name)) {
    m_log.LogFormat("VX_Scripting::setExternClassObject(): can't find \"%s\" in global namespace", name);
    return;
  }
  if (!global_ns->is_extern_class(name)) {
    m_log.LogFormat("VX_Scripting::setExternClassObject(): \"%s\" is not extern class object", name);
    return;
  }
  const char* failed = catch_failure([&] {
    NameSpace::NSExternClass& record = NameSpace::extern_class_at(this, global_ns->get_extern_class(name));
    if (record.type != index) {
      const char* other =
          record.type >= 0 && record.type < extern_classes.size() ? extern_classes[record.type].name : "?";
      m_log.LogFormat("VX_Scripting::setExternClassObject(): class \"%s\" has an another type \"%s\"", name, other);
      return;
    }
    extern_classes[index].extern_class->assignment(record.number, object);
  });
  if (failed) m_log.LogFormat("%s", failed);
}

void Interpreter::ModificaSpecialVar(const char* name, ExternVariableBase* binding) {
  name = or_empty(name);
  for (int i = 0; i < extern_variables.size(); ++i) {
    if (std::strcmp(extern_variables[i].name, name) == 0) {
      extern_variables[i].extern_variable = binding;
      return;
    }
  }
  m_log.LogFormat("VX_Scripting::Changing Variable(): \"%s\" variable does not exist", name);
}

void Interpreter::printExterns() {
  for (int i = 0; i < extern_variables.size(); ++i)
    extern_variables[i].extern_variable->print(extern_variables[i].name);
  for (int i = 0; i < extern_functions.size(); ++i)
    extern_functions[i].extern_function->print(extern_functions[i].name);
  for (int i = 0; i < extern_classes.size(); ++i) extern_classes[i].extern_class->print(extern_classes[i].name);
}

const char* Interpreter::PreProcessorRAM(const char* path) {
  char* text = nullptr;
  const char* failed = catch_failure([&] { text = preprocessor(path); });
  if (!failed) return text;
  m_log.LogFormat("%s", failed);
  m_non_good = true;
  return nullptr;
}

namespace {

// Compiles `text` into the global scope, optimises the program and runs the
// top-level code. On failure the engine is left with an empty program and
// a fresh global scope, ready to be loaded again.
template <class Text>
int guarded_load(Interpreter& e, Text&& text) {
  e.done = 0;
  e.line[0] = '\0';
  e.line_number = 0;
  e.source_lines.Clear();
  // The functions of a script loaded before start in the program about to
  // be discarded: kept, they would run (and be packed over) the new code.
  if (e.opcodes.size() != 0) {
    merge_scope_logs(e.m_log, e.global_ns);
    rebuild_global_scope(e);
  }
  e.opcodes.clear();
  e.stack.clear();
  const char* failed = catch_failure([&] {
    e.define("__VERSION__", "\"2.0\"");
    std::unique_ptr<char[]> owned;
    const char* source = text(owned);
    e.compile_program(source, e.global_ns);
    // Compiled: a later failure is not at the line the compiler read last.
    e.line[0] = '\0';
    e.line_number = 0;
    owned.reset();
    e.optimize();
    e.run(0);
    e.stack.pop();
  });
  if (!failed) {
    e.stack.clear();
    return 1;
  }
  e.opcodes.clear();
  e.stack.clear();
  merge_scope_logs(e.m_log, e.global_ns);
  rebuild_global_scope(e);
  if (e.line[0] && e.line_number > 0)
    e.m_log.LogFormat("line %d: %s\n%s", e.line_number, e.line, failed);
  else if (e.line[0])
    e.m_log.LogFormat("%s\n%s", e.line, failed);
  else
    e.m_log.LogFormat("%s", failed);
  e.m_non_good = true;
  return 0;
}

}  // namespace

int Interpreter::loadbyram(const char* text) {
  if (!text || !*text) {
    m_log.LogFormat("%s", "VX_Scripting::loadbyram()... can't open pointer");
    return 0;
  }
  return guarded_load(*this, [&](std::unique_ptr<char[]>&) { return text; });
}

int Interpreter::load(const char* path) {
  return guarded_load(*this, [&](std::unique_ptr<char[]>& owned) -> const char* {
    owned.reset(preprocessor(path));
    if (!owned) fail("VX_Scripting::load() = can't open \"%s\" file", or_empty(path));
    return owned.get();
  });
}

int Interpreter::isExist(const char* name) { return name && global_ns->is_function(name) ? 1 : 0; }

namespace {

// Runs the function `ref` with its arguments already on the stack. The
// result (as an int) is stored before the depth check, which may still fail.
void run_function(Interpreter& e, int ref, int& result) {
  e.run(NameSpace::function_at(&e, ref).begin);
  result = static_cast<int>(e.stack.pop());
  if (e.stack.size() != 0) throw "VX_Scripting::run() = depth of stack is not zero";
}

// The common end of every run entry point: a failure is logged after the
// details that scopes logged, marks the script and empties the stack.
int finish_run(Interpreter& e, const char* failed, int result) {
  e.stack.clear();
  if (!failed) return result;
  merge_scope_logs(e.m_log, e.global_ns);
  e.m_log.LogFormat("%s", failed);
  e.m_non_good = true;
  return result;
}

}  // namespace

int Interpreter::run(const char* name) {
  int result = 0;
  done = 0;
  stack.clear();
  const char* failed = catch_failure([&] {
    const int ref = global_ns->get_function(or_empty(name));
    if (NameSpace::function_at(this, ref).arguments.size() > 0)
      fail("VX_Scripting::run() = you must specify function arguments\"%s\"", or_empty(name));
    run_function(*this, ref, result);
  });
  return finish_run(*this, failed, result);
}

int Interpreter::run(const char* name, const char* types, ...) {
  va_list args;
  va_start(args, types);
  const int result = run(name, types, args);
  va_end(args);
  return result;
}

int Interpreter::run(const char* name, const char* types, va_list args) {
  int result = 0;
  done = 0;
  stack.clear();
  const char* failed = catch_failure([&] {
    if (!types) throw "VX_Scripting::run() = args is NULL";
    name = or_empty(name);
    const int ref = global_ns->get_function(name);
    NameSpace::NSFunction& f = NameSpace::function_at(this, ref);
    std::vector<Variable> values;
    const char* p = types;
    for (int i = 0; i < f.arguments.size(); ++i) {
      char field[256];
      p += read_block(p, field, sizeof field, 0, ',');
      const char* declared = f.arguments[i].type;
      if (!field[0] || std::strcmp(field, declared) != 0)
        fail("VX_Scripting::run() = bad arguments for \"%s\" function", name);
      if (std::strcmp(declared, "int") == 0) {
        const int* value = va_arg(args, const int*);
        values.push_back(value ? Variable(*value) : Variable());
      } else if (std::strcmp(declared, "float") == 0) {
        const float* value = va_arg(args, const float*);
        values.push_back(value ? Variable(*value) : Variable());
      } else if (std::strcmp(declared, "string") == 0) {
        const char* value = va_arg(args, const char*);
        values.push_back(value ? Variable(value) : Variable());
      } else {
        const int index = registry_index(extern_classes, declared);
        if (index < 0) fail("VX_Scripting::run() = unknown type of argument %d in \"%s\" function", i, name);
        values.push_back(extern_classes[index].extern_class->get_variable(va_arg(args, const void*)));
      }
    }
    p += skip_spaces(p);
    if (*p) throw "VX_Scripting::run() = too many arguments";
    for (auto v = values.rbegin(); v != values.rend(); ++v) stack.push(*v);
    run_function(*this, ref, result);
  });
  return finish_run(*this, failed, result);
}

void Interpreter::Reset() {
  if (m_non_good || opcodes.size() == 0) return;
  done = 0;
  stack.clear();
  const char* failed = catch_failure([&] {
    run(0);
    stack.pop();
  });
  finish_run(*this, failed, 0);
}

void Interpreter::ResetSmall() {
  for (int i = 0; i < extern_variables.size(); ++i) delete extern_variables[i].extern_variable;
  extern_variables.clear();
  done = 0;
  line[0] = '\0';
  opcodes.clear();
  stack.clear();
  rebuild_global_scope(*this);
}

void Interpreter::BuildAllLog() {
  merge_scope_logs(m_log, global_ns);
  for (int i = 0; i < extern_classes.size(); ++i) m_log.Merge(&extern_classes[i].extern_class->m_log, 0);
  m_buffer_error.Empty();
  CSessionGuard hold(m_log);
  for (int i = 0; i < m_log.m_logs.GetSize(); ++i) {
    m_buffer_error.append(m_log.m_logs.GetAt(i).message);
    m_buffer_error.append("\n");
  }
}
