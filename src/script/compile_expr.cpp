// Expression compiler: operands and operators are sorted into a postfix list
// with an operator stack while the text is read in place; calls and element
// reads carry their argument or index text and are compiled when emitted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/stack.h"
#include "script/call_bindings.h"
#include "script/compile_support.h"
#include "script/namespace.h"

using compile::Buffer;
using compile::emit;
using compile::Shown;

namespace {

// Token codes of the postfix list.
enum {
  OP_CONSTANT,
  OP_VARIABLE,
  OP_VARIABLE_SWIZZLE,
  OP_EXTERN_VARIABLE,
  OP_EXTERN_VARIABLE_SWIZZLE,
  OP_ARRAY,
  OP_ARRAY_VARIABLE,
  OP_ARRAY_VARIABLE_SWIZZLE,
  OP_EXTERN_CLASS,
  OP_FUNCTION,
  OP_EXTERN_FUNCTION,
  OP_EXTERN_CLASS_FUNCTION,
  // Keep the tokens from OP_NOT to OP_BIT_XOR in this order: kOperatorCode is indexed by code.op -
  // OP_NOT, and parse_expression rejects any code above OP_BIT_XOR that no earlier case handles.
  OP_NOT,
  OP_POS,
  OP_NEG,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_ADD,
  OP_SUB,
  OP_EQ,
  OP_NE,
  OP_LE,
  OP_GE,
  OP_LT,
  OP_GT,
  OP_AND,
  OP_OR,
  OP_BIT_AND,
  OP_BIT_OR,
  OP_BIT_XOR,
  // Marks a pending "(" on the operator stack. If one is still there when the text ends, scan()
  // moves it into the list, and parse_expression fails on it as an unknown operation.
  OP_OPEN,
};

// One postfix entry. `type` is the object of a method call, `name` the
// function or method, `args` the argument or index text.
struct Code {
  // Defaults to OP_CONSTANT, so the character and string literal readers set only id.
  int op = OP_CONSTANT;
  // Holds an index into the namespace tables or the extern registry. It stays 0 for operators,
  // calls and method calls, which are looked up by name when they are emitted.
  int id = 0;
  std::string type, name, args;
};

// Byte code of the operator tokens, indexed from OP_NOT; -1 emits nothing.
constexpr int kOperatorCode[] = {vx_not, -1,    vx_neg, vx_mul, vx_div, vx_mod, vx_add,     vx_sub,    vx_eq,     vx_ne,
                                 vx_le,  vx_ge, vx_lt,  vx_gt,  vx_and, vx_or,  vx_bit_and, vx_bit_or, vx_bit_xor};

// The two-operand operators that start with one of "=!<>&|^", longest forms
// first.
struct Spelling {
  const char* text;
  int op;
};
// Order matters because the first spelling that prefixes the text wins: "<=" must come before "<",
// and "&&" before "&". A lone "=" matches no entry and fails.
constexpr Spelling kComparisons[] = {{"==", OP_EQ},     {"!=", OP_NE},    {"<=", OP_LE},    {">=", OP_GE},
                                     {"<", OP_LT},      {">", OP_GT},     {"&&", OP_AND},   {"||", OP_OR},
                                     {"&", OP_BIT_AND}, {"|", OP_BIT_OR}, {"^", OP_BIT_XOR}};

// What the scanner saw last; an operand is expected after everything but an
// operand.
enum Last { kNothing, kOpen, kPrefix, kBinary, kOperand };

// Hexadecimal is tested before the float markers, so "0x1E" gives the int 30, not a float. "1e3"
// contains an 'e' and becomes the float 1000, with 0 returned and the value left in *real. "42"
// gives the int 42.
int number_value(const char* digits, bool* is_float, float* real) {
  *is_float = false;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    return static_cast<int>(static_cast<unsigned>(std::strtoull(digits + 2, nullptr, 16)));
  if (std::strpbrk(digits, ".eE")) {
    *is_float = true;
    *real = static_cast<float>(std::atof(digits));
    return 0;
  }
  return static_cast<int>(std::strtol(digits, nullptr, 10));
}

bool is_hex_prefix_only(const char* digits) {
  return digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && digits[2] == '\0';
}

// The scanner of one expression: reads `text` and builds the postfix list.
class Scanner {
public:
  // The scanner keeps `text` only as a pointer: the text must stay alive through scan(), and every
  // failure message quotes it.
  Scanner(Interpreter* engine, const char* text, NameSpace* ns)
      : engine_(engine), text_(text), ns_(ns), operators_(1024) {}

