// Which listed names a text holds: any letter case, anywhere (also inside a
// longer name), every position of a name listed twice, and no index for a
// list with a name a text cannot hold literally.
#include "engines/stores/domain_name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<String> List(std::initializer_list<const char*> names) {
  std::vector<String> list;
  for (const char* name : names) list.emplace_back(name);
  return list;
}

TEST(DomainNameIndex, FindsEveryPositionOfEveryNameTheTextHolds) {
  DomainNameIndex index;
  ASSERT_TRUE(index.Build(List({"bank.example", "a.b", "BANK.example", "x-y.z", "ank.ex", "q.io"})));
  const struct {
    const char* text;
    std::vector<size_t> positions;
  } cases[] = {
      {"", {}},
      {"nothing here", {}},
      {"From: x@Bank.Example\r\n", {0, 2, 4}},
      {"sub.bank.example.net", {0, 2, 4}},
      {"a.b", {1}},
      {"a.bq.io", {1, 5}},
      {"x-y.z x_y.z", {3}},
      {"bank.exampl", {4}},
  };
  for (const auto& c : cases) EXPECT_EQ(index.NamedIn(c.text), c.positions) << c.text;
}

TEST(DomainNameIndex, ManyNamesStayFindable) {
  std::vector<String> names;
  for (int i = 0; i < 20000; ++i) names.emplace_back(("n" + std::to_string(i) + ".example").c_str());
  DomainNameIndex index;
  ASSERT_TRUE(index.Build(names));
  EXPECT_EQ(index.NamedIn("to n19999.example and N7.EXAMPLE"), (std::vector<size_t>{7, 19999}));
}

TEST(DomainNameIndex, RefusesNamesATextCannotHoldLiterally) {
  for (const auto& list : {List({"ok.example", ""}), List({"ok.example", "a b.example"}),
                           List({"ok.example", "a*b.example"}), List({"caf\xc3\xa9.example"})}) {
    DomainNameIndex index;
    EXPECT_FALSE(index.Build(list));
    EXPECT_TRUE(index.NamedIn("ok.example").empty());
  }
}

}  // namespace
