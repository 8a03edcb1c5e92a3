// Interpreter: one script engine instance (used by one thread at a time),
// and the three interfaces through which it reaches native code.
//
// Engine failures are thrown constant texts: either the message itself, or
// the single blank " " after the detail was logged into the object that
// found the fault. Only the engine's entry points catch them.
#pragma once

#include <atomic>
#include <cstdarg>

#include "base/logsimple.h"
#include "base/map.h"
#include "base/stack.h"
#include "base/str.h"
#include "base/vector.h"
#include "script/machine_memo.h"
#include "script/source_lines.h"
#include "script/variable.h"

class Interpreter;
class NameSpace;

// A host variable that scripts read by name (such as "$_this").
class ExternVariableBase {
public:
  virtual ~ExternVariableBase();
  virtual void print(const char* name) = 0;
  virtual Variable get_variable() = 0;
};

// A native free function that scripts call by name. `run` pops exactly
// get_num_args() values (the first argument first) and pushes one result.
class ExternFunctionBase {
public:
  // A null default text stores the empty text; a longer text than the field
  // holds is cut at 1023 characters.
  ExternFunctionBase(int num_args, const char* default_args);
  virtual ~ExternFunctionBase();
  virtual void print(const char* name) = 0;
  virtual int get_num_args();
  virtual const char* get_default_args();  // never null
  virtual void run(Interpreter* engine) = 0;

  int num_args;
  char default_args[1024];
};

// A native class whose objects scripts create, hold in object slots, pass
// around, call methods on and delete. Slots are numbered from 0 by add_object
// and methods from 0 in the order they were added.
class ExternClassBase {
public:
  ExternClassBase();
  virtual ~ExternClassBase();
  virtual void print(const char* name) = 0;
  // The script constructor's argument count and default text.
  virtual int get_num_args() = 0;
  virtual const char* get_default_args() = 0;
  virtual int add_object() = 0;
  virtual void constructor(int number, Interpreter* engine) = 0;
  virtual void destructor(int number, Interpreter* engine) = 0;
  // Pointer value of the slot's object (or of `object`) with the class's
  // type identity.
  virtual Variable get_variable(int number) = 0;
  virtual Variable get_variable(const void* object) = 0;
  virtual void assignment(int number, Interpreter* engine) = 0;
  virtual void assignment(int number, const void* object) = 0;
  virtual int is_function(const char* name) = 0;
  virtual int get_function(const char* name) = 0;
  virtual const char* get_function_name(int function) = 0;
  virtual int get_function_num_args(int function) = 0;
  virtual const char* get_function_default_args(int function) = 0;
  virtual void run(int number, int function, Interpreter* engine) = 0;
  // Destroys every object scripts constructed through the binding; slots
  // and script values holding one become null (a pooled host's reset).
  virtual void release_objects(Interpreter*) {}

  CLogSimple m_log;  // the adaptor's detail messages, gathered by the engine
};

class Interpreter {
public:
  // One #import line: m_type 1 for a class, 2 for a library, 0 for none.
  struct STR_ScriptImport {
    int m_type = 0;
    String m_name;
  };

  // Registry entries: the position of an entry is its number in the byte
  // code. The engine owns every binding in its registries.
  struct ExternVariable {
    char name[1024];
    ExternVariableBase* extern_variable;
  };
  struct ExternFunction {
    char name[1024];
    ExternFunctionBase* extern_function;
  };
  struct ExternClass {
    char name[1024];
    ExternClassBase* extern_class;
  };

  // Capacity of the value stack.
  static constexpr int kStackSize = 1024;
  // Nested activations (script calls in progress) before the machine fails
  // in order instead of exhausting the native stack.
  static constexpr int kMaxActivations = 1024;

  Interpreter();
  virtual ~Interpreter();

  // Statement and declaration compiler (compile_stmt.cpp). Each returns the
  // characters of `text` it consumed where it returns an int.
  // Compiles a whole script into `global` and appends the end of the
  // top-level code (`return 0`); the engine's load wraps this.
  void compile_program(const char* text, NameSpace* global);
  // Statements up to the end of `text` or up to and including the "}" that
  // closes the block being compiled (block_closed then tells which).
  int parse(const char* text, NameSpace* ns);
  void parse_variable(const char* type, const char* text, NameSpace* ns);
  void parse_function(const char* type, const char* name, const char* params, const char* body, NameSpace* ns);
  void parse_class(const char* type, const char* text, NameSpace* ns);
  int parse_if(const char* text, NameSpace* ns);
  int parse_for(const char* text, NameSpace* ns);
  int parse_while(const char* text, NameSpace* ns);
  int parse_do_while(const char* text, NameSpace* ns);

