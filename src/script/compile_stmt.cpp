// Statement and declaration compiler: one pass over the preprocessed text,
// dispatching on the first word of each statement and creating scopes as it
// goes.
#include <cstring>
#include <string>

#include "script/compile_support.h"
#include "script/namespace.h"

using compile::Buffer;
using compile::emit;
using compile::emit_jump;
using compile::here;
using compile::is_empty;
using compile::patch;
using compile::SourcePiece;

namespace {

constexpr int kTokenSize = 256;
constexpr int kStatementSize = 1024;
// Builtin declarations get this larger buffer because they may carry long array initialiser lists.
constexpr int kDeclarationSize = 4096;

// Copies the rest of the current line for the failure report, cut to fit:
// the context never makes a compilation fail.
void copy_line(char (&line)[1024], const char* p) {
  size_t n = 0;
  while (p[n] && p[n] != '\n' && n < sizeof line - 1) ++n;
  std::memcpy(line, p, n);
  line[n] = '\0';
}

// The nearest loop that a break or continue in `ns` may leave. The search
// stops at the scope of a function: a jump out of a function body would land
// in code of another activation.
NameSpace* enclosing_loop(NameSpace* ns) {
  // Example: a break in the then part of an if inside a while body climbs past the two scopes the
  // if created and stops at the while's loop scope.
  for (; ns; ns = ns->parent) {
    if (ns->loop) return ns;
    if (!ns->parent) return nullptr;
    // A scope counts as a function body when its parent's function list names it as a body scope.
    for (int i = 0; i < ns->parent->functions.size(); ++i)
      if (ns->parent->functions[i].ns == ns) return nullptr;
  }
  return nullptr;
}

// Patches the recorded break and continue jumps of a finished loop.
void close_loop(Interpreter* engine, NameSpace* loop, int end, int next) {
  // Clearing the records and the flag afterwards keeps the jumps from being patched again, and
  // makes enclosing_loop pass over this scope.
  for (int i = 0; i < loop->breaks.size(); ++i) patch(engine, loop->breaks[i], end);
  for (int i = 0; i < loop->continues.size(); ++i) patch(engine, loop->continues[i], next);
  loop->breaks = Vector<int>();
  loop->continues = Vector<int>();
  loop->loop = 0;
}

NameSpace* new_loop_scope(Interpreter* engine, NameSpace* parent) {
  NameSpace* loop = new NameSpace(engine, parent);
  loop->loop = 1;
  return loop;
}

// The length of the remaining text plus its terminator, so a buffer of this size holds any block
// read from p.
int rest_size(const char* p) { return static_cast<int>(std::strlen(p)) + 1; }

// The compound assignment operators and the opcode each applies.
int compound_opcode(const char* op) {
  // op[0] is checked first because strchr finds the '\0' that ends kOps, which would index past
  // kCodes. Example: "+= 1" gives vx_add, and its value text starts at op + 2.
  static const char kOps[] = "+-*/%";
  static const int kCodes[] = {vx_add, vx_sub, vx_mul, vx_div, vx_mod};
  const char* found = op[0] && op[1] == '=' ? std::strchr(kOps, op[0]) : nullptr;
  return found ? kCodes[found - kOps] : -1;
}

// "++" or "--" and nothing after it.
int step_opcode(const char* op, int inc, int dec) {
  // Only "++" or "--" standing alone qualify: "+-" fails op[1] != op[0], and "++ x" fails the
  // emptiness check.
  if ((op[0] != '+' && op[0] != '-') || op[1] != op[0] || !is_empty(op + 2)) return -1;
  return op[0] == '+' ? inc : dec;
}

// Requires a single '=', so "==" is not taken as an assignment.
bool is_assignment(const char* op) { return op[0] == '=' && op[1] != '='; }

// The helpers of the statement compiler, on one engine.
struct Statements {
  Interpreter* e;
  int statement(const char* word, const char* p, NameSpace* ns);
  int declaration(const char* type, const char* p, NameSpace* ns, bool builtin);
  int variable_statement(const char* name, const char* p, NameSpace* ns);
  int array_statement(const char* name, const char* p, NameSpace* ns);
  int object_statement(const char* name, const char* p, NameSpace* ns);
  void construct(ExternClassBase* adaptor, const char* args, int ref, NameSpace* ns);
  int array_declarator(int type, const char* name, const char* p, NameSpace* ns);
  void parameter(int ref, const char* text, NameSpace* scope);
  int parenthesised(const char* p, char* buf, int size);
};

}  // namespace

