/*
 * Checks the free math functions that take Variable operands. Every listed float function turns an
 * int or float into a float and throws "<name>(): unknown type of operand\n" for strings, void and
 * pointers. Other tests check sample values, saturate's clamp, rand's range and refusals, and the
 * vector helpers, which refuse every operand tried.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "script/variable.h"
#include "tests/script/engine_errors.h"

namespace {

using Unary = Variable (*)(const Variable&);

struct Named {
  const char* name;
  Unary fn;
};

// The Unary pointer type makes each name resolve to its Variable overload rather than the
// same-named <cmath> function.
const Named kFloatFunctions[] = {
    {"sin", sin}, {"asin", asin}, {"cos", cos}, {"acos", acos}, {"tan", tan},   {"atan", atan},   {"log", log},
    {"exp", exp}, {"sqrt", sqrt}, {"rsq", rsq}, {"rcp", rcp},   {"fabs", fabs}, {"floor", floor},
};

TEST(VariableMath, EveryFunctionTakesIntOrFloatAndGivesFloat) {
  for (const Named& f : kFloatFunctions) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.fn(Variable(1)).getType(), Variable::FLOAT);
    EXPECT_EQ(f.fn(Variable(0.5f)).getType(), Variable::FLOAT);
    std::string error = std::string(f.name) + "(): unknown type of operand\n";
    // Unlike the Variable operator texts, these messages end in a newline.
    EXPECT_EQ(thrown_text([&] { f.fn(Variable("1")); }), error);
    EXPECT_EQ(thrown_text([&] { f.fn(Variable()); }), error);
    EXPECT_EQ(thrown_text([&] { f.fn(Variable(static_cast<const void*>(nullptr))); }), error);
  }
}

// Results are computed as the array is built, so a throw in one of them ends the whole test.
TEST(VariableMath, Values) {
  struct Case {
    const char* what;
    Variable result;
    float expected;
  } cases[] = {
      {"sqrt 16", sqrt(Variable(16)), 4.0f},          {"rsq 4", rsq(Variable(4)), 0.5f},
      {"rcp 4", rcp(Variable(4.0f)), 0.25f},          {"fabs -2", fabs(Variable(-2)), 2.0f},
      {"floor -1.5", floor(Variable(-1.5f)), -2.0f},  {"exp 0", exp(Variable(0)), 1.0f},
      {"pow 2 10", pow(Variable(2), 10.0f), 1024.0f}, {"cos 0", cos(Variable(0)), 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.getType(), Variable::FLOAT) << c.what;
    EXPECT_FLOAT_EQ(c.result.getFloat(), c.expected) << c.what;
  }
  // fabs of negative zero must give positive zero, not keep the sign bit.
  EXPECT_FALSE(std::signbit(fabs(Variable(-0.0f)).getFloat()));
  // rcp of 0 gives infinity rather than throwing.
  EXPECT_TRUE(std::isinf(rcp(Variable(0)).getFloat()));  // returned as it comes
  EXPECT_TRUE(std::isnan(sqrt(Variable(-1)).getFloat()));
  EXPECT_EQ(thrown_text([] { pow(Variable("2"), 2.0f); }), "pow(): unknown type of operand\n");
}

// Clamps to [0, 1] in the operand's own kind: -3 becomes int 0, 9 becomes int 1, and 2.5f becomes
// float 1.0.
TEST(VariableMath, SaturateKeepsTheType) {
  struct Case {
    Variable in;
    int type;
    float value;
  } cases[] = {
      {Variable(-3), Variable::INT, 0},          {Variable(0), Variable::INT, 0},
      {Variable(1), Variable::INT, 1},           {Variable(9), Variable::INT, 1},
      {Variable(2.5f), Variable::FLOAT, 1.0f},   {Variable(-0.5f), Variable::FLOAT, 0.0f},
      {Variable(0.25f), Variable::FLOAT, 0.25f},
  };
  for (const Case& c : cases) {
    Variable r = saturate(c.in);
    ASSERT_EQ(r.getType(), c.type);
    EXPECT_FLOAT_EQ(c.type == Variable::INT ? static_cast<float>(r.getInt()) : r.getFloat(), c.value);
  }
  EXPECT_EQ(thrown_text([] { saturate(Variable("x")); }), "saturate(): unknown type of operand\n");
}

TEST(VariableMath, RandStaysInRangeAndRefusesAZeroRange) {
  for (int i = 0; i < 50; ++i) {
    Variable r = rand(Variable(6));
    ASSERT_EQ(r.getType(), Variable::INT);
    EXPECT_GE(r.getInt(), 1);
    EXPECT_LE(r.getInt(), 6);
    // A float range is truncated first: 2.9 acts as 2, giving float 1.0 or 2.0.
    Variable f = rand(Variable(2.9f));
    ASSERT_EQ(f.getType(), Variable::FLOAT);
    EXPECT_TRUE(f.getFloat() == 1.0f || f.getFloat() == 2.0f);
  }
  EXPECT_EQ(rand(Variable(1)).getInt(), 1);
  // INT_MIN must still give a result of at least 1.
  Variable wide = rand(Variable(INT_MIN));  // never overflows the + 1
  EXPECT_GE(wide.getInt(), 1);

  EXPECT_EQ(thrown_text([] { rand(Variable(0)); }), "rand(): division by zero\n");
  // 0.5 truncates to 0, so it is refused like a zero range; NaN and 1e10 have no int value and are
  // out of range.
  EXPECT_EQ(thrown_text([] { rand(Variable(0.5f)); }), "rand(): division by zero\n");
  EXPECT_EQ(thrown_text([] { rand(Variable(std::nanf(""))); }), "rand(): operand out of range\n");
  EXPECT_EQ(thrown_text([] { rand(Variable(1e10f)); }), "rand(): operand out of range\n");
  EXPECT_EQ(thrown_text([] { rand(Variable("6")); }), "rand(): unknown type of operand\n");
}

TEST(VariableMath, VectorHelpersAcceptNoOperand) {
  // Scalars are refused by all four vector helpers.
  EXPECT_EQ(thrown_text([] { length(Variable(1)); }), "length(): unknown type of operand\n");
  EXPECT_EQ(thrown_text([] { normalize(Variable(1.0f)); }), "normalize(): unknown type of operand\n");
  EXPECT_EQ(thrown_text([] { dot(Variable(1), Variable(1)); }), "dot(): unknown type of operand\n");
  EXPECT_EQ(thrown_text([] { cross(Variable(1), Variable(1)); }), "cross(): unknown type of operand\n");
}

}  // namespace