  // Expression compiler and calls (compile_expr.cpp). The code of an
  // expression pushes exactly one value; the empty text compiles to nothing.
  void parse_expression(const char* text, NameSpace* ns);
  // As parse_expression, but a text of blanks only is refused: the code
  // must push a value.
  void parse_value(const char* text, NameSpace* ns);
  static int priority(int op);
  // Compiles the arguments of one call, completed from the default-argument
  // text (null for script functions), so that the first ends on top.
  void parse_args(int num_args, const char* args, const char* default_args, NameSpace* ns);
  void parse_function(const char* name, const char* args, NameSpace* ns);
  void parse_class_function(const char* object, const char* method, const char* args, NameSpace* ns);
  char* get_string(char* text);
  [[noreturn]] void get_swizzle(const char* component);
  int is_builtin_type(const char* word);
  int get_builtin_type(const char* word);
  int is_extern_variable(const char* name);
  int get_extern_variable(const char* name);
  int is_extern_function(const char* name);
  int get_extern_function(const char* name);
  int is_extern_class_type(const char* name);
  int get_extern_class_type(const char* name);

  // Lexical readers (readers.cpp). Each looks at the text from `s`, never
  // changes it, optionally copies one piece into `buf` (of `size` characters,
  // always NUL-terminated) and returns the number of characters consumed.
  // "Blank" means a space or a newline.
  int skip_spaces(const char* s);
  // The first character after blanks (0 at the end), consuming nothing;
  // with a set, that character must be in it.
  char get_symbol(const char* s, const char* set);
  // Blanks and `c`; with c = 0 the end of the text must follow.
  int expect_symbol(const char* s, char c);
  // Blanks and the longest run of name characters (or of characters of
  // `set`). A null buffer only measures. Returns 0 at the end of the text.
  int read_token(const char* s, char* buf, int size, const char* set);
  int expect_token(const char* s, const char* word);
  int read_name(const char* s, char* buf, int size);
  int read_digit(const char* s, char* buf, int size);
  // One bracketed or delimited piece, copied without its delimiters.
  int read_block(const char* s, char* buf, int size, char open, char close);
  // One statement up to its ";" or one block up to its "}", both included.
  int read_area(const char* s, char* buf, int size);
  // Leading spaces, then the rest of the line (the newline stays).
  int read_line(const char* s, char* buf, int size);

  // Registration (registry.cpp). A name already taken in that registry is
  // logged and the binding handed in is destroyed.
  void addExternVariable(const char* name, ExternVariableBase* binding);
  void addExternFunction(const char* name, ExternFunctionBase* binding);
  void addExternClass(const char* name, ExternClassBase* binding);

  // Host interface (engine.cpp). Nothing a script does reaches the host as
  // an exception: the entry points catch, log into m_log, mark the script
  // as not good and report failure through their result.
  void addExternClassObject(const char* type, const char* name, const void* object);
  void setExternClassObject(const char* type, const char* name, const void* object);
  // Replaces the binding of a host variable. The engine owns the new
  // binding; the replaced one is not freed and goes back to the caller.
  void ModificaSpecialVar(const char* name, ExternVariableBase* binding);
  void printExterns();
  // The expanded text (free it with delete[]), or null when the file cannot
  // be opened or preprocessing failed.
  const char* PreProcessorRAM(const char* path);
  // Compile, optimise and run the top-level code: 1 on success, else 0.
  int loadbyram(const char* text);
  int load(const char* path);
  int isExist(const char* name);
  // Runs a script function by name and returns its result as an int (0 on
  // failure). The typed forms take one argument per declared parameter, as
  // named by the comma-separated `types` ("int" and "float" by pointer,
  // "string" as a text, a registered class name as an object pointer).
  // Pass a null pointer argument as a typed null (for example
  // static_cast<const char*>(nullptr)), never as a bare nullptr, which
  // would select the va_list form.
  int run(const char* name);
  int run(const char* name, const char* types, ...);
  int run(const char* name, const char* types, va_list args);
  // Runs the top-level code again (while the script is good).
  void Reset();
  void ResetSmall();
  // Gathers the scope and class logs into m_log and rebuilds m_buffer_error.
  void BuildAllLog();
  void setThreadFunction(void (*hook)(void*)) { thread_function = hook; }
  void setThreadFunctionPramn(void* param) { m_pparam = param; }
  void SetGoodScript(bool good) { m_non_good = !good; }
  bool IsGoodScript() const { return !m_non_good; }
  // The global scope and the built-in functions (called by the
  // constructor), and the release of the scopes and the cached text (called
  // by the destructor after the bindings are gone).
  void start_engine();
  void stop_engine();