  std::vector<Code> scan();

private:
  // This is true at the start, after "(" and after any operator. It decides whether '+', '-' and
  // '!' are read as prefix or binary.
  bool operand_expected() const { return last_ != kOperand; }
  void push_operand(Code code) {
    list_.push_back(std::move(code));
    last_ = kOperand;
  }
  void push_operator(int op);
  void close_parenthesis();
  const char* operator_char(const char* p);
  const char* comparison(const char* p);
  const char* number(const char* p);
  const char* character(const char* p);
  const char* string(const char* p);
  const char* name(const char* p);
  const char* component_after(const char* p);

  Interpreter* engine_;
  const char* text_;
  NameSpace* ns_;
  // Pending operators and "(" marks, popped according to Interpreter::priority.
  Stack<int> operators_;
  // The postfix output, in the order parse_expression emits it.
  std::vector<Code> list_;
  // Drives the checks that reject two operands, or two binary operators, in a row.
  Last last_ = kNothing;
};

// Dispatches on the first character of each token; each helper returns the position after what it
// read. Example: in "a + b * c", MUL (rank 6) does not pop ADD (rank 5), so the final drain gives
// a b c MUL ADD.
std::vector<Code> Scanner::scan() {
  const char* p = text_;
  for (;;) {
    p += engine_->skip_spaces(p);
    char c = *p;
    if (c == '\0') break;
    if (c == '(') {
      // An operand right before "(" has no operator to join the two. Calls never reach this point,
      // because name() reads their parentheses itself.
      if (last_ == kOperand) engine_->fail("VX_Scripting::PR_expression() = error before \"(\"");
      operators_.push(OP_OPEN);
      last_ = kOpen;
      ++p;
    } else if (c == ')') {
      close_parenthesis();
      ++p;
    } else if (std::strchr("*/%+-!", c) && !(c == '!' && p[1] == '=')) {
      p = operator_char(p);
    } else if (std::strchr("=!<>&|^", c)) {
      p = comparison(p);
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      p = number(p);
    } else if (c == '\'') {
      p = character(p);
    } else if (c == '"') {
      p = string(p);
    } else if (compile::is_name_start(c)) {
      p = name(p);
    } else {
      engine_->fail("VX_Scripting::PR_expression(): unknown token '%s' in \"%s\" expression", Shown(c).text, text_);
    }
  }
  // An operator with nothing after it would take its operand from whatever
  // lies on the value stack at run time.
  if (last_ == kPrefix || last_ == kBinary)
    engine_->fail("VX_Scripting::PR_expression() = missing operand at the end of \"%s\" expression", text_);
  while (operators_.size() > 0) list_.push_back(Code{operators_.pop(), 0, {}, {}, {}});
  return std::move(list_);
}

// Operators of equal or higher rank leave the stack first, which makes binary operators
// left-associative: "a - b - c" becomes a b SUB c SUB. "(" ranks 1, below every binary operator,
// so no binary operator pops past it.
void Scanner::push_operator(int op) {
  int rank = Interpreter::priority(op);
  while (operators_.size() > 0 && Interpreter::priority(operators_.top()) >= rank)
    list_.push_back(Code{operators_.pop(), 0, {}, {}, {}});
  operators_.push(op);
  last_ = kBinary;
}

// Moves every operator above the nearest "(" into the list and drops the "(" itself; the group
// then counts as one operand.
void Scanner::close_parenthesis() {
  // Right after an operator or "(" the parentheses would enclose no value.
  if (last_ == kBinary || last_ == kPrefix || last_ == kOpen)
    throw "VX_Scriptingr::PR_expression() = error before \")\"";
  while (operators_.top() != OP_OPEN) list_.push_back(Code{operators_.pop(), 0, {}, {}, {}});
  operators_.pop();
  last_ = kOperand;
}

// Example: "-a * b" pushes NEG (rank 7) without popping anything. MUL (rank 6) then pops NEG,
// giving a NEG b MUL, so the negation applies to a alone.
const char* Scanner::operator_char(const char* p) {
  char c = *p;
  if (operand_expected()) {
    // Only '!', '+' and '-' can be prefixes; '*', '/' or '%' where an operand is expected fails
    // here.
    int op = c == '!' ? OP_NOT : c == '+' ? OP_POS : c == '-' ? OP_NEG : -1;
    if (op < 0) engine_->fail("VX_Scripting::PR_expression() = bad unary operator '%c' in \"%s\" expression", c, text_);
    // Prefix operators nest: nothing moves off the stack.
    operators_.push(op);
    last_ = kPrefix;
    return p + 1;
  }
  // '!' exists only as a prefix, so after an operand it is rejected.
  if (c == '!') engine_->fail("VX_Scripting::PR_expression() = unknown token '%c' in \"%s\" expression", c, text_);
  static const char kBinaryChars[] = "*/%+-";
  static const int kBinaryOps[] = {OP_MUL, OP_DIV, OP_MOD, OP_ADD, OP_SUB};
  // The character's position in kBinaryChars selects the matching token code.
  push_operator(kBinaryOps[std::strchr(kBinaryChars, c) - kBinaryChars]);
  return p + 1;
}

const char* Scanner::comparison(const char* p) {
  const Spelling* found = nullptr;
  for (const Spelling& s : kComparisons)
    if (std::strncmp(p, s.text, std::strlen(s.text)) == 0) {
      found = &s;
      break;
    }
  if (!found) engine_->fail("VX_Scripting::PR_expression() = unknown token '%c' in \"%s\" expression", *p, text_);
  const char* after = p + std::strlen(found->text);
  if (last_ == kBinary || last_ == kPrefix)
    engine_->fail("VX_Scripting::PR_expression() = error before \"%s\"", Shown(*after).text);
  // A comparison or logical operator needs a left operand, and there is none at the start or right
  // after "(".
  if (last_ == kNothing || last_ == kOpen)
    engine_->fail("VX_Scripting::PR_expression() = missing operand before \"%s\" in \"%s\" expression", found->text,
                  text_);
  push_operator(found->op);
  return after;
}

// read_digit fills `digits` and returns how many characters of text it used. The value goes into
// the namespace's constant table, and the postfix entry keeps only its index.
const char* Scanner::number(const char* p) {
  Buffer digits(1024);
  int n = engine_->read_digit(p, digits, digits.size());
  if (last_ == kOperand) engine_->fail("VX_Scripting::PR_expression(): error before \"%s\"", digits.data());
  // ".5" reads no digits and "0x" no hexadecimal digit: neither has a value.
  if (digits[0] == '\0' || is_hex_prefix_only(digits))
    engine_->fail("VX_Scripting::PR_expression() = bad number \"%s\" in \"%s\" expression", digits.data(), text_);
  bool is_float = false;
  float real = 0;
  int whole = number_value(digits, &is_float, &real);
  Code code;
  code.op = OP_CONSTANT;
  code.id = is_float ? ns_->add_constant(Variable(real)) : ns_->add_constant(Variable(whole));
  push_operand(std::move(code));
  return p + n;
}

// Only one plain character fits between the quotes: an escape such as '\n' has 'n' where the
// closing quote is expected, so it fails.
const char* Scanner::character(const char* p) {
  if (last_ == kOperand) engine_->fail("VX_Scripting::PR_expression(): error before \"'%s'\"", Shown(p[1]).text);
  // The value is the one character between the quotes; without its closing
  // quote the literal would run past the end of the text.
  if (p[1] == '\0' || p[2] != '\'')
    engine_->fail("VX_Scripting::PR_expression(): unknown token '%c' in \"%s\" expression", '\'', text_);
  Code code;
  // The cast goes through signed char, so the int does not depend on whether plain char is signed.
  code.id = ns_->add_constant(Variable(static_cast<int>(static_cast<signed char>(p[1]))));
  push_operand(std::move(code));
  return p + 3;
}

// Example: "ab" "cd" gives the single constant "abcd". Each read_block appends at `length`, and
// the loop stops at the first character after the blanks that is not a quote.
const char* Scanner::string(const char* p) {
  // Adjacent literals form one constant; they share one buffer.
  Buffer literal(1024);
  int length = 0;
  for (;;) {
    p += engine_->read_block(p, literal.data() + length, literal.size() - length, '"', '"');
    length = static_cast<int>(std::strlen(literal));
    const char* next = p + engine_->skip_spaces(p);
    if (*next != '"') break;
    p = next;
  }
  if (last_ == kOperand) engine_->fail("VX_Scripting::PR_expression(): error before \"%s\"", literal.data());
  Code code;
  // get_string replaces escapes with their characters, in place, before the constant is made.
  code.id = ns_->add_constant(Variable(engine_->get_string(literal)));
  push_operand(std::move(code));
  return p;
}

// A "." after a variable or element would be a component access, which the
// language does not have.
const char* Scanner::component_after(const char* p) {
  if (*p == '.') {
    char component[256];
    engine_->read_token(p + 1, component, sizeof component, nullptr);
    engine_->get_swizzle(component);
  }
  return p;
}

// Lookups run in a fixed order: namespace variable, extern variable, array, function, extern
// class. A script variable therefore hides an extern variable or function with the same name.
const char* Scanner::name(const char* p) {
  char word[NameSpace::kNameSize];
  p += engine_->read_name(p, word, sizeof word);
  if (last_ == kOperand) engine_->fail("VX_Scripting::PR_expression(): error before \"%s\"", word);
  p += engine_->skip_spaces(p);
  Code code;
  code.name = word;
  if (ns_->is_variable(word)) {
    p = component_after(p);
    code.op = OP_VARIABLE;
    code.id = ns_->get_variable(word);
  } else if (engine_->is_extern_variable(word)) {
    p = component_after(p);
    code.op = OP_EXTERN_VARIABLE;
    code.id = engine_->get_extern_variable(word);
  } else if (ns_->is_array(word)) {
    code.id = ns_->get_array(word);
    code.op = OP_ARRAY;
    if (*p == '[') {
      Buffer index(1024);
      p += engine_->read_block(p, index, index.size(), '[', ']');
      p += engine_->skip_spaces(p);
      p = component_after(p);
      code.op = OP_ARRAY_VARIABLE;
      code.args = index.data();
    }
  } else if (ns_->is_function(word) || engine_->is_extern_function(word)) {
    // Without "(" the rest of the text becomes the argument text.
    Buffer args(1024);
    p += engine_->read_block(p, args, args.size(), '(', ')');
    code.op = ns_->is_function(word) ? OP_FUNCTION : OP_EXTERN_FUNCTION;
    code.args = args.data();
  } else if (ns_->is_extern_class(word)) {
    // The method call keeps the object name in `type` and leaves id at 0, because
    // parse_class_function looks the object up by name.
    if (*p == '.' || (p[0] == '-' && p[1] == '>')) {
      p += *p == '.' ? 1 : 2;
      char method[NameSpace::kNameSize];
      p += engine_->read_name(p, method, sizeof method);
      Buffer args(1024);
      p += engine_->read_block(p, args, args.size(), '(', ')');
      code.op = OP_EXTERN_CLASS_FUNCTION;
      code.type = word;
      code.name = method;
      code.args = args.data();
    } else {
      // A bare object name pushes the object itself.
      code.op = OP_EXTERN_CLASS;
      code.id = ns_->get_extern_class(word);
    }
  } else {
    engine_->fail("VX_Scripting::PR_expression() = unknown token \"%s\" in \"%s\" expression", word, text_);
  }
  push_operand(std::move(code));
  return p;
}

}  // namespace

