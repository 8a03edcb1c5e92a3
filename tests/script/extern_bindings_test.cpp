/*
 * Tests the native-function base class: its default-argument text comes back empty for null and is
 * cut to 1023 characters, and a subclass's run pushes its result onto the engine's stack.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/interpreter.h"

namespace {

// The smallest native function: no parameters, pushes one value.
class Answer : public ExternFunctionBase {
public:
  // The 0 is the parameter count, which get_num_args reports back.
  explicit Answer(const char* defaults) : ExternFunctionBase(0, defaults) {}
  void print(const char*) override {}
  void run(Interpreter* engine) override { engine->stack.push(Variable(42)); }
};

TEST(ExternFunctionBase, DefaultTextIsNeverNullAndBounded) {
  EXPECT_STREQ(Answer(nullptr).get_default_args(), "");
  EXPECT_STREQ(Answer(",0").get_default_args(), ",0");
  EXPECT_EQ(Answer(",0").get_num_args(), 0);

  std::string exact(1023, 'd'), longer(5000, 'd');
  EXPECT_EQ(std::string(Answer(exact.c_str()).get_default_args()), exact);
  // A 5000-character text comes back as only its first 1023 characters, so it equals exact.
  EXPECT_EQ(std::string(Answer(longer.c_str()).get_default_args()), exact);
}

TEST(ExternFunctionBase, RunsThroughTheEngineStack) {
  Interpreter engine;
  ExternFunctionBase* binding = new Answer(nullptr);
  binding->run(&engine);
  delete binding;  // through the virtual destructor, as the engine does
  ASSERT_EQ(engine.stack.size(), 1);
  EXPECT_EQ(engine.stack.pop().getInt(), 42);
}

}  // namespace
