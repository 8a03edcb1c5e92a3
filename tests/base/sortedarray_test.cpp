/*
 * Checks CSortedArray holding C strings, sorted through a comparison function given with
 * SetCompareFunction. Each test fills an array with Add, calls Sort over an inclusive index range
 * and reads the order back with GetAt. The cases cover sorts without regard to case, agreement
 * with std::sort, a sub-range, and inputs for which Sort must leave the array as it was.
 */
#include "base/sortedarray.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Names = CSortedArray<const char*, const char*&>;

// Folds strcasecmp's result to exactly -1, 0 or 1. A comparison that answers other values, as
// MinusTwo does, leaves the array unsorted.
int NoCase(const char** a, const char** b) {
  const int order = strcasecmp(*a, *b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int MinusTwo(const char** a, const char** b) { return NoCase(a, b) * 2; }

// Add takes a reference to the element, so each pointer is first put in a named local.
void Fill(Names& names, const std::vector<const char*>& items) {
  for (const char* item : items) {
    const char* value = item;
    names.Add(value);
  }
}

std::vector<std::string> Contents(Names& names) {
  std::vector<std::string> out;
  for (int i = 0; i < names.GetSize(); ++i) out.push_back(names.GetAt(i));
  return out;
}

TEST(CSortedArraySort, OrdersWithoutRegardToCase) {
  struct Case {
    std::vector<const char*> input;
    std::vector<std::string> sorted;
  };
  // The comparison works byte by byte, so "10|y.vx" sorts before "1|core.vx": '0' (0x30) is lower
  // than '|' (0x7C).
  const Case cases[] = {
      {{"b.vx", "A.vx", "c.vx"}, {"A.vx", "b.vx", "c.vx"}},
      {{"b", "b", "a"}, {"a", "b", "b"}},
      {{"x", "a", "y", "a", "a"}, {"a", "a", "a", "x", "y"}},
      {{"2|x.vx", "10|y.vx", "1|core.vx"}, {"10|y.vx", "1|core.vx", "2|x.vx"}},
      {{"e", "d", "c", "b", "a"}, {"a", "b", "c", "d", "e"}},
      {{"b", "a"}, {"a", "b"}},
      {{"only"}, {"only"}},
  };
  for (const Case& c : cases) {
    Names names;
    names.SetCompareFunction(NoCase);
    Fill(names, c.input);
    names.Sort(0, -1);
    EXPECT_EQ(Contents(names), c.sorted) << c.input.front();
  }
}

TEST(CSortedArraySort, AgreesWithAReferenceSortOnRepeatedNames) {
  // The fixed seed makes every run draw the same inputs. The pool repeats five of its names, and
  // its names alternate in case.
  std::mt19937 random(7);
  std::vector<std::string> pool;
  for (int i = 0; i < 40; ++i) pool.push_back(std::string(1, "aBcDe"[i % 5]) + std::to_string(i % 7));
  for (int size : {3, 17, 64, 257}) {
    std::vector<const char*> input;
    for (int i = 0; i < size; ++i) input.push_back(pool[random() % pool.size()].c_str());
    Names names;
    names.SetCompareFunction(NoCase);
    Fill(names, input);
    names.Sort(0, -1);

    std::vector<const char*> expected = input;
    std::sort(expected.begin(), expected.end(), [](const char* a, const char* b) { return strcasecmp(a, b) < 0; });
    // Equal names may appear in any order, so names are compared by text rather than by pointer.
    for (int i = 0; i < size; ++i)
      ASSERT_EQ(strcasecmp(names.GetAt(i), expected[i]), 0) << "size " << size << " at " << i;
  }
}

TEST(CSortedArraySort, SubRangeLeavesTheRestAlone) {
  Names names;
  names.SetCompareFunction(NoCase);
  Fill(names, {"z", "d", "c", "b", "a"});
  // The range is inclusive: indices 1 to 3 ("d", "c", "b") become "b", "c", "d", while "z" and "a"
  // stay put.
  names.Sort(1, 3);
  EXPECT_EQ(Contents(names), (std::vector<std::string>{"z", "b", "c", "d", "a"}));
}

TEST(CSortedArraySort, CasesThatLeaveTheArrayAsItWas) {
  struct Case {
    const char* name;
    Names::LPCOMPARE_FUNCTION compare;
    int low, high;
  };
  // A range that reaches past the last index, or one that starts below 0, leaves the array
  // untouched.
  const Case cases[] = {
      {"no comparison", nullptr, 0, -1}, {"comparison answering -2", MinusTwo, 0, -1},
      {"one element", NoCase, 1, 1},     {"range past the end", NoCase, 0, 2},
      {"negative start", NoCase, -1, 1},
  };
  for (const Case& c : cases) {
    Names names;
    names.SetCompareFunction(c.compare);
    Fill(names, {"b", "a"});
    names.Sort(c.low, c.high);
    EXPECT_EQ(Contents(names), (std::vector<std::string>{"b", "a"})) << c.name;
  }
  Names empty;
  empty.SetCompareFunction(NoCase);
  empty.Sort(0, -1);
  EXPECT_EQ(empty.GetSize(), 0);
}

}  // namespace