// Called at the start of each statement, so a failure can report the line's text and, where the
// source map knows the pointer, its line number.
void Interpreter::note_line(const char* at) {
  copy_line(line, at);
  // A text copied without a known origin keeps the line of its statement.
  if (const int number = source_lines.LineOf(at)) line_number = number;
}

void Interpreter::fail_unclosed_brace(const char* brace) {
  note_line(source_lines.LineStart(brace));
  throw "VX_Scripting::PR() = \"{\" is never closed by \"}\"";
}

// The program ends with an explicit return of 0, so running off the end of the script returns 0,
// as a function without return does.
void Interpreter::compile_program(const char* text, NameSpace* global) {
  if (!text) text = "";
  SourcePiece whole(this, text, 1);
  parse(text, global);
  emit(this, vx_pushc, global->add_constant(Variable(0)));
  emit(this, vx_ret);
}

// Returns how many characters it used, including a closing "}", so a caller that handed over the
// text after "{" can continue after the block. block_closed tells that caller whether a "}" or the
// end of the text stopped the parse.
int Interpreter::parse(const char* text, NameSpace* ns) {
  compile::DepthGuard depth(this);
  const char* p = text;
  for (;;) {
    p += skip_spaces(p);
    if (*p == '\0') {
      block_closed = false;
      return static_cast<int>(p - text);
    }
    note_line(p);
    char c = *p;
    // Skips empty statements, including the ";" left after break or continue, which consume
    // nothing.
    if (c == ';') {
      ++p;
      continue;
    }
    if (c == '{') {
      const char* brace = p++;
      p += parse(p, new NameSpace(this, ns));
      // Else every statement after it would be compiled into the block.
      if (!block_closed) fail_unclosed_brace(brace);
      continue;
    }
    if (c == '}') {
      // At top level a "}" has no block to close; the rest of the script
      // would be silently dropped.
      if (!ns->parent && !is_empty(p + 1)) fail("VX_Scripting::PR() = unknown symbol '%c'", c);
      block_closed = true;
      return static_cast<int>(p + 1 - text);
    }
    if (!compile::is_name_start(c)) fail("VX_Scripting::PR() = unknown symbol '%c'", c);
    char word[kTokenSize];
    p += read_token(p, word, sizeof word, nullptr);
    // Each statement helper returns how far it read past the first word.
    p += Statements{this}.statement(word, p, ns);
  }
}

