/*
 * Tests Variable, the script engine's tagged value of kinds void, int, float, string and pointer.
 * Grids cover every binary operator over all 36 pairs of six operand kinds. Further tests cover
 * int wraparound, float division, the text limit, plusAssign against a + b, remainder, float and
 * string equality, and pointer comparison. Later tests cover conversions, construction, setType,
 * assignment, string elements, components and print. Engine failures are thrown C strings, read
 * through thrown_text and compared as exact texts.
 */
#include "script/variable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/script/engine_errors.h"
#include "tests/script/value_text.h"

namespace {

// Only its address is used, as a pointer value to hold and compare.
int pointee = 0;

// The six kinds of operand of the operator matrix, in grid order.
Variable operand(int kind) {
  // The kind number is the grid's row or column index, in the order of kKinds "VIFSNP".
  switch (kind) {
    case 0: return Variable();                                     // V: void
    case 1: return Variable(7);                                    // I: int
    case 2: return Variable(2.5f);                                 // F: float
    case 3: return Variable("ab");                                 // S: string
    // Unlike S, this string holds no text at all; the grids show it concatenating as "" but never
    // comparing equal.
    case 4: return Variable(static_cast<const char*>(nullptr));    // N: string that never held text
    default: return Variable(static_cast<const void*>(&pointee));  // P: pointer
  }
}

// A cell of a grid: "!" the operator's bad-operands text, "i:N" an int,
// "f:X" a float, "s:TEXT" a string.
void expect_cell(const std::string& cell, const std::function<Variable()>& f, const std::string& error,
                 const std::string& where) {
  SCOPED_TRACE(where + " expects " + cell);
  if (cell == "!") {
    EXPECT_EQ(thrown_text([&] { f(); }), error);
    return;
  }
  Variable r = f();
  // Everything after the two-character prefix is the expected value. "s:" alone therefore expects
  // the empty string.
  std::string value = cell.substr(2);
  switch (cell[0]) {
    case 'i':
      ASSERT_EQ(r.getType(), Variable::INT);
      EXPECT_EQ(r.getInt(), std::stoi(value));
      break;
    case 'f':
      ASSERT_EQ(r.getType(), Variable::FLOAT);
      EXPECT_FLOAT_EQ(r.getFloat(), std::stof(value));
      break;
    case 's':
      ASSERT_EQ(r.getType(), Variable::STRING);
      // A string result must hold text, not the never-text null state.
      ASSERT_NE(static_cast<const char*>(r), nullptr);
      EXPECT_STREQ(static_cast<const char*>(r), value.c_str());
      break;
    default: FAIL() << "bad cell";
  }
}

using Binary = std::function<Variable(const Variable&, const Variable&)>;

// Wraps a comparison result as an int Variable, so the comparison grids reuse the "i:" cells.
Variable cmp(int v) { return Variable(v); }

struct Grid {
  const char* op;
  Binary apply;
  // Rows: left operand V I F S N P; columns: right operand in the same order.
  const char* rows[6];
};

const Grid kGrids[] = {
    {"+",
     [](auto& a, auto& b) { return a + b; },
     {"! !     !      !       !      !", "! i:14  f:9.5  s:7ab   s:7    !", "! f:9.5 f:5    s:2.5ab s:2.5  !",
      "! s:ab7 s:ab2.5 s:abab s:ab   !", "! s:7   s:2.5  s:ab    s:     !", "! !     !      !       !      !"}},
    {"-",
     [](auto& a, auto& b) { return a - b; },
     {"! ! ! ! ! !", "! i:0 f:4.5 ! ! !", "! f:-4.5 f:0 ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !"}},
    {"*",
     [](auto& a, auto& b) { return a * b; },
     {"! ! ! ! ! !", "! i:49 f:17.5 ! ! !", "! f:17.5 f:6.25 ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !"}},
    {"/",
     [](auto& a, auto& b) { return a / b; },
     {"! ! ! ! ! !", "! f:1 f:2.8 ! ! !", "! f:0.35714287 f:1 ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !"}},
    {"%",
     [](auto& a, auto& b) { return a % b; },
     {"! ! ! ! ! !", "! i:0 i:1 ! ! !", "! i:2 i:0 ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !"}},
    {"==",
     [](auto& a, auto& b) { return cmp(a == b); },
     {"! ! ! ! ! !", "! i:1 i:0 ! ! i:0", "! i:0 i:1 ! ! !", "! ! ! i:1 i:0 !", "! ! ! i:0 i:0 !", "! i:0 ! ! ! i:1"}},
    {"!=",
     [](auto& a, auto& b) { return cmp(a != b); },
     {"! ! ! ! ! !", "! i:0 i:1 ! ! i:1", "! i:1 i:0 ! ! !", "! ! ! i:0 i:1 !", "! ! ! i:1 i:1 !", "! i:1 ! ! ! i:0"}},
    {"<",
     [](auto& a, auto& b) { return cmp(a < b); },
     {"! ! ! ! ! !", "! i:0 i:0 ! ! !", "! i:1 i:0 ! ! !", "! ! ! i:0 i:0 !", "! ! ! i:1 i:0 !", "! ! ! ! ! !"}},
    {">",
     [](auto& a, auto& b) { return cmp(a > b); },
     {"! ! ! ! ! !", "! i:0 i:1 ! ! !", "! i:0 i:0 ! ! !", "! ! ! i:0 i:1 !", "! ! ! i:0 i:0 !", "! ! ! ! ! !"}},
    {"<=",
     [](auto& a, auto& b) { return cmp(a <= b); },
     {"! ! ! ! ! !", "! i:1 i:0 ! ! !", "! i:1 i:1 ! ! !", "! ! ! i:1 i:0 !", "! ! ! i:1 i:1 !", "! ! ! ! ! !"}},
    {">=",
     [](auto& a, auto& b) { return cmp(a >= b); },
     {"! ! ! ! ! !", "! i:1 i:1 ! ! !", "! i:0 i:1 ! ! !", "! ! ! i:1 i:1 !", "! ! ! i:0 i:1 !", "! ! ! ! ! !"}},
    {"&&",
     [](auto& a, auto& b) { return a && b; },
     {"! ! ! ! ! !", "! i:1 ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !"}},
    {"||",
     [](auto& a, auto& b) { return a || b; },
     {"! ! ! ! ! !", "! i:1 ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !"}},
    {"&",
     [](auto& a, auto& b) { return a & b; },
     {"! ! ! ! ! !", "! i:7 ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !"}},
    {"|",
     [](auto& a, auto& b) { return a | b; },
     {"! ! ! ! ! !", "! i:7 ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !", "! ! ! ! ! !"}},
};

TEST(VariableOperators, MatrixOverEveryPairOfKinds) {
  static const char kKinds[] = "VIFSNP";
  for (const Grid& grid : kGrids) {
    // All grid failures share one text built from the operator.
    std::string error = std::string("VX_Variable::operator") + grid.op + "(): bad operands";
    for (int row = 0; row < 6; ++row) {
      // Cells are split on whitespace, so the rows may be spaced for alignment.
      std::istringstream cells(grid.rows[row]);
      for (int col = 0; col < 6; ++col) {
        std::string cell;
        // Each row must hold six cells; a short row fails here.
        ASSERT_TRUE(cells >> cell) << grid.op << " row " << row;
        Variable a = operand(row), b = operand(col);
        std::string where = std::string(1, kKinds[row]) + " " + grid.op + " " + kKinds[col];
        expect_cell(
            cell, [&] { return grid.apply(a, b); }, error, where);
      }
    }
  }
}

TEST(VariableOperators, OperandsAreLeftUnchanged) {
  Variable a("x"), b(2.5f);
  // The float joins as "2.5", and both operands must be unchanged afterwards.
  Variable r = a + b;
  EXPECT_STREQ(static_cast<const char*>(r), "x2.5");
  EXPECT_STREQ(static_cast<const char*>(a), "x");
  EXPECT_FLOAT_EQ(b.getFloat(), 2.5f);
}

TEST(VariableOperators, IntArithmeticWrapsAndDivisionIsFloat) {
  // Int arithmetic wraps in 32 bits: 65536 * 65536 gives 0 and INT_MIN * -1 gives INT_MIN.
  EXPECT_EQ((Variable(INT_MAX) + Variable(1)).getInt(), INT_MIN);
  EXPECT_EQ((Variable(INT_MIN) - Variable(1)).getInt(), INT_MAX);
  EXPECT_EQ((Variable(65536) * Variable(65536)).getInt(), 0);
  EXPECT_EQ((Variable(INT_MIN) * Variable(-1)).getInt(), INT_MIN);

  // Division always yields a float, so 7 / 2 gives 3.5.
  Variable half = Variable(7) / Variable(2);
  EXPECT_EQ(half.getType(), Variable::FLOAT);
  EXPECT_FLOAT_EQ(half.getFloat(), 3.5f);
  // Division by zero gives infinity or NaN rather than a throw.
  Variable inf = Variable(1) / Variable(0);
  EXPECT_TRUE(std::isinf(inf.getFloat()));
  EXPECT_TRUE(std::isnan((Variable(0) / Variable(0)).getFloat()));
}

TEST(VariableOperators, ConcatenationStopsAtTheTextLimit) {
  // Refused before anything is allocated for the result.
  Variable half(std::string(Variable::kMaxTextLength / 2 + 1, 'x').c_str());
  // Two texts of kMaxTextLength / 2 + 1 characters join to at least kMaxTextLength + 1, one over
  // the limit.
  EXPECT_EQ(thrown_text([&] { half + half; }), "VX_Variable::operator+(): string too long");
  // After the refusal the operand keeps its length.
  EXPECT_EQ(half.string_v.size(), Variable::kMaxTextLength / 2 + 1);
}

// The machine's in-place `+` must leave exactly what a = a + b leaves, for
// every kind of operand, raw text and a recorded identity included.
TEST(VariableOperators, PlusAssignIsAPlusThenAnAssignment) {
  // The operand list is the six grid kinds plus a raw string with an embedded zero, a string with
  // a recorded identity, and the empty string: 81 pairs in all.
  std::vector<Variable> values;
  for (int kind = 0; kind < 6; ++kind) values.push_back(operand(kind));
  Variable raw;
  raw.setType(Variable::STRING);
  raw.string_v.SetBuffer("r\0w", 3);
  values.push_back(raw);
  Variable with_identity("id");
  with_identity.setTypeInfo(typeid(int));
  values.push_back(with_identity);
  values.push_back(Variable(""));

  for (const Variable& a : values)
    for (const Variable& b : values) {
      SCOPED_TRACE(held(a) + " + " + held(b));
      Variable expected = a, in_place = a;
      // expected stays a copy of a when a + b throws, so a failing plusAssign must also leave its
      // target unchanged.
      const std::string expected_failure = thrown_text([&] { expected = a + b; });
      EXPECT_EQ(thrown_text([&] { in_place.plusAssign(b); }), expected_failure);
      // held compares identity and raw buffer size too, not only the visible value.
      EXPECT_EQ(held(in_place), held(expected));
    }

  Variable half(std::string(Variable::kMaxTextLength / 2 + 1, 'x').c_str());
  // Joining a too-long text with itself in place is refused the same way, and the text is kept.
  EXPECT_EQ(thrown_text([&] { half.plusAssign(half); }), "VX_Variable::operator+(): string too long");
  EXPECT_EQ(half.string_v.size(), Variable::kMaxTextLength / 2 + 1);
}

TEST(VariableOperators, IntsJoinTextAsPrintfWritesThem) {
  // The extremes INT_MAX, INT_MIN and INT_MIN + 1 must join exactly as %d prints them.
  for (int v : {0, 7, -7, 10, -10, 1000000000, INT_MAX, INT_MIN, INT_MIN + 1}) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", v);
    EXPECT_STREQ(static_cast<const char*>(Variable("<") + Variable(v)), (std::string("<") + text).c_str());
    EXPECT_STREQ(static_cast<const char*>(Variable(v) + Variable(">")), (std::string(text) + ">").c_str());
  }
}

