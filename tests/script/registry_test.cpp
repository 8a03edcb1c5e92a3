// The engine's registries of native bindings.
#include <gtest/gtest.h>

#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "tests/script/engine_errors.h"

namespace {

// Distinct values show which of two registrations under the same name was kept.
int first_value = 1, second_value = 2;

TEST(Registry, ANameIsTakenOncePerRegistry) {
  Interpreter engine;
  // The engine registers functions of its own, so new entries are indexed from this count.
  const int builtins = engine.extern_functions.size();
  engine.addExternVariable("x", new ExternVariable<int>(&first_value));
  engine.addExternVariable("x", new ExternVariable<int>(&second_value));  // destroyed, not stored
  engine.addExternFunction("x", new ExternFunction1<int, int>(nullptr, ""));
  engine.addExternFunction("x", new ExternFunction1<int, int>(nullptr, ""));
  ASSERT_EQ(engine.extern_variables.size(), 1);
  // Reading 1 shows that the first registration was kept and the duplicate was not stored.
  EXPECT_EQ(engine.extern_variables[0].extern_variable->get_variable().int_v, 1);
  EXPECT_EQ(engine.extern_functions.size(), builtins + 1);
  EXPECT_STREQ(engine.extern_functions[builtins].name, "x");
  EXPECT_EQ(logged_messages(engine.m_log),
            "VX_Scripting::addExternVariable(): \"x\" variable already defined|"
            "VX_Scripting::addExternFunction(): \"x\" function already defined");

  // A name longer than the entry keeps its first 1023 characters.
  std::string long_name(1500, 'n');
  // With two variables registered, this entry lands at index 1. Its stored name must equal the
  // first 1023 characters of the 1500.
  engine.addExternVariable(long_name.c_str(), new ExternVariable<int>(&first_value));
  EXPECT_EQ(std::string(engine.extern_variables[1].name), long_name.substr(0, 1023));
}

}  // namespace