// The tests run in order: type keywords first, then declared names, then the control keywords, so
// a declared name is matched before "if", "for" and the other keywords are considered.
int Statements::statement(const char* word, const char* p, NameSpace* ns) {
  if (e->is_builtin_type(word)) return declaration(word, p, ns, true);
  if (ns->is_variable(word)) return variable_statement(word, p, ns);
  if (e->is_extern_variable(word)) throw "VX_Scripting::PR(): extern variables is readonly";
  if (ns->is_array(word)) return array_statement(word, p, ns);
  if (ns->is_function(word) || e->is_extern_function(word)) {
    Buffer args(kStatementSize);
    int n = parenthesised(p, args, args.size());
    // The call leaves a value that the statement does not use, so vx_pop drops it.
    n += e->expect_symbol(p + n, ';');
    e->parse_function(word, args, ns);
    emit(e, vx_pop);
    return n;
  }
  if (e->is_extern_class_type(word)) return declaration(word, p, ns, false);
  // The object is released through vx_callecd by its slot. The ";" after the name is left to
  // parse, which skips it as an empty statement.
  if (std::strcmp(word, "delete") == 0) {
    char object[NameSpace::kNameSize];
    int n = e->read_name(p, object, sizeof object);
    if (!ns->is_extern_class(object)) throw "VX_Scripting::PR() = bad delete argument";
    emit(e, vx_callecd, ns->get_extern_class(object));
    return n;
  }
  if (ns->is_extern_class(word)) return object_statement(word, p, ns);
  // Each control statement gets a fresh scope, so names declared in its head, such as a for's
  // init, end with it.
  if (std::strcmp(word, "if") == 0) return e->parse_if(p, new NameSpace(e, ns));
  if (std::strcmp(word, "for") == 0) return e->parse_for(p, new NameSpace(e, ns));
  if (std::strcmp(word, "while") == 0) return e->parse_while(p, new NameSpace(e, ns));
  if (std::strcmp(word, "do") == 0) return e->parse_do_while(p, new NameSpace(e, ns));
  bool is_break = std::strcmp(word, "break") == 0;
  if (is_break || std::strcmp(word, "continue") == 0) {
    NameSpace* loop = enclosing_loop(ns);
    if (!loop)
      throw is_break ? "VX_Scripting::PR() = break statement not within loop"
                     : "VX_Scripting::PR(): continue statement not within loop";
    (is_break ? loop->breaks : loop->continues).append(emit_jump(e, vx_jmp));
    return 0;
  }
  if (std::strcmp(word, "return") == 0) {
    Buffer value(kStatementSize);
    int n = e->read_block(p, value, value.size(), 0, ';');
    // A bare return returns 0.
    if (is_empty(value))
      emit(e, vx_pushc, ns->add_constant(Variable(0)));
    else
      e->parse_expression(value, ns);
    emit(e, vx_ret);
    return n;
  }
  e->fail("VX_Scripting::PR() = unknown token \"%s\"", word);
}

// A declaration after a type keyword (or a class name): a function
// definition when "(" follows the name, else a list of declarators up to ";".
int Statements::declaration(const char* type, const char* p, NameSpace* ns, bool builtin) {
  char name[NameSpace::kNameSize];
  int n = e->read_name(p, name, sizeof name);
  if (e->get_symbol(p + n, nullptr) == '(') {
    Buffer params(kStatementSize);
    n += parenthesised(p + n, params, params.size());
    n += e->expect_symbol(p + n, '{') - 1;  // the body is read with its braces
    // Sized to the rest of the text, so the body always fits.
    Buffer body(rest_size(p + n));
    const char* brace = p + n;
    n += e->read_block(p + n, body, body.size(), '{', '}');
    // The body is compiled from a copy; SourcePiece ties the copy to the place just after "{", so
    // reported lines are those of the script.
    SourcePiece lines(e, body, brace + 1);
    e->parse_function(type, name, params, body, ns);
    return n;
  }
  Buffer text(builtin ? kDeclarationSize : kStatementSize);
  n = e->read_block(p, text, text.size(), 0, ';');
  if (builtin)
    e->parse_variable(type, text, ns);
  else
    e->parse_class(type, text, ns);
  return n;
}