// Only the relative order of the ranks matters, since push_operator compares them with >=. Calls
// rank above every operator, and any unlisted code ranks 0.
int Interpreter::priority(int op) {
  switch (op) {
    case OP_FUNCTION:
    case OP_EXTERN_FUNCTION:
    case OP_EXTERN_CLASS_FUNCTION: return 8;
    case OP_NOT:
    case OP_POS:
    case OP_NEG: return 7;
    case OP_MUL:
    case OP_DIV:
    case OP_MOD: return 6;
    case OP_ADD:
    case OP_SUB: return 5;
    case OP_EQ:
    case OP_NE:
    case OP_LE:
    case OP_GE:
    case OP_LT:
    case OP_GT: return 4;
    case OP_BIT_AND:
    case OP_BIT_OR:
    case OP_BIT_XOR: return 3;
    case OP_AND:
    case OP_OR: return 2;
    case OP_OPEN: return 1;
    default: return 0;
  }
}

// Walks the postfix list once, emitting one push per operand and one opcode per operator. Operands
// that carry text, such as element indexes and call arguments, are compiled recursively at their
// place in the list, so their code lands exactly where their value is needed.
void Interpreter::parse_expression(const char* text, NameSpace* ns) {
  compile::DepthGuard depth(this);
  if (!text) text = "";
  std::vector<Code> list = Scanner(this, text, ns).scan();
  for (const Code& code : list) {
    switch (code.op) {
      case OP_CONSTANT: emit(this, vx_pushc, code.id); break;
      case OP_VARIABLE: emit(this, vx_pushv, code.id); break;
      case OP_EXTERN_VARIABLE: emit(this, vx_pushev, code.id); break;
      case OP_ARRAY: emit(this, vx_pusha, code.id); break;
      case OP_ARRAY_VARIABLE:
        // The index code comes first, so the index is already pushed when vx_pushav runs.
        parse_value(code.args.c_str(), ns);
        emit(this, vx_pushav, code.id);
        break;
      case OP_EXTERN_CLASS: emit(this, vx_pushec, code.id); break;
      case OP_FUNCTION:
      case OP_EXTERN_FUNCTION: parse_function(code.name.c_str(), code.args.c_str(), ns); break;
      case OP_EXTERN_CLASS_FUNCTION:
        parse_class_function(code.type.c_str(), code.name.c_str(), code.args.c_str(), ns);
        break;
      default:
        if (code.op < OP_NOT || code.op > OP_BIT_XOR)
          fail("VX_Scripting::PR_expression(): unknown operation 0x%02x in \"%s\" expression", code.op, text);
        // A unary plus leaves its operand as it is, so nothing is emitted for it.
        if (kOperatorCode[code.op - OP_NOT] >= 0) emit(this, kOperatorCode[code.op - OP_NOT]);
        break;
    }
  }
}