// The result is always an int: floats are truncated first, and the sign follows the dividend.
// Example: -7.9 % 2.9 becomes -7 % 2, which is -1.
TEST(VariableOperators, RemainderKeepsTheDividendSignAndRefusesTraps) {
  struct Case {
    Variable a, b;
    int result;
  } cases[] = {
      {Variable(7), Variable(2), 1},    {Variable(-7), Variable(2), -1},       {Variable(7), Variable(-2), 1},
      {Variable(7.9f), Variable(2), 1}, {Variable(-7.9f), Variable(2.9f), -1}, {Variable(INT_MIN), Variable(1), 0},
  };
  for (const Case& c : cases) {
    Variable r = c.a % c.b;
    EXPECT_EQ(r.getType(), Variable::INT);
    EXPECT_EQ(r.getInt(), c.result);
  }

  // 0.5 truncates to a zero divisor, and INT_MIN % -1 overflows, even when reached from floats.
  // NaN and 3e9 have no int value and are reported as bad operands.
  struct Failure {
    Variable a, b;
    const char* text;
  } failures[] = {
      {Variable(7), Variable(0), "VX_Variable::operator%(): division by zero"},
      {Variable(7.9f), Variable(0.5f), "VX_Variable::operator%(): division by zero"},
      {Variable(INT_MIN), Variable(-1), "VX_Variable::operator%(): integer overflow"},
      {Variable(-2147483648.0f), Variable(-1.5f), "VX_Variable::operator%(): integer overflow"},
      {Variable(std::nanf("")), Variable(2), "VX_Variable::operator%(): bad operands"},
      {Variable(7), Variable(3e9f), "VX_Variable::operator%(): bad operands"},
  };
  for (const Failure& f : failures) EXPECT_EQ(thrown_text([&] { f.a % f.b; }), f.text);
}