// Example: "x += 2" compiles to vx_pushv x, the value 2, vx_add, vx_popv x. "x++" is a single
// vx_incv on the slot and stores nothing after it.
int Statements::variable_statement(const char* name, const char* p, NameSpace* ns) {
  int ref = ns->get_variable(name);
  Buffer rest(kStatementSize);
  int n = e->read_block(p, rest, rest.size(), 0, ';');
  const char* op = rest.data() + e->skip_spaces(rest);
  if (*op == '.') {
    char component[kTokenSize];
    e->read_token(op + 1, component, sizeof component, nullptr);
    e->get_swizzle(component);
  }
  int code;
  if (is_assignment(op)) {
    e->parse_value(op + 1, ns);
  } else if ((code = compound_opcode(op)) >= 0) {
    emit(e, vx_pushv, ref);
    // The value starts after the operator's two characters.
    e->parse_value(op + 2, ns);
    emit(e, code);
  } else if ((code = step_opcode(op, vx_incv, vx_decv)) >= 0) {
    emit(e, code, ref);
    return n;
  } else {
    e->fail("VX_Scripting::PR(): unknown operation \"%s\" for varaible", rest.data());
  }
  emit(e, vx_popv, ref);
  return n;
}

int Statements::array_statement(const char* name, const char* p, NameSpace* ns) {
  int ref = ns->get_array(name);
  int n = 0;
  Buffer index(kStatementSize);
  bool element = e->get_symbol(p, nullptr) == '[';
  // The index is read after the blanks before "[", and n counts those blanks too.
  if (element) n += e->read_block(p + e->skip_spaces(p), index, index.size(), '[', ']') + e->skip_spaces(p);
  Buffer rest(kStatementSize);
  n += e->read_block(p + n, rest, rest.size(), 0, ';');
  const char* op = rest.data() + e->skip_spaces(rest);
  // Without an index, only a plain assignment of a whole array is accepted; it is stored with
  // vx_popa.
  if (!element) {
    if (!is_assignment(op)) e->fail("VX_Scripting::PR() = unknown operation \"%s\" for array", rest.data());
    e->parse_value(op + 1, ns);
    emit(e, vx_popa, ref);
    return n;
  }
  int code;
  if (is_assignment(op)) {
    // The value is compiled before the index; this is the order in which vx_popav is fed
    // everywhere in this file, with the index on top.
    e->parse_value(op + 1, ns);
    e->parse_value(index, ns);
  } else if ((code = compound_opcode(op)) >= 0 || (code = step_opcode(op, vx_inc, vx_dec)) >= 0) {
    // Read the element under a copy of its index, change it, and store it
    // back under that index.
    e->parse_value(index, ns);
    emit(e, vx_copy);
    emit(e, vx_pushav, ref);
    if (code == vx_inc || code == vx_dec) {
      emit(e, code);
    } else {
      e->parse_value(op + 2, ns);
      emit(e, code);
    }
    // Example: a[i] += 2 emits i, vx_copy, vx_pushav, 2, vx_add, vx_swap, vx_popav. The swap
    // restores the value-then-index order that the plain assignment above produces.
    emit(e, vx_swap);
  } else {
    e->fail("VX_Scripting::PR() = unknown operation \"%s\" for array variable", rest.data());
  }
  emit(e, vx_popav, ref);
  return n;
}

int Statements::object_statement(const char* name, const char* p, NameSpace* ns) {
  int ref = ns->get_extern_class(name);
  int n = e->skip_spaces(p);
  const char* q = p + n;
  if (*q == '.' || (q[0] == '-' && q[1] == '>')) {
    n += *q == '.' ? 1 : 2;
    char method[NameSpace::kNameSize];
    n += e->read_name(p + n, method, sizeof method);
    Buffer args(kStatementSize);
    n += parenthesised(p + n, args, args.size());
    n += e->expect_symbol(p + n, ';');
    e->parse_class_function(name, method, args, ns);
    emit(e, vx_pop);
    return n;
  }
  if (*q != '=') e->fail("VX_Scripting::PR(): unknown operation '%s'", compile::Shown(*q).text);
  ++n;
  char word[kTokenSize];
  // The word after "=" is only looked at. When it is not "new", n is not advanced, and the word
  // stays part of the value text.
  int w = e->read_token(p + n, word, sizeof word, nullptr);
  if (std::strcmp(word, "new") == 0) {
    n += w;
    char type[NameSpace::kNameSize];
    n += e->read_name(p + n, type, sizeof type);
    const Interpreter::ExternClass& cls = e->extern_classes[NameSpace::extern_class_at(e, ref).type];
    // The constructor must name the object's own class; no other class can be constructed into the
    // slot.
    if (std::strcmp(type, cls.name) != 0) e->fail("VX_Scripting::PR_class(): bad \"%s\" class constructor", type);
    Buffer args(kStatementSize);
    n += parenthesised(p + n, args, args.size());
    n += e->expect_symbol(p + n, ';');
    construct(cls.extern_class, args, ref, ns);
    return n;
  }
  Buffer value(kStatementSize);
  n += e->read_block(p + n, value, value.size(), 0, ';');
  e->parse_value(value, ns);
  // Any other value is assigned to the object slot with vx_popec.
  emit(e, vx_popec, ref);
  return n;
}