// parse_expression compiles empty or null text to no code at all; this wrapper rejects such text
// instead, so callers that need a value always get code for one.
void Interpreter::parse_value(const char* text, NameSpace* ns) {
  if (!text || compile::is_empty(text)) throw "VX_Scripting::PR_expression() = empty expression";
  parse_expression(text, ns);
}

// Example: a native with 2 parameters and defaults "0,1" called with "x". The skip loop passes the
// field "0", the missing second argument takes "1", and the values are compiled as 1, then x.
// Script functions pass null defaults, so their calls must match the parameter count exactly.
void Interpreter::parse_args(int num_args, const char* args, const char* default_args, NameSpace* ns) {
  std::vector<std::string> texts;
  Buffer piece(1024);
  for (const char* p = args ? args : "";;) {
    int n = read_block(p, piece, piece.size(), 0, ',');
    // Splitting stops at the first empty piece, so an empty argument text yields no arguments.
    if (compile::is_empty(piece)) break;
    texts.emplace_back(piece.data());
    p += n;
  }
  // One default field per parameter; a final "..." takes any further values.
  const char* cursor = default_args;
  auto variadic = [&] { return std::strcmp(cursor, "...") == 0; };
  // Each given argument passes over one default field. At "..." the cursor stops moving, so the
  // checks below still see it.
  for (size_t i = 0; i < texts.size() && cursor; ++i)
    if (!variadic()) cursor += read_block(cursor, nullptr, 0, 0, ',');
  int given = static_cast<int>(texts.size());
  if (given > num_args) {
    if (!cursor) throw "VX_Scripting::PR_args() = too many arguments";
    if (!variadic()) throw "VX_Scripting::PR_args() = it isn't a function with the variable number of arguments";
  } else if (given < num_args) {
    if (!cursor) throw "VX_Scripting::PR_args() = too few arguments";
    for (int i = given; i < num_args; ++i) {
      cursor += read_block(cursor, piece, piece.size(), 0, ',');
      if (compile::is_empty(piece)) fail("VX_Scripting::PR_args() = can't read %d default argument", i);
      texts.emplace_back(piece.data());
    }
    // The missing arguments must use up every default field.
    if (!compile::is_empty(cursor)) throw "VX_Scripting::PR_args() = too many default arguments";
  }
  // The last argument is pushed first, so that the first lies on top.
  for (int i = static_cast<int>(texts.size()) - 1; i >= 0; --i) parse_value(texts[i].c_str(), ns);
  // A native with a variable list learns how many further values it got.
  if (default_args && binding_detail::takes_rest(default_args))
    parse_value(std::to_string(given > num_args ? given - num_args : 0).c_str(), ns);
}