TEST(VariableOperators, FloatEqualityUsesAStrictMillionthBound) {
  // 0.1 + 0.2 and 0.3 differ by far less than a millionth and compare equal; 1 and 1.00001 differ
  // by 1e-5 and do not.
  EXPECT_TRUE(Variable(0.1f) + Variable(0.2f) == Variable(0.3f));
  EXPECT_TRUE(Variable(1) == Variable(1.0000001f));
  EXPECT_FALSE(Variable(1) != Variable(1.0000001f));
  EXPECT_FALSE(Variable(1.0f) == Variable(1.00001f));
  EXPECT_TRUE(Variable(1.0f) != Variable(1.00001f));

  // A pair exactly one bound apart is neither equal nor unequal.
  Variable zero(0.0f), bound(1e-6f);
  // At exactly 1e-6 apart both == and != are false, so != is not the negation of == at the bound.
  EXPECT_FALSE(zero == bound);
  EXPECT_FALSE(zero != bound);

  Variable nan(std::nanf(""));
  // NaN makes every comparison false, including with itself.
  EXPECT_FALSE(nan == nan);
  EXPECT_FALSE(nan < Variable(1));
  EXPECT_FALSE(nan >= Variable(1));
}

TEST(VariableOperators, StringsCompareByteWiseAndNeverTextEqualsNothing) {
  EXPECT_TRUE(Variable("abc") < Variable("abd"));
  EXPECT_TRUE(Variable("b") >= Variable("a"));
  // Bytes compare as unsigned, so 0xE9 orders after 'z'.
  EXPECT_TRUE(Variable("\xe9") > Variable("z"));  // unsigned bytes, as strcmp
  EXPECT_TRUE(Variable("abc") == Variable("abc"));

  // A string that never held text is unequal to "" and to itself, yet orders as the empty text.
  Variable never(static_cast<const char*>(nullptr));
  EXPECT_FALSE(never == Variable(""));
  EXPECT_TRUE(never != Variable(""));
  EXPECT_FALSE(never == never);
  EXPECT_TRUE(never <= Variable(""));  // orders as the empty text
  EXPECT_TRUE(Variable("") == Variable(""));
}