// The arguments of a `new`, matched with the class's constructor, then the
// construction into the object's slot.
void Statements::construct(ExternClassBase* adaptor, const char* args, int ref, NameSpace* ns) {
  const char* defaults = adaptor->get_default_args();
  e->parse_args(adaptor->get_num_args(), args, defaults ? defaults : "", ns);
  emit(e, vx_callecc, ref);
}

// Example: "int a = 1, b" compiles 1 and pops it into the new a, then adds b without emitting
// code.
void Interpreter::parse_variable(const char* type_word, const char* text, NameSpace* ns) {
  if (!text || is_empty(text)) throw "VX_Scripting::PR_variable() = empty string";
  int type = get_builtin_type(type_word);
  const char* p = text;
  while (!is_empty(p)) {
    char name[NameSpace::kNameSize];
    p += read_name(p, name, sizeof name);
    char symbol = get_symbol(p, nullptr);
    p += skip_spaces(p);
    if (symbol == '\0' || symbol == ',') {
      ns->add_variable(type, name);
      // get_symbol only looked at the comma, so it is stepped over here.
      if (symbol == ',') ++p;
    } else if (symbol == '=') {
      // The initialiser is compiled before the name exists: there it still
      // denotes an outer declaration.
      Buffer value(kStatementSize);
      // The 1 skips the "="; the initialiser runs up to the next comma or the end.
      p += 1 + read_block(p + 1, value, value.size(), 0, ',');
      parse_value(value, ns);
      emit(this, vx_popv, ns->add_variable(type, name));
    } else if (symbol == '[') {
      p += Statements{this}.array_declarator(type, name, p, ns);
    } else {
      fail("VX_Scripting::PR_variable() = unknown token '%c' after \"%s\"", symbol, name);
    }
  }
}

// An array declarator from its "[": the size (empty for an associative
// array), then an optional initialiser list. Only the end of the
// declaration may follow the name's brackets.
int Statements::array_declarator(int type, const char* name, const char* p, NameSpace* ns) {
  // Example: "int a[3] = {4,5,6}" pushes 3 and creates the array with vx_callac, compiles 4, 5, 6,
  // then stores indexes 2, 1, 0, so 6 goes to a[2] and 4 to a[0].
  Buffer size(kStatementSize);
  int n = e->read_block(p, size, size.size(), '[', ']');
  bool indexed = !is_empty(size);
  if (indexed)
    e->parse_value(size, ns);
  else
    emit(e, vx_pushc, ns->add_constant(Variable(0)));
  int ref = ns->add_array(type, name);
  emit(e, vx_callac, ref);
  char symbol = e->get_symbol(p + n, nullptr);
  if (symbol != '=') {
    if (symbol != '\0') e->fail("VX_Scripting::PR_variable() = unknown token '%c' after \"%s\"", symbol, name);
    return n;
  }
  // Steps over the blanks and the "="; the list is then read with its braces.
  n += e->skip_spaces(p + n) + 1;
  Buffer list(kDeclarationSize);
  n += e->read_block(p + n, list, list.size(), '{', '}');
  Buffer item(kStatementSize);
  if (indexed) {
    int count = 0;
    for (const char* q = list;; ++count) {
      q += e->read_block(q, item, item.size(), 0, ',');
      if (is_empty(item)) break;
      e->parse_value(item, ns);
    }
    // The last item lies on top: store from the last index down.
    for (int i = count - 1; i >= 0; --i) {
      emit(e, vx_pushc, ns->add_constant(Variable(i)));
      emit(e, vx_popav, ref);
    }
    return n;
  }
  Buffer value(kStatementSize);
  // Associative items are "key: value" pairs. The value is compiled first and the key on top, as
  // in an element assignment.
  for (const char* q = list;;) {
    q += e->read_block(q, item, item.size(), 0, ':');
    if (is_empty(item)) break;
    q += e->read_block(q, value, value.size(), 0, ',');
    if (is_empty(value)) e->fail("VX_Scripting::PR_variable() = bad value for \"%s\" key", item.data());
    e->parse_value(value, ns);
    e->parse_value(item, ns);
    emit(e, vx_popav, ref);
  }
  return n;
}