// A script call takes its argument count from the recorded parameter list and has no defaults; a
// native takes the count and defaults from its binding. In both cases the arguments are compiled
// before the call opcode.
void Interpreter::parse_function(const char* name, const char* args, NameSpace* ns) {
  if (ns->is_function(name)) {
    int ref = ns->get_function(name);
    parse_args(NameSpace::function_at(this, ref).arguments.size(), args, nullptr, ns);
    emit(this, vx_callf, ref);
  } else if (is_extern_function(name)) {
    int index = get_extern_function(name);
    ExternFunctionBase* binding = extern_functions[index].extern_function;
    const char* defaults = binding->get_default_args();
    parse_args(binding->get_num_args(), args, defaults ? defaults : "", ns);
    emit(this, vx_callef, index);
  } else {
    fail("Interpreter::parse_function(): unknown function \"%s\"", name);
  }
}

// The object name resolves to a namespace slot, and through its class type to the adaptor whose
// method table gives the index. vx_callecf carries both the slot and the method index.
void Interpreter::parse_class_function(const char* object, const char* method, const char* args, NameSpace* ns) {
  int ref = ns->get_extern_class(object);
  int type = NameSpace::extern_class_at(this, ref).type;
  ExternClassBase* adaptor = extern_classes[type].extern_class;
  if (!adaptor->is_function(method))
    fail("VX_Scripting::PR_class() = function \"%s\" is not the function of class \"%s\"", method,
         extern_classes[type].name);
  int index = adaptor->get_function(method);
  const char* defaults = adaptor->get_function_default_args(index);
  int count = adaptor->get_function_num_args(index);
  parse_args(count, args, defaults ? defaults : "", ns);
  emit(this, vx_callecf, ref, index);
}