  // Preprocessor (preprocessor.cpp). preprocessor() returns the expanded
  // text (new[]; the caller frees it with delete[]) or null when the file
  // cannot be opened; it throws on every other failure.
  char* preprocessor(const char* path);
  void define(const char* name, const char* text);
  void undef(const char* name);
  int ifdef(const char* name);
  // True when nothing is to be added: a null name, a kind below 1, or an
  // import of that kind and name already listed.
  bool FindImport(const char* name, int kind);
  // Files included inside one another before preprocessing fails in order.
  static constexpr int kMaxIncludeDepth = 32;

  // Optimiser (optimiser.cpp): folds constant expressions, fuses
  // comparisons with the conditional jump after them and packs every
  // function body; throws on failure. optimize_function packs one body.
  void optimize();
  void optimize_function(int begin, int end);

  // The byte-code machine (machine.cpp): runs the program from word `start`
  // until vx_ret or the stop flag; the activation's result stays on the
  // value stack.
  void run(int start);
  // Writes the listing of the whole program into m_log (listing.cpp); never
  // throws.
  void disassemble();
  // Stop flag, normally set from a native call: every running activation
  // ends before its next instruction.
  void exit() { done = 1; }
  // May be called from any thread: the running script fails with
  // "VX_Scripting::run(): stopped by request" at its next jump or call, and
  // every later run fails the same way.
  void requestStop() { stop_requested.store(true, std::memory_order_relaxed); }

  // Logs the formatted detail into m_log, then throws the single blank.
  [[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The compile failure of a "{" at `brace` whose "}" never comes: the
  // failure is shown at the line of the "{".
  [[noreturn]] void fail_unclosed_brace(const char* brace);
  // Copies the line from `at` into `line` and takes its number.
  void note_line(const char* at);

  Vector<STR_ScriptImport> m_import;   // filled by the preprocessor
  const char* m_data_cache = nullptr;  // preprocessed text a host keeps (new[]); freed with the engine
  bool m_caricato_class = false;       // set by a host once its classes are registered
  Map<String, String> defines;         // preprocessor definitions, never emptied by the engine
  char line[1024] = "";                // source line of the statement being compiled
  int line_number = 0;                 // its number in the script; 0 when unknown
  SourceLines source_lines;            // where the texts being compiled stand in the script
  bool block_closed = false;           // the last parse ended at a "}"
  int compile_depth = 0;               // nested statement and expression compilations
  CLogSimple m_log;
  NameSpace* global_ns = nullptr;  // the script's global scope, owned
  Vector<NameSpace*> namespaces;   // every scope by number; not owning
  Stack<Variable> stack;           // the value stack

  Vector<ExternVariable> extern_variables;
  Vector<ExternFunction> extern_functions;
  Vector<ExternClass> extern_classes;
  int done = 0;
  Vector<int> opcodes;                       // the compiled program
  void (*thread_function)(void*) = nullptr;  // hook between instructions
  void* m_pparam = nullptr;                  // the hook's argument
  std::atomic<bool> stop_requested{false};
  int activations = 0;                    // nested runs in progress
  MachineMemo machine_memo;               // what the machine decoded
  std::vector<SelfCallFrame> self_calls;  // self-calls run inside their caller's loop
  bool m_non_good = false;                // set by every failure an entry point catches
  String m_name;                          // the script's path, for hosts
  String m_buffer_error;                  // rebuilt by BuildAllLog
};
