/*
 * Checks Vector's growth policy, copying, removal, indexing and search through its public results,
 * with a probe subclass reading the protected growth step. A growth allocates the needed length
 * plus a step: 525 appends give 525 + 64 = 589, and an append to a vector resized to 8 gives 8 + 1
 * + 4 = 13. resize and copying allocate exactly the length asked for. Several tests read slots
 * past size(), because clear, resize and remove leave old elements in storage and indexing wraps
 * at the capacity.
 */
#include "base/vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Exposes the growth step, which only shows through later growths.
template <class Type>
struct ProbedVector : Vector<Type> {
  int Step() const { return this->m_cangrow; }
};

Vector<std::string> Strings(std::initializer_list<const char*> items) {
  Vector<std::string> v;
  for (const char* item : items) v.append(item);
  return v;
}

// The first n slots, whether or not they are below the length.
std::vector<std::string> Slots(const Vector<std::string>& v, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(v[i]);
  return out;
}

TEST(VectorGrowth, CapacityAfterAppends) {
  struct Case {
    int appends, capacity;
  };
  // Each row starts from an empty vector. The 524th append lands exactly on the capacity, and the
  // next one adds the step of 64.
  const Case cases[] = {
      {0, 0},   {1, 5},   {5, 5},   {6, 10},   {11, 15},   {36, 40},   {41, 46},
      {47, 52}, {53, 59}, {60, 67}, {98, 110}, {524, 524}, {525, 589}, {590, 654},
  };
  for (const Case& c : cases) {
    Vector<int> v;
    for (int i = 0; i < c.appends; ++i) v.append(i);
    EXPECT_EQ(v.size(), c.appends);
    EXPECT_EQ(v.GetCapacity(), c.capacity) << "after " << c.appends << " appends";
  }
}

template <class T>
class VectorContents : public ::testing::Test {};
using ElementTypes = ::testing::Types<int, std::string>;
TYPED_TEST_SUITE(VectorContents, ElementTypes);

TYPED_TEST(VectorContents, KeepsEveryValueAcrossGrowthShrinkAndAssignment) {
  // Strings of 40 characters plus an index exceed any short-string buffer, so growth really moves
  // heap-owning objects.
  auto value = [](int i) {
    if constexpr (std::is_same_v<TypeParam, int>)
      return i * 7;
    else
      return std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i);
  };
  Vector<TypeParam> v;
  for (int i = 0; i < 700; ++i) v.append(value(i));
  v.resize(300);
  v.FreeExtra();
  // Shrinking to 300 and trimming leaves 300 + 64 = 364, the step reached during the 700 appends.
  EXPECT_EQ(v.GetCapacity(), 364);
  for (int i = 300; i < 400; ++i) v.append(value(i));
  ASSERT_EQ(v.size(), 400);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(v[i], value(i)) << i;

  Vector<TypeParam> copy;
  copy.append(value(999));
  // copy already holds one element with capacity 5. Assigning the longer source reallocates to
  // exactly its length of 400.
  copy = v;
  EXPECT_EQ(copy.GetCapacity(), 400);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(copy[i], value(i)) << i;
  EXPECT_EQ(v[0], value(0));
}

TEST(VectorGrowth, ClearKeepsStorageAndReusesIt) {
  Vector<std::string> v = Strings({"a", "b", "c"});
  // clear keeps the storage, so the next append reuses the same block and the old "b" and "c"
  // remain behind the new length.
  const std::string* storage = &v[0];
  v.clear();
  EXPECT_EQ(v.size(), 0);
  v.append("z");
  EXPECT_EQ(&v[0], storage);
  EXPECT_EQ(v.GetCapacity(), 5);
  EXPECT_EQ(Slots(v, 3), (std::vector<std::string>{"z", "b", "c"}));
}

TEST(VectorGrowth, FreedVectorGrowsAgainByItsLastStep) {
  ProbedVector<int> v;
  for (int i = 0; i < 600; ++i) v.append(i);
  EXPECT_EQ(v.Step(), 64);
  v.clear();
  // FreeMemory releases storage here because the vector is empty, yet it keeps the step, so one
  // append gives 1 + 64 = 65.
  v.FreeMemory();
  EXPECT_EQ(v.GetCapacity(), 0);
  v.append(1);
  EXPECT_EQ(v.GetCapacity(), 65);
}

TEST(VectorGrowth, FreeMemoryLeavesAVectorWithElementsAlone) {
  Vector<int> v;
  v.append(9);
  v.FreeMemory();
  // With an element present FreeMemory does nothing, and the capacity stays at the first growth's
  // 5.
  EXPECT_EQ(v.GetCapacity(), 5);
  EXPECT_EQ(v.size(), 1);
  EXPECT_EQ(v[0], 9);
}

