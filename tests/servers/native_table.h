// A server host class's natives in registration order, checked as
// "name/argument count/default text", with the 44 base names between the
// class's own natives listed by name only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/extern_class.h"
#include "script/interpreter.h"

inline constexpr const char* kBaseNativeNames =
    "SubStr Trim TrimLeft TrimRight TrimInternal Lc Uc Split Replace Chr Ord CharToFloat CharToInt FloatToChar "
    "IntToChar FloatToInt IntToFloat StrLen CompareStringNoCase Encode64 Decode64 MD5 MD5File MD5StartStream "
    "MD5UpdateStreamB MD5UpdateStream MD5FinalStream DecodeHtmlSpecialChar EncodeHtmlSpecialChar DeOfuscate "
    "HtmlToText URLDecode URLEncode HextoInt Time DateTimeFormat GetTickCount Sleep REeq $1 $2 $3 $4 $5";

// The one class `register_class` adds to an engine, named `name`, taking one
// argument without default, with its natives as above.
template <class T>
void ExpectNativeTable(void (*register_class)(Interpreter*), const char* name,
                       const std::vector<std::string>& own_before, const std::vector<std::string>& own_after) {
  Interpreter engine;
  register_class(&engine);
  ASSERT_EQ(engine.extern_classes.size(), 1);
  EXPECT_STREQ(engine.extern_classes[0].name, name);
  auto* cls = dynamic_cast<ExternClass<T>*>(engine.extern_classes[0].extern_class);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->get_num_args(), 1);
  EXPECT_STREQ(cls->get_default_args(), "");
  ASSERT_EQ(cls->functions.size(), static_cast<int>(own_before.size() + 44 + own_after.size()));
  auto described = [&](int i) {
    return std::string(cls->get_function_name(i)) + "/" + std::to_string(cls->get_function_num_args(i)) + "/" +
           cls->get_function_default_args(i);
  };
  int i = 0;
  for (const std::string& expected : own_before) EXPECT_EQ(described(i++), expected);
  std::string names;
  for (int k = 0; k < 44; ++k) names += std::string(k ? " " : "") + cls->get_function_name(i++);
  EXPECT_EQ(names, kBaseNativeNames);
  for (const std::string& expected : own_after) EXPECT_EQ(described(i++), expected);
}