// The jump at the start makes code that runs straight through skip the body, so the function is
// entered only at its begin address. Parameters are popped in declaration order, which matches
// parse_args placing the first argument on top.
void Interpreter::parse_function(const char* type, const char* name, const char* params, const char* body,
                                 NameSpace* ns) {
  int skip = emit_jump(this, vx_jmp);
  int ref = ns->add_function(type, name);
  NameSpace* scope = new NameSpace(this, ns);
  NameSpace::function_at(this, ref).begin = here(this);
  NameSpace::function_at(this, ref).ns = scope;
  Buffer param(kStatementSize);
  for (const char* p = params;;) {
    p += read_block(p, param, param.size(), 0, ',');
    if (is_empty(param)) break;
    Statements{this}.parameter(ref, param, scope);
  }
  parse(body, scope);
  // Running off the end of the body returns 0.
  emit(this, vx_pushc, scope->add_constant(Variable(0)));
  emit(this, vx_ret);
  NameSpace::function_at(this, ref).end = here(this);
  patch(this, skip, here(this));
}

// One parameter of the function `ref`: its storage in the function's scope,
// its argument record, and the pop that fills it on entry.
void Statements::parameter(int ref, const char* text, NameSpace* scope) {
  const char* function = NameSpace::function_at(e, ref).name;
  char type_word[kTokenSize];
  int n = e->read_token(text, type_word, sizeof type_word, nullptr);
  if (type_word[0] == '\0')
    e->fail("VX_Scripting::PR_function() = can't read argument type in \"%s\" function", function);
  char name[NameSpace::kNameSize];
  n += e->read_name(text + n, name, sizeof name);
  int op, slot;
  if (e->is_builtin_type(type_word)) {
    int type = e->get_builtin_type(type_word);
    if (e->get_symbol(text + n, nullptr) == '[') {
      n += e->expect_symbol(text + n, '[');
      n += e->expect_symbol(text + n, ']');
      // An array parameter is written "type name[]" with nothing after it.
      e->expect_symbol(text + n, '\0');
      op = vx_popa;
      slot = scope->add_array(type, name);
    } else {
      e->expect_symbol(text + n, '\0');
      if (type == Variable::AVOID) e->fail("VX_Scripting::PR_function(): void argument in \"%s\" function", function);
      op = vx_popv;
      slot = scope->add_variable(type, name);
    }
  } else if (e->is_extern_class_type(type_word)) {
    e->expect_symbol(text + n, '\0');
    int cls = e->get_extern_class_type(type_word);
    op = vx_popec;
    slot = scope->add_extern_class(cls, name);
    // An object parameter gets its own object from the class adaptor at compile time; the argument
    // is popped into it on entry.
    NameSpace::extern_class_at(e, slot).number = e->extern_classes[cls].extern_class->add_object();
  } else {
    e->fail("VX_Scripting::PR_function(): unknown type of argument \"%s\" in \"%s\" function", type_word, function);
  }
  NameSpace::NSArgument argument;
  std::strcpy(argument.name, name);
  std::strcpy(argument.type, type_word);
  NameSpace::function_at(e, ref).arguments.append(argument);
  emit(e, op, slot);
}

