#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/map.h"

namespace {

// Exposes the root so the tests can check the shape of the tree.
template <class K, class T>
class ProbeMap : public Map<K, T> {
public:
  using Node = typename Tree<K, MapData<T>>::Node;
  Node* Root() const { return this->root; }
};

using ShortMap = ProbeMap<short, int>;

// "(left key right)" with "-" for an empty link; a leaf is its key alone.
template <class K, class T>
std::string Shape(const typename ProbeMap<K, T>::Node* n) {
  if (!n) return "-";
  std::ostringstream out;
  if (!n->left && !n->right) {
    out << n->key;
    return out.str();
  }
  out << "(" << Shape<K, T>(n->left) << " " << n->key << " " << Shape<K, T>(n->right) << ")";
  return out.str();
}

std::string Shape(const ShortMap& m) { return Shape<short, int>(m.Root()); }

// Walks the whole tree and reports the first broken invariant: parent links,
// key order, stored balance against the real heights, AVL bound, and the
// node count against size().
template <class K, class T>
class Checker {
public:
  using Node = typename ProbeMap<K, T>::Node;

  std::string Check(const ProbeMap<K, T>& m) {
    problem_.clear();
    count_ = 0;
    if (m.Root() && m.Root()->parent) Fail("root has a parent");
    Height(m.Root(), nullptr, nullptr, nullptr);
    if (problem_.empty() && count_ != m.size())
      Fail("size() is " + std::to_string(m.size()) + " but the tree holds " + std::to_string(count_));
    return problem_;
  }

private:
  int Height(const Node* n, const Node* parent, const K* lo, const K* hi) {
    if (!n || !problem_.empty()) return 0;
    ++count_;
    std::string at = "at key " + std::to_string(n->key) + ": ";
    if (n->parent != parent) Fail(at + "wrong parent link");
    if ((lo && !(*lo < n->key)) || (hi && !(n->key < *hi))) Fail(at + "out of order");
    int hl = Height(n->left, n, lo, &n->key);
    int hr = Height(n->right, n, &n->key, hi);
    if (n->balance != hr - hl)
      Fail(at + "balance " + std::to_string(n->balance) + " but heights differ by " + std::to_string(hr - hl));
    if (n->balance < -1 || n->balance > 1) Fail(at + "not AVL-balanced");
    return 1 + (hl > hr ? hl : hr);
  }
  void Fail(const std::string& what) {
    if (problem_.empty()) problem_ = what;
  }

  std::string problem_;
  int count_ = 0;
};

template <class K, class T>
std::vector<std::pair<K, T>> Contents(const Map<K, T>& m) {
  std::vector<std::pair<K, T>> out;
  for (auto it = m.begin(); it != m.end(); ++it) out.emplace_back(it->key, it->data);
  return out;
}

using Pairs = std::vector<std::pair<short, int>>;

std::string Problem(const ShortMap& m) { return Checker<short, int>().Check(m); }

ShortMap Build(const std::vector<short>& keys) {
  ShortMap m;
  for (short k : keys) m[k] = k * 10;
  return m;
}

TEST(TreeShape, InsertionRotations) {
  struct Case {
    std::vector<short> keys;
    std::string shape;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7}, "((1 2 3) 4 (5 6 7))"},
      {{7, 6, 5, 4, 3, 2, 1}, "((1 2 3) 4 (5 6 7))"},
      {{3, 1, 2}, "(1 2 3)"},  // double right rotation
      {{1, 3, 2}, "(1 2 3)"},  // double left rotation
      {{1, 2, 3}, "(1 2 3)"},
      {{3, 2, 1}, "(1 2 3)"},
      {{5, 2, 8, 1, 4, 3}, "((1 2 3) 4 (- 5 8))"},  // double rotation with a grandchild below
  };
  for (const Case& c : cases) {
    ShortMap m = Build(c.keys);
    SCOPED_TRACE(c.shape);
    EXPECT_EQ(Shape(m), c.shape);
    EXPECT_EQ(Problem(m), "");
  }
}