TEST(VectorGrowth, ResizeShowsOldSlotsAndAllocatesExactly) {
  Vector<std::string> v = Strings({"a", "b", "c"});
  // Shrinking keeps both capacity and contents, so growing back to 3 shows the old values again.
  v.resize(1);
  EXPECT_EQ(v.GetCapacity(), 5);
  v.resize(3);
  EXPECT_EQ(Slots(v, 3), (std::vector<std::string>{"a", "b", "c"}));

  v.resize(8);
  // Growing by resize allocates exactly 8, with no step added.
  EXPECT_EQ(v.GetCapacity(), 8);
  EXPECT_EQ(Slots(v, 3), (std::vector<std::string>{"a", "b", "c"}));
  v.append("d");
  EXPECT_EQ(v.GetCapacity(), 8 + 4 + 1);
  EXPECT_EQ(v[8], "d");

  // A negative length is ignored and the size stays 9.
  v.resize(-1);
  EXPECT_EQ(v.size(), 9);
}

TEST(VectorGrowth, FreeExtraShrinksOnlyBeyondTheStep) {
  struct Case {
    int appends, grow_to, shrink_to, capacity;
  };
  const Case cases[] = {
      {0, 20, 10, 14},                         // step 4: more than 4 spare slots
      {0, 15, 10, 14},    {0, 14, 10, 14},     // exactly 4 spare: unchanged
      {600, 0, 100, 164},                      // step 64: shrinks to length + 64
      {600, 0, 400, 464}, {600, 0, 586, 654},  // 68 spare: unchanged
      {600, 0, 585, 649},                      // 69 spare
  };
  for (const Case& c : cases) {
    Vector<int> v;
    for (int i = 0; i < c.appends; ++i) v.append(i);
    v.resize(c.grow_to);
    v.resize(c.shrink_to);
    for (int i = 0; i < c.shrink_to; ++i) v[i] = i + 1;
    v.FreeExtra();
    EXPECT_EQ(v.GetCapacity(), c.capacity) << c.appends << "/" << c.grow_to << "/" << c.shrink_to;
    ASSERT_EQ(v.size(), c.shrink_to);
    for (int i = 0; i < c.shrink_to; ++i) ASSERT_EQ(v[i], i + 1);
  }
}

TEST(VectorRemove, ShiftsDownAndLeavesTheLastSlot) {
  struct Case {
    int index;
    std::vector<std::string> slots;
    int size;
  };
  const Case cases[] = {
      {0, {"b", "c", "d", "d"}, 3},  {1, {"a", "c", "d", "d"}, 3}, {3, {"a", "b", "c", "d"}, 3},
      {-1, {"a", "b", "c", "d"}, 4}, {4, {"a", "b", "c", "d"}, 4},
  };
  for (const Case& c : cases) {
    Vector<std::string> v = Strings({"a", "b", "c", "d"});
    // Removal shifts later elements down one slot and leaves the old last value in place beyond
    // the new size; an index of -1 or of size() is ignored.
    v.remove(c.index);
    EXPECT_EQ(v.size(), c.size) << c.index;
    EXPECT_EQ(Slots(v, 4), c.slots) << c.index;
  }
}

TEST(VectorRemove, LastElementAndEmptyVector) {
  Vector<std::string> v = Strings({"a", "b"});
  // remove() without an argument drops the last element, which stays readable in its slot; further
  // calls on an empty vector are ignored.
  v.remove();
  EXPECT_EQ(v.size(), 1);
  EXPECT_EQ(v[1], "b");
  v.remove();
  v.remove();
  EXPECT_EQ(v.size(), 0);
}

TEST(VectorAssign, CapacityFollowsTheLongerSource) {
  const Vector<std::string> seven = Strings({"1", "2", "3", "4", "5", "6", "7"});

  Vector<std::string> small = Strings({"x"});
  ASSERT_EQ(small.GetCapacity(), 5);
  // Assignment reallocates only when the source is longer than the capacity, and then to the
  // source's length. A shorter source overwrites the front and leaves the tail slots as they were.
  small = seven;
  EXPECT_EQ(small.GetCapacity(), 7);
  EXPECT_EQ(Slots(small, 7), Slots(seven, 7));

  Vector<std::string> large = Strings({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  ASSERT_EQ(large.GetCapacity(), 10);
  large = seven;
  EXPECT_EQ(large.GetCapacity(), 10);
  EXPECT_EQ(large.size(), 7);
  EXPECT_EQ(Slots(large, 10), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "h", "i", "j"}));
  EXPECT_EQ(seven[0], "1");
}