// Each declarator creates an object slot and asks the adaptor for an object before any initialiser
// runs. Example: "T a, b = new T(1)" makes two objects and constructs only b.
void Interpreter::parse_class(const char* type, const char* text, NameSpace* ns) {
  if (!text || is_empty(text)) throw "VX_Scripting::PR_class() = empty string";
  int cls = get_extern_class_type(type);
  ExternClassBase* adaptor = extern_classes[cls].extern_class;
  Buffer declarator(kStatementSize);
  for (const char* p = text;;) {
    p += read_block(p, declarator, declarator.size(), 0, ',');
    if (is_empty(declarator)) break;
    char name[NameSpace::kNameSize];
    const char* q = declarator.data();
    q += read_name(q, name, sizeof name);
    int ref = ns->add_extern_class(cls, name);
    NameSpace::extern_class_at(this, ref).number = adaptor->add_object();
    char symbol = get_symbol(q, nullptr);
    if (symbol == '\0') continue;
    if (symbol != '=') fail("VX_Scripting::PR_class() = unknown token '%c' after \"%s\"", symbol, name);
    q += skip_spaces(q) + 1;
    char word[kTokenSize];
    int w = read_token(q, word, sizeof word, nullptr);
    if (std::strcmp(word, "new") != 0) {
      // q still points at the word that was only looked at, which is part of the value.
      parse_value(q, ns);
      emit(this, vx_popec, ref);
      continue;
    }
    q += w;
    char constructor[NameSpace::kNameSize];
    q += read_name(q, constructor, sizeof constructor);
    if (std::strcmp(constructor, type) != 0)
      fail("VX_Scripting::PR_class() = bad \"%s\" class constructor", constructor);
    Buffer args(kStatementSize);
    Statements{this}.parenthesised(q, args, args.size());
    Statements{this}.construct(adaptor, args, ref, ns);
  }
}

// A condition, parameter or argument list: blanks (newlines too), then the
// text between parentheses, which must be there.
int Statements::parenthesised(const char* p, char* buf, int size) {
  int n = e->skip_spaces(p);
  e->get_symbol(p + n, "(");
  return n + e->read_block(p + n, buf, size, '(', ')');
}

// Layout: the condition, vx_jz over the then part, then the then part itself. With else, a vx_jmp
// over the else part follows the then part, and the vx_jz is patched to land after that jump.
int Interpreter::parse_if(const char* text, NameSpace* ns) {
  Buffer cond(kStatementSize);
  int n = Statements{this}.parenthesised(text, cond, cond.size());
  parse_value(cond, ns);
  int skip_then = emit_jump(this, vx_jz);
  Buffer area(rest_size(text + n));
  n += skip_spaces(text + n);
  {
    const char* origin = text + n;
    n += read_area(text + n, area, area.size());
    SourcePiece lines(this, area, origin);
    parse(area, new NameSpace(this, ns));
  }
  char word[1024];
  // The next word is only looked at; n moves past "else" only in the loop below.
  read_token(text + n, word, sizeof word, nullptr);
  if (std::strcmp(word, "else") != 0) {
    patch(this, skip_then, here(this));
    return n;
  }
  int skip_else = emit_jump(this, vx_jmp);
  patch(this, skip_then, here(this));
  // "else if" chains become one else part, compiled as a nested if. It is
  // the text as written (the blanks and "else" between the parts too), so
  // that its lines are those of the script.
  std::string otherwise;
  const char* origin = nullptr;
  // Each round takes one "else" and the area after it. The first round sets the origin; later
  // rounds also copy the text between, so the joined text reads as the script does from the first
  // else part on.
  do {
    const char* between = text + n;
    n += read_token(text + n, word, sizeof word, nullptr);
    n += skip_spaces(text + n);
    if (origin == nullptr)
      origin = text + n;
    else
      otherwise.append(between, text + n);
    n += read_area(text + n, area, area.size());
    otherwise += area.data();
    read_token(text + n, word, sizeof word, nullptr);
  } while (std::strcmp(word, "else") == 0);
  SourcePiece lines(this, otherwise.c_str(), origin);
  parse(otherwise.c_str(), new NameSpace(this, ns));
  patch(this, skip_else, here(this));
  return n;
}

