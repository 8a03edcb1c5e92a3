/*
 * Checks Map and Stack when they hold String values, comparing what the containers hold as
 * std::string so that results can be checked against plain text and std::map. The tests cover how
 * keys with no storage are handled, the unsigned byte order of keys, random inserts and removals
 * checked against std::map, and a copied map not sharing text with its source.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/map.h"
#include "base/stack.h"
#include "base/str.h"

namespace {

// A String with no storage returns a null GetData; it is mapped to "" so that comparing with
// std::string never reads a null pointer.
std::string Text(const String& s) { return s.GetData() ? s.GetData() : ""; }

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Walks the map in iteration order, which is ascending key order; the result therefore compares
// directly with a std::map's range.
Pairs Contents(const Map<String, String>& m) {
  Pairs out;
  for (auto it = m.begin(); it != m.end(); ++it) out.emplace_back(Text(it->key), Text(it->data));
  return out;
}

TEST(MapStringKeys, StorageLessKeyIsInsertedAsEmptyButNeverFound) {
  Map<String, String> m;
  m["x"] = "1";
  m[""] = "empty";
  EXPECT_TRUE(m.find(String("")) != m.end());
  // The same lookup through a storage-less key fails, even though operator[] below reaches the ""
  // entry with it.
  EXPECT_TRUE(m.find(String()) == m.end());
  EXPECT_EQ(Text(m[String()]), "empty") << "insertion orders a storage-less key as the empty text";
  EXPECT_EQ(m.size(), 2);

  Map<String, int> fresh;
  // In a fresh map the storage-less key still makes exactly one entry, and only String("") finds
  // it again.
  fresh[String()] = 5;
  EXPECT_EQ(fresh.size(), 1);
  EXPECT_TRUE(fresh.find(String()) == fresh.end());
  EXPECT_EQ(fresh.find(String(""))->data, 5);
}

TEST(MapStringKeys, UnsignedByteOrder) {
  Map<String, String> m;
  for (const char* k : {"b", "\xe9t\xe9", "ab", "", "a", "B", "a\x80"}) m[k] = k;
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(Text(it->key));
  // Keys compare as unsigned bytes: "" comes first, 'B' (0x42) comes before 'a' (0x61), and a
  // prefix comes before its extensions, so "a" is followed by "ab". "a\x80" follows "ab" because
  // 0x80 is greater than 'b'.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "a\x80", "b", "\xe9t\xe9"}));
}

// Removals move keys and values between nodes by assignment; the texts must
// come through intact and the copies must not share storage.
TEST(MapStringKeys, RandomEditsMatchStdMap) {
  std::mt19937 rng(7);
  Map<String, String> m;
  std::map<std::string, std::string> oracle;
  for (int step = 0; step < 3000; ++step) {
    // Only 300 distinct keys over 3000 steps, so keys repeat and removals hit both present and
    // absent keys; two steps in three insert.
    std::string key = "k" + std::to_string(rng() % 300);
    if (rng() % 3) {
      std::string value(rng() % 40, static_cast<char>('a' + rng() % 26));
      m[key.c_str()] = value.c_str();
      oracle[key] = value;
    } else {
      m.remove(String(key.c_str()));
      oracle.erase(key);
    }
    ASSERT_EQ(m.size(), static_cast<int>(oracle.size())) << "step " << step;
    if (step % 50 == 0) {
      ASSERT_EQ(Contents(m), Pairs(oracle.begin(), oracle.end())) << "step " << step;
    }
  }
  ASSERT_EQ(Contents(m), Pairs(oracle.begin(), oracle.end()));

  // Appending to every value of the copy must leave the original as it was, which shows the copy
  // has its own storage.
  Map<String, String> copy(m);
  for (auto it = copy.begin(); it != copy.end(); ++it) it->data += "!";
  EXPECT_EQ(Contents(m), Pairs(oracle.begin(), oracle.end()));
}

TEST(StackOfStrings, PushingThePoppedSlotKeepsItsText) {
  Stack<String> s(4);
  s.push("abc");
  // The popped slot is pushed straight back, so the text must survive being moved into the slot it
  // came from.
  s.push(s.pop());
  EXPECT_EQ(Text(s.top()), "abc");
  s.push(s.top());
  EXPECT_EQ(s.size(), 2);
  EXPECT_EQ(Text(s.pop()), "abc");
  EXPECT_EQ(Text(s.pop()), "abc");
}

}  // namespace