// Rewrites the text in place. This works because `out` never runs ahead of `in`: each escape of
// two or more characters yields one character. Example: a\tb becomes a, tab, b.
char* Interpreter::get_string(char* text) {
  static const char kEscapes[] = "bfnrt\"va?'\\";
  static const char kValues[] = "\b\f\n\r\t\"\v\a?'\\";
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    char c = *++in;
    if (c == '0') {
      // "\0" must be followed by exactly two octal digits: "\012" gives 1*8+2 = 10. Without them
      // the value ends there and the rest is dropped.
      bool octal = in[1] >= '0' && in[1] <= '7' && in[2] >= '0' && in[2] <= '7';
      if (!octal) break;  // NUL: the value ends here
      *out++ = static_cast<char>((in[1] - '0') * 8 + (in[2] - '0'));
      in += 2;
      continue;
    }
    // A backslash at the very end gives c == '\0'. strchr would then match the terminator of
    // kEscapes, so that case is excluded first.
    const char* known = c ? std::strchr(kEscapes, c) : nullptr;
    if (!known) fail("VX_Scripting::CV_string() = unsupported string code \\%c", c);
    *out++ = kValues[known - kEscapes];
  }
  *out = '\0';
  return text;
}

void Interpreter::get_swizzle(const char* component) {
  fail("VX_Scripting::swizzle() =  unknown dot ... only pointer (class)-> \"%s\"", component);
}

int Interpreter::is_builtin_type(const char* word) {
  for (const char* name : Variable::names)
    if (word && std::strcmp(word, name) == 0) return 1;
  return 0;
}

// The position in Variable::names is the type code; only the first five entries are searched.
int Interpreter::get_builtin_type(const char* word) {
  for (int type = 0; type < 5; ++type)
    if (word && std::strcmp(word, Variable::names[type]) == 0) return type;
  throw "VX_Scripting::getbuiltin_type() =  unknown type of VX_Variable";
}

namespace {

template <class Entry>
int find_entry(Vector<Entry>& registry, const char* name) {
  for (int i = 0; i < registry.size(); ++i)
    if (name && std::strcmp(registry[i].name, name) == 0) return i;
  return -1;
}

}  // namespace

int Interpreter::is_extern_variable(const char* name) { return find_entry(extern_variables, name) >= 0; }

// The get_ variants report a failure instead of returning -1.
int Interpreter::get_extern_variable(const char* name) {
  int i = find_entry(extern_variables, name);
  if (i < 0) fail("VX_Scripting::getextern_variable() = can't find \"%s\" VX_variable", name);
  return i;
}

int Interpreter::is_extern_function(const char* name) { return find_entry(extern_functions, name) >= 0; }

int Interpreter::get_extern_function(const char* name) {
  int i = find_entry(extern_functions, name);
  if (i < 0) fail("VX_Scripting::getextern_function() = can't find \"%s\" function", name);
  return i;
}

int Interpreter::is_extern_class_type(const char* name) { return find_entry(extern_classes, name) >= 0; }

int Interpreter::get_extern_class_type(const char* name) {
  int i = find_entry(extern_classes, name);
  if (i < 0) fail("VX_Scripting::getexternclasstype(): can't find \"%s\" class", name);
  return i;
}