TEST(VectorAssign, SelfAssignmentAndCopiesAreIndependent) {
  Vector<std::string> v = Strings({"a", "b", "c"});
  Vector<std::string>& same = v;
  v = same;
  EXPECT_EQ(Slots(v, 3), (std::vector<std::string>{"a", "b", "c"}));

  Vector<std::string> copy(v);
  // The copy constructor allocates exactly the source length of 3, not a growth step.
  EXPECT_EQ(copy.GetCapacity(), 3);
  copy[0] = "changed";
  copy.append("d");
  EXPECT_EQ(v[0], "a");
  EXPECT_EQ(v.size(), 3);
}

TEST(VectorIndex, WrapsAtTheCapacity) {
  Vector<int> v;
  for (int i = 0; i < 5; ++i) v.append(10 + i);
  v.remove();
  struct Case {
    int index, value;
  };
  // Indices are taken modulo the capacity 5, not the length 4: 7 % 5 = 2 gives 12, 1000001 % 5 = 1
  // gives 11, and slot 4 still holds the removed 14.
  const Case cases[] = {{0, 10}, {4, 14}, {5, 10}, {7, 12}, {12, 12}, {1000001, 11}};
  for (const Case& c : cases) EXPECT_EQ(v[c.index], c.value) << c.index;
}

TEST(VectorIndex, NoSlotToGiveIsReportedToTheEngine) {
  Vector<int> empty;
  // With no storage, or with a negative index, operator[] throws a C string beginning with
  // "Vector::".
  EXPECT_THROW(empty[0], const char*);
  Vector<int> freed;
  freed.append(1);
  freed.clear();
  freed.FreeMemory();
  EXPECT_THROW(freed[3], const char*);
  Vector<int> held;
  held.append(1);
  EXPECT_THROW(held[-1], const char*);
  try {
    empty[0];
  } catch (const char* text) {
    EXPECT_EQ(std::strncmp(text, "Vector::", 8), 0) << text;
  }
  // A cleared vector still has storage and answers.
  held.clear();
  EXPECT_EQ(held[0], 1);
}

TEST(VectorAppend, ValueFromTheSameVectorSurvivesGrowth) {
  Vector<std::string> v = Strings({"first-element-long-enough-for-the-heap", "b", "c", "d", "e"});
  ASSERT_EQ(v.size(), v.GetCapacity());
  // The vector is full, so this append grows the storage, and the test expects the appended copy
  // to equal the original even though the argument refers into the block that growth replaces.
  v.append(v[0]);
  v.append(v[5]);
  EXPECT_EQ(v.GetCapacity(), 10);
  EXPECT_EQ(v[5], v[0]);
  EXPECT_EQ(v[6], "first-element-long-enough-for-the-heap");

  Vector<int> n;
  for (int i = 0; i < 5; ++i) n.append(i + 1);
  n.append(n[4]);
  EXPECT_EQ(n[5], 5);
}

TEST(VectorFind, ComparesByValueOrByAddress) {
  Vector<std::string> v = Strings({"a", "b", "c", "b"});
  // find returns an iterator whose distance from begin is the index of the first match, and end
  // when nothing matches.
  EXPECT_EQ(v.find("b") - v.begin(), 1);
  EXPECT_EQ(v.find("z") == v.end(), 1);
  EXPECT_EQ(v.end() - v.begin(), 4);

  int x = 1, y = 1, z = 2;
  Vector<int*> objects;
  objects.append(&x);
  objects.append(&y);
  // For pointer elements find compares the pointers themselves: y has the same value as x but is
  // found only at index 1.
  EXPECT_EQ(objects.find(&y) - objects.begin(), 1);
  EXPECT_EQ(objects.find(&z) == objects.end(), 1);

  Vector<int*> none;
  EXPECT_EQ(none.find(&x) == none.end(), 1);
  EXPECT_EQ(none.begin() == none.end(), 1);
}

TEST(VectorFind, RemoveThroughAnIterator) {
  Vector<std::string> v = Strings({"a", "b", "c"});
  Vector<std::string>::Iterator it = v.find("b");
  ASSERT_EQ(it == v.end(), 0);
  // Removing through the iterator shifts "c" down as removal by index does, and the range-for then
  // walks only the two live elements.
  v.remove(it);
  EXPECT_EQ(Slots(v, 2), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(v.size(), 2);

  std::string joined;
  for (const std::string& s : v) joined += s;
  EXPECT_EQ(joined, "ac");
}

}  // namespace