TEST(TreeShape, AscendingSevenIsPerfect) {
  ShortMap m = Build({1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(m.Root()->key, 4);
  std::vector<const ShortMap::Node*> pending{m.Root()};
  while (!pending.empty()) {
    const ShortMap::Node* n = pending.back();
    pending.pop_back();
    if (!n) continue;
    EXPECT_EQ(n->balance, 0) << "key " << n->key;
    pending.push_back(n->left);
    pending.push_back(n->right);
  }
  Pairs expected;
  for (short k = 1; k <= 7; ++k) expected.emplace_back(k, k * 10);
  EXPECT_EQ(Contents(m), expected);
}

TEST(TreeShape, RemovalRebalancing) {
  struct Case {
    std::vector<short> keys;
    short removed;
    std::string shape;
  } cases[] = {
      // two children: the successor 5 moves into the root
      {{1, 2, 3, 4, 5, 6, 7}, 4, "((1 2 3) 5 (- 6 7))"},
      // single left rotation that lowers the tree
      {{2, 1, 3, 4}, 1, "(2 3 4)"},
      // double right rotation
      {{3, 1, 4, 2}, 4, "(1 2 3)"},
      // single rotation over a balanced child: the height stays
      {{2, 1, 4, 3, 5}, 1, "((- 2 3) 4 5)"},
      // the successor sits deeper and its removal rebalances on the way up
      {{4, 2, 6, 1, 3, 5, 8, 7}, 4, "((1 2 3) 5 (6 7 8))"},
      {{1}, 1, "-"},
      // absent keys change nothing
      {{2, 1, 3}, 9, "(1 2 3)"},
      {{}, 1, "-"},
  };
  for (const Case& c : cases) {
    ShortMap m = Build(c.keys);
    SCOPED_TRACE(c.shape);
    int before = m.size();
    bool present = m.find(c.removed) != m.end();
    m.remove(c.removed);
    EXPECT_EQ(Shape(m), c.shape);
    EXPECT_EQ(m.size(), before - (present ? 1 : 0));
    EXPECT_EQ(Problem(m), "");
    for (auto it = m.begin(); it != m.end(); ++it)
      EXPECT_EQ(it->data, it->key * 10) << "value did not move with its key";
  }
}

// Random inserts and removals against std::map, every invariant checked
// after every step; the key range is small so that removals hit often and
// the tree keeps growing and shrinking through all rotation cases.
TEST(TreeRandom, MatchesStdMapAfterEveryStep) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ShortMap m;
    std::map<short, int> oracle;
    for (int step = 0; step < 6000; ++step) {
      // Phases that favour insertion, then removal, so the tree empties
      // and refills.
      bool inserting = (step / 1500) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
      short key = static_cast<short>(static_cast<int>(rng() % 600) - 300);
      if (inserting) {
        int value = static_cast<int>(rng());
        m[key] = value;
        oracle[key] = value;
      } else if (rng() % 2) {
        m.remove(key);
        oracle.erase(key);
      } else {
        m.remove(m.find(key));
        oracle.erase(key);
      }
      std::string problem = Problem(m);
      ASSERT_EQ(problem, "") << "step " << step;
      ASSERT_EQ(Contents(m), Pairs(oracle.begin(), oracle.end())) << "step " << step;
      ASSERT_EQ(m.find(key) != m.end(), oracle.count(key) == 1) << "step " << step;
    }
  }
}

TEST(MapIndex, FindsOrInsertsDefault) {
  Map<short, int*> pointers;
  EXPECT_EQ(pointers[5], nullptr);
  EXPECT_EQ(pointers.size(), 1);

  Map<short, int> values;
  int& slot = values[3];
  EXPECT_EQ(slot, 0);
  slot = 42;
  values[1] = 7;
  EXPECT_EQ(&values[3], &slot) << "an existing key must give the same value";
  EXPECT_EQ(values[3], 42);
  EXPECT_EQ(values.size(), 2);
}

TEST(MapIndex, EmptyTreeAndEndIterator) {
  Map<short, int> m;
  EXPECT_TRUE(m.begin() == m.end());
  EXPECT_TRUE(m.find(1) == m.end());
  m.remove(1);
  m.remove(m.end());
  EXPECT_EQ(m.size(), 0);

  m[1] = 1;
  m[2] = 2;
  auto it = m.begin();
  auto was = it++;
  EXPECT_EQ(was->key, 1);
  EXPECT_EQ(it->key, 2);
  EXPECT_TRUE(++it == m.end());
  EXPECT_TRUE(++it == m.end()) << "stepping past the end stays at the end";

  m.clear();
  EXPECT_EQ(m.size(), 0);
  EXPECT_TRUE(m.begin() == m.end());
  m[3] = 3;
  EXPECT_EQ(m.size(), 1);
}

TEST(MapCopy, IsDeepAndKeepsShape) {
  ShortMap original = Build({8, 3, 10, 1, 6, 14, 4, 7, 13});
  const std::string shape = Shape(original);
  const auto contents = Contents(original);

  ShortMap copy(original);
  EXPECT_EQ(Shape(copy), shape);
  EXPECT_EQ(Problem(copy), "");
  copy[6] = -1;
  copy.remove(8);
  copy[99] = 99;
  EXPECT_EQ(Contents(original), contents);
  EXPECT_EQ(Shape(original), shape);

  ShortMap assigned = Build({50, 51});
  assigned = original;
  EXPECT_EQ(Shape(assigned), shape);
  EXPECT_EQ(Contents(assigned), contents);
  EXPECT_EQ(Problem(assigned), "");
  assigned[1] = 0;
  EXPECT_EQ(original[1], 10);

  ShortMap& self = original;
  original = self;
  EXPECT_EQ(Shape(original), shape);
  EXPECT_EQ(Contents(original), contents);

  ShortMap empty;
  original = empty;
  EXPECT_EQ(original.size(), 0);
  EXPECT_TRUE(original.begin() == original.end());
}

}  // namespace
