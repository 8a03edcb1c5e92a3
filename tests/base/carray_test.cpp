/*
 * Checks CArray's growth steps, SetSize, InsertAt, RemoveAt, wrapping indices, error reporting and
 * release of storage. Owned counts its live objects and its copy constructions, so a leak, a
 * double destruction or a copy made during growth shows up in the counters. Owned is declared
 * relocatable, so growth may move it bytewise. Probe exposes the protected capacity and storage
 * pointer. The fixture zeroes the counters before each case and requires none live after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/win_compatible.h"

namespace {

// An element that owns heap memory, so a missed destruction leaks and a
// bytewise copy taken for a second owner frees twice under the sanitizers.
struct Owned {
  // Constructions minus destructions; it must be back at 0 when each case ends.
  static int live;
  // Counts copy constructions only; assignment leaves it alone.
  static int copies;
  char* text = nullptr;

  Owned() { ++live; }
  Owned(const char* t) : text(strdup(t)) { ++live; }
  Owned(const Owned& other) : text(other.text ? strdup(other.text) : nullptr) {
    ++live;
    ++copies;
  }
  Owned& operator=(const Owned& other) {
    // The copy is made before the old text is freed, so assigning an element to itself keeps its
    // text.
    char* t = other.text ? strdup(other.text) : nullptr;
    free(text);
    text = t;
    return *this;
  }
  ~Owned() {
    free(text);
    --live;
  }
};
int Owned::live = 0;
int Owned::copies = 0;

}  // namespace

// With this, growth may move Owned bytewise, which is what lets the 300-add case expect zero
// copies.
template <>
struct is_carray_relocatable<Owned> : std::true_type {};

namespace {

using Array = CArray<Owned, const Owned&>;

// Exposes the capacity, which the array itself does not report.
template <class T, class A = const T&>
struct Probe : CArray<T, A> {
  // Reads the protected members, because the array reports neither its capacity nor whether it has
  // storage.
  int Capacity() const { return this->m_nMaxSize; }
  bool HasStorage() const { return this->m_pData != nullptr; }
};
using OwnedProbe = Probe<Owned>;

// "a,b,-" with "-" for a default element.
std::string Contents(Array& a) {
  // A default Owned has null text and is shown as "-".
  std::string out;
  for (int i = 0; i < a.GetSize(); ++i) {
    if (i > 0) out += ",";
    out += a.GetAt(i).text ? a.GetAt(i).text : "-";
  }
  return out;
}

void Fill(Array& a, const char* items) {
  // Each character becomes one element, built from a temporary Owned that dies at once; "abc"
  // makes three adds.
  for (const char* p = items; *p; ++p) a.Add(std::string(1, *p).c_str());
}

class CArrayTest : public ::testing::Test {
protected:
  // The counters are static, so each case starts them from zero.
  void SetUp() override { Owned::live = Owned::copies = 0; }
  void TearDown() override { EXPECT_EQ(Owned::live, 0) << "elements leaked or destroyed twice"; }
};

TEST_F(CArrayTest, CapacityAfterAdds) {
  struct Case {
    int adds, capacity;
  };
  // Expected capacities after n adds: the first add allocates exactly 1, small arrays then grow by
  // 4 (1, 5, 9, …, 41), and larger ones by about an eighth of their size: 41→46, 57→64, 64→72,
  // 518→582.
  const Case cases[] = {
      {1, 1},   {2, 5},   {5, 5},   {6, 9},     {41, 41},   {42, 46},   {47, 51},
      {57, 57}, {58, 64}, {65, 72}, {518, 518}, {519, 582}, {583, 646},
  };
  for (const Case& c : cases) {
    Probe<int> a;
    // Add returns the index of the new element.
    for (int i = 0; i < c.adds; ++i) ASSERT_EQ(a.Add(i), i);
    EXPECT_EQ(a.GetCount(), c.adds);
    EXPECT_EQ(a.GetUpperBound(), c.adds - 1);
    EXPECT_EQ(a.Capacity(), c.capacity) << "after " << c.adds << " adds";
  }
}

TEST_F(CArrayTest, ElementsSurviveGrowthWithoutBeingCopied) {
  {
    OwnedProbe a;
    for (int i = 0; i < 300; ++i) a.Add(std::to_string(i).c_str());
    // Three hundred adds pass through many growths without any copy construction; the texts must
    // still read back in order.
    EXPECT_EQ(Owned::copies, 0);
    EXPECT_EQ(Owned::live, 300);
    for (int i = 0; i < 300; ++i) ASSERT_STREQ(a.GetAt(i).text, std::to_string(i).c_str());
  }
  EXPECT_EQ(Owned::live, 0);
}

TEST_F(CArrayTest, SetSizeConstructsZeroedDefaultsAndDestroysTheCut) {
  Probe<int> n;
  // SetAtGrow past the end sizes the array exactly, to capacity 6, and fills the gap with zeros.
  n.SetAtGrow(5, 7);
  EXPECT_EQ(n.GetSize(), 6);
  EXPECT_EQ(n.Capacity(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(n.GetAt(i), 0);
  EXPECT_EQ(n.GetAt(5), 7);
  n.SetSize(2);
  // Cutting to 2 and growing back to 6 must not bring back the old 7.
  n.SetSize(6);
  EXPECT_EQ(n.GetAt(5), 0) << "re-created elements start from zero";

  Array a;
  Fill(a, "abcde");
  // Cutting "abcde" to 2 destroys c, d and e, so 2 stay live.
  a.SetSize(2, -1);
  EXPECT_EQ(Owned::live, 2);
  a.SetSize(4, -1);
  EXPECT_EQ(Contents(a), "a,b,-,-");

  OwnedProbe stepped;
  // The second argument sets the growth step: after 10 here, the -1 in the next call keeps that
  // step, so going to 11 gives capacity 20.
  stepped.SetSize(1, 10);
  EXPECT_EQ(stepped.Capacity(), 10);
  stepped.SetSize(11, -1);
  EXPECT_EQ(stepped.Capacity(), 20);
  // A negative size is ignored and the size stays 11.
  stepped.SetSize(-3, -1);
  EXPECT_EQ(stepped.GetSize(), 11);
}

TEST_F(CArrayTest, OutOfRangeRequestsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Array&)> act;
  };
  const Owned v("v");
  // Every request here is out of range and must leave "a,b,c" and the capacity of 5 untouched.
  // That includes RemoveAt(1, 0x7fffffff), whose end index overflows int.
  const Case cases[] = {
      {"SetAtGrow(-1)", [&](Array& a) { a.SetAtGrow(-1, v); }},
      {"InsertAt(-1)", [&](Array& a) { a.InsertAt(-1, v, 1); }},
      {"InsertAt count 0", [&](Array& a) { a.InsertAt(1, v, 0); }},
      {"RemoveAt(3)", [](Array& a) { a.RemoveAt(3, 1); }},
      {"RemoveAt(-1)", [](Array& a) { a.RemoveAt(-1, 1); }},
      {"RemoveAt past the end", [](Array& a) { a.RemoveAt(2, 2); }},
      {"RemoveAt count 0", [](Array& a) { a.RemoveAt(0, 0); }},
      {"RemoveAt huge count", [](Array& a) { a.RemoveAt(1, 0x7fffffff); }},
  };
  for (const Case& c : cases) {
    OwnedProbe a;
    Fill(a, "abc");
    c.act(a);
    EXPECT_EQ(Contents(a), "a,b,c") << c.name;
    EXPECT_EQ(a.Capacity(), 5) << c.name;
  }
}

TEST_F(CArrayTest, RemoveAtDestroysAndShifts) {
  struct Case {
    int index, count;
    const char* left;
    int live;
  };
  // Each row gives the index, the count, what remains and how many stay live; capacity stays 5,
  // since removal does not shrink it.
  const Case cases[] = {
      {0, 1, "b,c,d", 3},
      {1, 2, "a,d", 2},
      {3, 1, "a,b,c", 3},
      {0, 4, "", 0},
  };
  for (const Case& c : cases) {
    {
      OwnedProbe a;
      Fill(a, "abcd");
      a.RemoveAt(c.index, c.count);
      EXPECT_EQ(Contents(a), c.left) << c.index << "+" << c.count;
      EXPECT_EQ(Owned::live, c.live);
      EXPECT_EQ(a.Capacity(), 5);
    }
    EXPECT_EQ(Owned::live, 0);
  }
}

TEST_F(CArrayTest, InsertAtShiftsUpOrPadsWithDefaults) {
  struct Case {
    int index, count;
    const char* result;
  };
  // An index past the end pads with defaults, so inserting at 4 into "a,b" gives "a,b,-,-,v".
  const Case cases[] = {
      {0, 1, "v,a,b"},     {1, 1, "a,v,b"},   {2, 1, "a,b,v"},
      {4, 1, "a,b,-,-,v"}, {1, 2, "a,v,v,b"}, {0, 5, "v,v,v,v,v,a,b"},
  };
  for (const Case& c : cases) {
    {
      Array a;
      Fill(a, "ab");
      a.InsertAt(c.index, Owned("v"), c.count);
      EXPECT_EQ(Contents(a), c.result) << c.index << "+" << c.count;
      // The temporary Owned("v") is gone by now, so only the array's elements count.
      EXPECT_EQ(Owned::live, a.GetSize());
    }
    EXPECT_EQ(Owned::live, 0);
  }
}

TEST_F(CArrayTest, IndexWrapsAtTheSize) {
  Probe<int> a;
  for (int v : {10, 11, 12}) a.Add(v);
  struct Case {
    int index, value;
  };
  // Indices wrap modulo the size: 3 gives 10, 7 gives 11, and 3000002 (3·1000000 + 2) gives 12.
  const Case cases[] = {{0, 10}, {2, 12}, {3, 10}, {7, 11}, {3000002, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(a.GetAt(c.index), c.value) << c.index;
    EXPECT_EQ(a.ElementAt(c.index), c.value) << c.index;
    EXPECT_EQ(a.GetAtP(c.index), &a.GetAt(c.index % 3)) << c.index;
  }
}

TEST_F(CArrayTest, NoElementToGiveIsReportedToTheEngine) {
  Probe<int> a;
  // An empty array throws a const char*, for every accessor.
  EXPECT_THROW(a.GetAt(0), const char*);
  EXPECT_THROW(a.GetAtP(0), const char*);
  EXPECT_THROW(a.ElementAt(0), const char*);
  a.Add(1);
  EXPECT_THROW(a.GetAt(-1), const char*);
  // After RemoveAt(0) the storage stays allocated but holds no element, which must still throw,
  // with a text that begins "CArray::".
  a.RemoveAt(0);
  ASSERT_TRUE(a.HasStorage());
  try {
    a.GetAt(0);
    ADD_FAILURE() << "an array without elements answered";
  } catch (const char* text) {
    EXPECT_EQ(std::strncmp(text, "CArray::", 8), 0) << text;
  }
}

TEST_F(CArrayTest, ReleasingStorage) {
  OwnedProbe a;
  Fill(a, "abc");
  // RemoveAll frees the storage, so the next Add starts again at capacity 1.
  a.RemoveAll();
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_FALSE(a.HasStorage());
  EXPECT_EQ(Owned::live, 0);
  a.Add("x");
  EXPECT_EQ(a.Capacity(), 1);

  Fill(a, "yz");
  a.Add("w");
  ASSERT_EQ(a.Capacity(), 5);
  // With 4 elements in capacity 5, FreeExtra shrinks to 4, and one more add grows by the usual 4,
  // to 8.
  a.FreeExtra();
  EXPECT_EQ(a.Capacity(), 4);
  EXPECT_EQ(Contents(a), "x,y,z,w");
  a.Add("q");
  EXPECT_EQ(a.Capacity(), 8);

  a.RemoveAt(0, 5);
  ASSERT_EQ(a.Capacity(), 8);
  // FreeExtra on an array with no elements releases its storage entirely.
  a.FreeExtra();
  EXPECT_FALSE(a.HasStorage());
  EXPECT_EQ(a.Capacity(), 0);
  a.Add("again");
  EXPECT_EQ(a.Capacity(), 1);
}

TEST_F(CArrayTest, ArgumentFromTheSameArraySurvivesGrowthAndShifts) {
  struct Case {
    const char* name;
    std::function<void(Array&)> act;
    const char* result;
  };
  // Each argument is a reference into the same array. It must stay valid while the array grows or
  // shifts, and the expected results show its value is taken before shifting. In the last row,
  // inserting element 1 at 0 yields "b", even though "b" moves up.
  const Case cases[] = {
      {"Add when full", [](Array& a) { a.Add(a.GetAt(0)); }, "a,b,c,d,e,a"},
      {"SetAtGrow past the end", [](Array& a) { a.SetAtGrow(6, a.GetAt(4)); }, "a,b,c,d,e,-,e"},
      {"SetAtGrow inside", [](Array& a) { a.SetAtGrow(0, a.GetAt(0)); }, "a,b,c,d,e"},
      {"InsertAt before it", [](Array& a) { a.InsertAt(0, a.GetAt(1), 1); }, "b,a,b,c,d,e"},
      {"InsertAt at it", [](Array& a) { a.InsertAt(2, a.GetAt(2), 2); }, "a,b,c,c,c,d,e"},
      {"InsertAt without growth",
       [](Array& a) {
         a.RemoveAt(4, 1);
         a.InsertAt(0, a.GetAt(1), 1);
       },
       "b,a,b,c,d"},
  };
  for (const Case& c : cases) {
    {
      Array a;
      Fill(a, "abcde");
      c.act(a);
      EXPECT_EQ(Contents(a), c.result) << c.name;
    }
    EXPECT_EQ(Owned::live, 0) << c.name;
  }
}

// A plain aggregate that counts as relocatable without any declaration.
struct Plain {
  int a;
  char b[3];
  double c;
};

static_assert(!std::is_copy_constructible_v<Array>);
static_assert(!std::is_copy_assignable_v<Array>);
static_assert(is_carray_relocatable<int>::value);
static_assert(is_carray_relocatable<const char*>::value);
static_assert(is_carray_relocatable<Plain>::value);
// A std::string may point into its own storage, so it must not be moved bytewise.
static_assert(!is_carray_relocatable<std::string>::value, "points into itself");
static_assert(!is_carray_relocatable<std::function<void()>>::value);

// A type that holds an array of its own kind declares itself relocatable
// only after its definition; the check must wait until then.
struct Node {
  // Holds an array of its own kind; it can only be declared relocatable after its definition,
  // below.
  int value = 0;
  CArray<Node, const Node&> children;

  Node() = default;
  // Copying takes only the value, not the children.
  Node(const Node& other) : value(other.value) {}
  Node& operator=(const Node& other) {
    value = other.value;
    return *this;
  }
};

}  // namespace

template <>
struct is_carray_relocatable<Node> : std::true_type {};

namespace {

TEST_F(CArrayTest, ElementTypeMayHoldAnArrayOfItsOwnKind) {
  Node root;
  for (int i = 0; i < 20; ++i) {
    Node child;
    child.value = i;
    root.children.Add(child);
    // Child i's own array grows to i + 1 elements by SetAtGrow, so nested arrays must survive the
    // outer array's moves; child 19 ends with 20.
    root.children.GetAt(i).children.SetAtGrow(i, child);
  }
  EXPECT_EQ(root.children.GetAt(19).value, 19);
  EXPECT_EQ(root.children.GetAt(19).children.GetSize(), 20);
  EXPECT_EQ(root.children.GetAt(19).children.GetAt(19).value, 19);
}

}  // namespace