TEST(VariableOperators, PointersCompareByAddressAndIntsWidenWithTheirSign) {
  Variable null_pointer(static_cast<const void*>(nullptr));
  // A pointer equals an int whose value is the address, in either operand order.
  EXPECT_TRUE(null_pointer == Variable(0));
  EXPECT_TRUE(Variable(0) == null_pointer);
  EXPECT_TRUE(Variable(reinterpret_cast<const void*>(16)) == Variable(16));
  // -1 widens with its sign, matching an address with all bits set.
  EXPECT_TRUE(Variable(reinterpret_cast<const void*>(intptr_t(-1))) == Variable(-1));
  EXPECT_TRUE(Variable(reinterpret_cast<const void*>(16)) != Variable(17));

  Variable typed(static_cast<const void*>(&pointee));
  typed.setTypeInfo(typeid(int*));
  // A recorded type identity plays no part in pointer equality.
  EXPECT_TRUE(typed == Variable(static_cast<const void*>(&pointee)));  // identity ignored
}

// Float to int truncates: -2.9 gives -2. A string converts to int 1 when it holds any text, even
// "0", and to 0 when empty or never set. Strings, void and pointers cannot become floats.
TEST(VariableConversions, TableOverKinds) {
  const float kF = -2.9f;
  Variable f(kF);
  Variable p(static_cast<const void*>(&pointee));
  struct Row {
    const char* name;
    Variable v;
    const char* to_int;  // expected int or "!"
    const char* to_float;
  } rows[] = {
      {"void", Variable(), "!", "!"},
      {"int 0", Variable(0), "0", "0"},
      {"int 7", Variable(7), "7", "7"},
      {"float -2.9", f, "-2", "-2.9"},
      {"string 0", Variable("0"), "1", "!"},
      {"string abc", Variable("abc"), "1", "!"},
      {"empty", Variable(""), "0", "!"},
      {"never text", Variable(static_cast<const char*>(nullptr)), "0", "!"},
      {"pointer", p, "!", "!"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (std::string(r.to_int) == "!")
      EXPECT_EQ(thrown_text([&] { (void)static_cast<int>(r.v); }), "VX_Variable::operator int(): can't convert to int");
    else
      EXPECT_EQ(static_cast<int>(r.v), std::stoi(r.to_int));
    if (std::string(r.to_float) == "!")
      EXPECT_EQ(thrown_text([&] { (void)static_cast<float>(r.v); }),
                "VX_Variable::operator float(): can't convert  to float");
    else
      EXPECT_FLOAT_EQ(static_cast<float>(r.v), std::stof(r.to_float));
  }
}

TEST(VariableConversions, PointerLikeConversionsAcceptTheirTypeOrIntZero) {
  const std::string to_fp = "VX_Variable::operator const float*(): can't convert to const float*";
  const std::string to_cp = "VX_Variable::operator const char*(): can't convert to const char*";
  const std::string to_vp = "VX_Variable::operator const void*(): can't convert to const void*";
  Variable zero(0), seven(7), f(1.5f), s("x"), never(static_cast<const char*>(nullptr)), v;
  Variable p(static_cast<const void*>(&pointee));

  // Int 0 converts to a null pointer of each kind; any other int is refused.
  EXPECT_EQ(static_cast<const float*>(zero), nullptr);
  EXPECT_EQ(static_cast<const char*>(zero), nullptr);
  EXPECT_EQ(static_cast<const void*>(zero), nullptr);
  // The float pointer reads the held float, here 1.5.
  EXPECT_EQ(*static_cast<const float*>(f), 1.5f);
  EXPECT_STREQ(static_cast<const char*>(s), "x");
  EXPECT_EQ(static_cast<const char*>(never), nullptr);
  EXPECT_EQ(static_cast<const void*>(p), &pointee);

  // For each pointer kind the refusal texts differ only in the type name.
  for (const Variable* bad : {&seven, &s, &p, &v})
    EXPECT_EQ(thrown_text([&] { (void)static_cast<const float*>(*bad); }), to_fp);
  for (const Variable* bad : {&seven, &f, &p, &v})
    EXPECT_EQ(thrown_text([&] { (void)static_cast<const char*>(*bad); }), to_cp);
  for (const Variable* bad : {&seven, &f, &s, &v})
    EXPECT_EQ(thrown_text([&] { (void)static_cast<const void*>(*bad); }), to_vp);
}

TEST(VariableConversions, FloatToIntTruncatesAndRefusesWhatNoIntHolds) {
  const std::string error = "VX_Variable::operator int(): can't convert to int";
  EXPECT_EQ(static_cast<int>(Variable(-2147483648.0f)), INT_MIN);
  EXPECT_EQ(static_cast<int>(Variable(2147483520.0f)), 2147483520);  // largest float below 2^31
  // Conversion truncates toward zero: -0.99 gives 0.
  EXPECT_EQ(static_cast<int>(Variable(-0.99f)), 0);
  // 2^31 and the next float below -2^31 fall outside int and are refused, like both infinities and
  // NaN; -2^31 itself is accepted.
  for (float bad : {2147483648.0f, -2147483904.0f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::nanf("")})
    EXPECT_EQ(thrown_text([&] { (void)static_cast<int>(Variable(bad)); }), error) << bad;
}

TEST(VariableConstruction, ConstructorsSetTypeAndValue) {
  EXPECT_EQ(Variable().getType(), Variable::AVOID);
  // A wide unsigned value keeps its low 32 bits: 0x1FFFFFFFE gives 0xFFFFFFFE, read as -2.
  Variable wide(0x1FFFFFFFEul);
  EXPECT_EQ(wide.getType(), Variable::INT);
  EXPECT_EQ(wide.getInt(), -2);
  // A double is stored as a float, so it compares equal to 0.1f.
  Variable d(0.1);
  EXPECT_EQ(d.getType(), Variable::FLOAT);
  EXPECT_EQ(d.getFloat(), 0.1f);
  EXPECT_EQ(Variable(static_cast<const void*>(&pointee)).getType(), Variable::POINTER);
  EXPECT_EQ(Variable("x").getTypeInfo(), nullptr);
  EXPECT_STREQ(Variable(2.5f).getTypeName(), "float");
  EXPECT_STREQ(Variable::names[Variable::POINTER], "pointer");
}

// setType resets the value even when the type is unchanged: a pointer becomes null and a string
// becomes "" (text, not never-text). It also drops the identity.
TEST(VariableConstruction, SetTypeResetsTheNewFieldAndClearsTheIdentity) {
  Variable v(static_cast<const void*>(&pointee));
  v.setTypeInfo(typeid(int*));
  v.setType(Variable::POINTER);
  EXPECT_EQ(v.getTypeInfo(), nullptr);
  EXPECT_EQ(static_cast<const void*>(v), nullptr);

  Variable s("text");
  s.setType(Variable::STRING);
  EXPECT_STREQ(static_cast<const char*>(s), "");
  s.setType(Variable::INT);
  EXPECT_EQ(s.getInt(), 0);
  // Only the five kinds are valid types; 5 and -1 are refused and leave the type INT.
  EXPECT_EQ(thrown_text([&] { s.setType(5); }), "VX_Variable::setType() unknown type of VX_Variable");
  EXPECT_EQ(thrown_text([&] { s.setType(-1); }), "VX_Variable::setType() unknown type of VX_Variable");
  EXPECT_EQ(s.getType(), Variable::INT);
}

TEST(VariableConstruction, AssignmentTakesTheSourceTypeAndIdentity) {
  Variable target("old text");
  Variable source(static_cast<const void*>(&pointee));
  source.setTypeInfo(typeid(int*));
  // Assignment takes the source's type and identity, and assigning a value without identity clears
  // it.
  target = source;
  EXPECT_EQ(target.getType(), Variable::POINTER);
  EXPECT_EQ(target.getTypeInfo(), &typeid(int*));

  target = Variable(3);
  EXPECT_EQ(target.getType(), Variable::INT);
  EXPECT_EQ(target.getTypeInfo(), nullptr);

  Variable broken;
  broken.type = 9;
  // A source with type 9 makes assignment throw, and the target keeps its earlier type.
  EXPECT_EQ(thrown_text([&] { target = broken; }), "VX_Variable::operator=(): unknown type of VX_Variable");
  EXPECT_EQ(target.getType(), Variable::INT);
}

// Copies keep a string that never held text as such, so a declared but
// unset string variable stays unequal to "" wherever the value travels.
TEST(VariableConstruction, CopiesKeepTheNeverTextState) {
  Variable never(static_cast<const char*>(nullptr));
  Variable copy(never);
  Variable assigned("x");
  assigned = never;
  for (const Variable* v : {&copy, &assigned}) {
    EXPECT_EQ(v->getType(), Variable::STRING);
    EXPECT_EQ(static_cast<const char*>(*v), nullptr);
    EXPECT_FALSE(*v == Variable(""));
  }
  Variable empty("");
  Variable empty_copy(empty);
  EXPECT_TRUE(empty_copy == Variable(""));
}

TEST(VariableConstruction, SettersReplaceTypeAndValue) {
  Variable v;
  v.setString("abc");
  EXPECT_STREQ(static_cast<const char*>(v), "abc");
  // A source pointing into the variable's own storage must still give "bc".
  v.setString(static_cast<const char*>(v) + 1);  // text from its own storage
  EXPECT_STREQ(static_cast<const char*>(v), "bc");
  // A null text puts the string in the never-text state.
  v.setString(nullptr);
  EXPECT_EQ(static_cast<const char*>(v), nullptr);
  v.setFloat(1.5f);
  EXPECT_EQ(v.getType(), Variable::FLOAT);
  v.setInt(4);
  EXPECT_EQ(static_cast<int>(v), 4);
  v.setPointer(&pointee);
  EXPECT_EQ(static_cast<const void*>(v), &pointee);
}

TEST(VariableElements, ReadAndWriteCharactersOfAString) {
  // Elements read as signed bytes, so 0xFF gives -1.
  Variable s("a\xff");
  EXPECT_EQ(s.getElement(0).getInt(), 'a');
  EXPECT_EQ(s.getElement(1).getInt(), -1);  // signed byte
  // Written values are cut to one byte: 0x142 keeps 0x42, 'B'. A float goes through int first, so
  // 66.9 becomes 66, also 'B'.
  s.setElement(0, Variable(0x142));         // cut to one byte
  EXPECT_STREQ(static_cast<const char*>(s), "B\xff");
  s.setElement(1, Variable(66.9f));
  EXPECT_STREQ(static_cast<const char*>(s), "BB");

  const std::string get_index = "VX_Variable::GETElement(): bad index for string VX_variable";
  const std::string set_index = "VX_Variable::SETElement(): bad index  for string VX_variable";
  EXPECT_EQ(thrown_text([&] { s.getElement(2); }), get_index);
  EXPECT_EQ(thrown_text([&] { s.getElement(-1); }), get_index);
  EXPECT_EQ(thrown_text([&] { s.setElement(2, Variable(1)); }), set_index);
  // A string that never held text has no valid index, not even 0.
  EXPECT_EQ(thrown_text([&] { Variable(static_cast<const char*>(nullptr)).getElement(0); }), get_index);
  EXPECT_EQ(thrown_text([&] { Variable(1).getElement(0); }),
            "VX_Variable::GETElement(): can't convert VX_variable to array");
  Variable i(1);
  EXPECT_EQ(thrown_text([&] { i.setElement(0, Variable(1)); }),
            "VX_Variable::SETElement(): can't convert VX_variable to array");
  // A void value cannot become the int a character needs, and the string is left as it was.
  EXPECT_EQ(thrown_text([&] { s.setElement(0, Variable()); }), "VX_Variable::operator int(): can't convert to int");
  EXPECT_STREQ(static_cast<const char*>(s), "BB");
}

TEST(VariableElements, ComponentAccessIsNotOffered) {
  Variable v(1.0f);
  // Reading a component throws, while writing one is silently ignored and leaves the float as it
  // was.
  EXPECT_EQ(thrown_text([&] { v.getSwizzle(0); }), "VX_Variable::getSwizzle(): can't access component");
  v.setSwizzle(0, 2.0f);
  EXPECT_EQ(v.getFloat(), 1.0f);
}

std::string printed(const Variable& v) {
  // print writes to stdout, so its output is captured and returned as text.
  testing::internal::CaptureStdout();
  v.print();
  return testing::internal::GetCapturedStdout();
}

// Each value prints on one line. Floats print in short form (0.1, 1e+20), and strings are quoted
// with C escapes. A never-text string prints as "", and a pointer with identity gets the type's
// name after its address.
TEST(VariablePrint, OneLinePerValue) {
  char pointer_text[64];
  std::snprintf(pointer_text, sizeof pointer_text, "pointer: %p\n", static_cast<void*>(&pointee));
  Variable typed(static_cast<const void*>(&pointee));
  typed.setTypeInfo(typeid(int*));
  char typed_text[64];
  std::snprintf(typed_text, sizeof typed_text, "pointer: %p %s\n", static_cast<void*>(&pointee), typeid(int*).name());

  struct Case {
    Variable v;
    std::string text;
  } cases[] = {
      {Variable(), "void\n"},
      {Variable(-5), "int: -5\n"},
      {Variable(0.1f), "float: 0.1\n"},
      {Variable(1e20f), "float: 1e+20\n"},
      {Variable("a\b\f\n\r\t\"\v\a\\z"), "string: \"a\\b\\f\\n\\r\\t\\\"\\v\\a\\\\z\"\n"},
      {Variable(static_cast<const char*>(nullptr)), "string: \"\"\n"},
      {Variable(static_cast<const void*>(&pointee)), pointer_text},
      {typed, typed_text},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.v), c.text);

  Variable broken;
  // An out-of-range type makes print throw instead of printing.
  broken.type = 7;
  EXPECT_EQ(thrown_text([&] { broken.print(); }), "VX_Variable::print(): unknown type of VX_Variable");
}

}  // namespace