// Layout: init; at test, the condition and vx_jz out; the body; at next, the step and vx_jmp back
// to test. continue jumps to the step, and break jumps past the jump back.
int Interpreter::parse_for(const char* text, NameSpace* ns) {
  Buffer head(kStatementSize);
  int n = Statements{this}.parenthesised(text, head, head.size());
  Buffer init(kStatementSize), cond(kStatementSize), step(kStatementSize);
  const char* p = head;
  p += read_block(p, init, init.size(), 0, ';');
  p += read_block(p, cond, cond.size(), 0, ';');
  read_block(p, step, step.size(), 0, ';');
  // Init and step are compiled in the for's own scope, which is the parent of the loop scope, so a
  // variable declared in init is visible to the condition, the body and the step.
  parse(init, ns);
  int test = here(this);
  // An empty condition is always true: the loop ends by break only.
  int leave = -1;
  if (!is_empty(cond)) {
    parse_expression(cond, ns);
    leave = emit_jump(this, vx_jz);
  }
  Buffer area(rest_size(text + n));
  n += skip_spaces(text + n);
  const char* origin = text + n;
  n += read_area(text + n, area, area.size());
  NameSpace* loop = new_loop_scope(this, ns);
  {
    SourcePiece lines(this, area, origin);
    parse(area, loop);
  }
  int next = here(this);
  parse(step, ns);
  emit(this, vx_jmp, test);
  if (leave >= 0) patch(this, leave, here(this));
  close_loop(this, loop, here(this), next);
  return n;
}

// The condition is compiled at `test`, which is the target of both the jump back and continue.
int Interpreter::parse_while(const char* text, NameSpace* ns) {
  Buffer cond(kStatementSize);
  int n = Statements{this}.parenthesised(text, cond, cond.size());
  int test = here(this);
  parse_value(cond, ns);
  int leave = emit_jump(this, vx_jz);
  Buffer area(rest_size(text + n));
  n += skip_spaces(text + n);
  const char* origin = text + n;
  n += read_area(text + n, area, area.size());
  NameSpace* loop = new_loop_scope(this, ns);
  {
    SourcePiece lines(this, area, origin);
    parse(area, loop);
  }
  emit(this, vx_jmp, test);
  patch(this, leave, here(this));
  close_loop(this, loop, here(this), test);
  return n;
}

// The body comes first, at `start`. The condition follows at `test`, where continue lands, and
// vx_jnz returns to the body while the condition is nonzero. break lands after vx_jnz.
int Interpreter::parse_do_while(const char* text, NameSpace* ns) {
  int start = here(this);
  Buffer area(rest_size(text));
  int n = skip_spaces(text);
  const char* origin = text + n;
  n += read_area(text + n, area, area.size());
  NameSpace* loop = new_loop_scope(this, ns);
  {
    SourcePiece lines(this, area, origin);
    parse(area, loop);
  }
  int test = here(this);
  n += expect_token(text + n, "while");
  Buffer cond(kStatementSize);
  n += Statements{this}.parenthesised(text + n, cond, cond.size());
  parse_value(cond, ns);
  emit(this, vx_jnz, start);
  n += expect_symbol(text + n, ';');
  close_loop(this, loop, here(this), test);
  return n;
}
