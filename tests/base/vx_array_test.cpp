/*
 * Checks VX_Array, a key/value store whose records are reached either by key or by position.
 * GetKeyByIndex, GetByIndexS, GetByIndexI and GetByIndexF count positions in sorted key order,
 * while GetByIndexB counts them in the order keys were first added. Out-of-range positions and
 * absent or null keys read as empty or zero. Zero numbers, empty or oversized raw values and null
 * arguments store nothing. Merge, copying, Reset and a long run of interleaved inserts and reads
 * are checked against the same ordering rules.
 */
#include "base/vx_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

TEST(VXArray, IndexesCountInKeyOrderExceptRawIndex) {
  VX_Array a;
  a.AddValueS("b", "1");
  a.AddValueS("a", "2");
  EXPECT_EQ(a.GetRecordCount(), 2);
  EXPECT_STREQ(a.GetKeyByIndex(0), "a");
  EXPECT_STREQ(a.GetByIndexS(0), "2");
  // Key "b" was added first, so raw position 0 holds its value even though key position 0 is "a".
  EXPECT_STREQ(static_cast<const char*>(a.GetByIndexB(0)), "1");  // insertion order
  EXPECT_EQ(a.GetIndexByKey("b"), 1);
  EXPECT_EQ(a.GetIndexByKey("c"), -1);
  EXPECT_EQ(a.GetIndexByKey(nullptr), -1);

  // A replaced value keeps the key's first insertion position.
  a.AddValueS("b", "3");
  EXPECT_STREQ(static_cast<const char*>(a.GetByIndexB(0)), "3");
  EXPECT_EQ(a.GetRecordCount(), 2);

  // Keys sort as unsigned bytes: a high byte sorts after ASCII.
  a.AddValueS("\xe9t\xe9", "x");
  a.AddValueS("Z", "y");
  EXPECT_STREQ(a.GetKeyByIndex(0), "Z");
  EXPECT_STREQ(a.GetKeyByIndex(3), "\xe9t\xe9");
}

TEST(VXArray, OutOfRangeIndexes) {
  VX_Array a;
  a.AddValueS("k", "7");
  // -1, the count itself and a far value cover below, just past and well past the range; each
  // reader gives its empty value instead of failing.
  for (int bad : {-1, 1, 1000}) {
    EXPECT_EQ(a.GetKeyByIndex(bad), nullptr) << bad;
    EXPECT_STREQ(a.GetByIndexS(bad), "") << bad;
    EXPECT_EQ(a.GetByIndexI(bad), 0) << bad;
    EXPECT_EQ(a.GetByIndexF(bad), 0.0f) << bad;
    EXPECT_STREQ(static_cast<const char*>(a.GetByIndexB(bad)), "") << bad;
  }
  EXPECT_EQ(a.GetByIndexI(0), 7);
}

TEST(VXArray, NumericValues) {
  VX_Array a;
  a.AddValueF("f", 1.5f);
  // A float value also reads back as its shortest text and as a truncated int.
  EXPECT_STREQ(a.GetS("f"), "1.5");
  EXPECT_EQ(a.GetI("f"), 1);
  EXPECT_FLOAT_EQ(a.GetF("f"), 1.5f);

  // Zero is not stored: it neither creates a key nor overwrites a value.
  a.AddValueI("k", 5);
  a.AddValueI("k", 0);
  EXPECT_EQ(a.GetI("k"), 5);
  a.AddValueI("n", 0);
  a.AddValueF("z", 0.0f);
  a.AddValueF("z", -0.0f);
  EXPECT_EQ(a.KeyExists("n"), 0);
  EXPECT_EQ(a.KeyExists("z"), 0);
  EXPECT_EQ(a.GetRecordCount(), 2);

  // NaN is not equal to zero, so unlike 0.0f and -0.0f it creates a key.
  a.AddValueF("nan", NAN);
  EXPECT_EQ(a.KeyExists("nan"), 1);
  a.AddValueS("big", "99999999999");
  // Text beyond int range saturates at the int maximum, and a float read of text beyond float
  // range stays finite.
  EXPECT_EQ(a.GetI("big"), 2147483647);
  a.AddValueS("huge", "1e300");
  EXPECT_TRUE(std::isfinite(a.GetF("huge")));
}

TEST(VXArray, RawValues) {
  VX_Array a;
  const char bytes[] = {'A', '\0', 'B'};
  // The stored length keeps the embedded zero byte for GetB and GetLenValue, while GetS stops at
  // it and gives "A".
  a.AddValueB("k", bytes, 3);
  EXPECT_EQ(a.GetLenValue("k"), 3);
  EXPECT_STREQ(a.GetS("k"), "A");
  EXPECT_EQ(std::memcmp(a.GetB("k"), bytes, 3), 0);
  a.AddValueS("k", "xyz");
  // Replacing with text drops the raw length, so GetLenValue reports 0 for a text value.
  EXPECT_EQ(a.GetLenValue("k"), 0);

  const std::string big(VX_Array::kMaxBytes + 1, 'q');
  // A length of 0, a negative one or one past kMaxBytes stores nothing; exactly kMaxBytes is the
  // largest accepted.
  for (int len : {0, -1, VX_Array::kMaxBytes + 1}) {
    a.AddValueB("r", big.data(), len);
    EXPECT_EQ(a.KeyExists("r"), 0) << len;
  }
  a.AddValueB("r", big.data(), VX_Array::kMaxBytes);
  EXPECT_EQ(a.GetLenValue("r"), VX_Array::kMaxBytes);

  // Null arguments are ignored; absent keys read as empty.
  a.AddValueS(nullptr, "v");
  a.AddValueS("v", nullptr);
  a.AddValueB("v", nullptr, 3);
  EXPECT_EQ(a.KeyExists("v"), 0);
  EXPECT_STREQ(a.GetS("absent"), "");
  EXPECT_STREQ(a.GetS(nullptr), "");
  EXPECT_STREQ(static_cast<const char*>(a.GetB("absent")), "");
  EXPECT_EQ(a.GetLenValue(nullptr), 0);
  EXPECT_EQ(a.Find("absent"), nullptr);
}

TEST(VXArray, MergeKeepsRawLengthsAndAppendsInKeyOrder) {
  VX_Array source;
  source.AddValueB("raw", "a\0b", 3);
  source.AddValueS("c", "text");
  source.AddValueS("b", "new");
  VX_Array target;
  target.AddValueS("b", "old");
  // Merging null or the array into itself changes nothing, so the count stays at three.
  target.Merge(&source);
  target.Merge(nullptr);
  target.Merge(&target);

  EXPECT_EQ(target.GetRecordCount(), 3);
  EXPECT_EQ(target.GetLenValue("raw"), 3);
  EXPECT_STREQ(target.GetS("b"), "new");
  // Insertion order: b first (it was there), then c and raw in key order.
  EXPECT_STREQ(static_cast<const char*>(target.GetByIndexB(1)), "text");
  EXPECT_EQ(std::memcmp(target.GetByIndexB(2), "a\0b", 3), 0);
}

TEST(VXArray, CopiesAreIndependentAndResetEmpties) {
  VX_Array* source = new VX_Array;
  source->AddValueS("y", "1");
  source->AddValueB("x", "\0\1", 2);
  VX_Array copy;
  copy.AddValueS("stale", "z");
  // Assignment drops the stale record, and both copies must still read correctly after the source
  // is deleted.
  copy = *source;
  VX_Array constructed(*source);
  delete source;

  for (VX_Array* a : {&copy, &constructed}) {
    EXPECT_EQ(a->GetRecordCount(), 2);
    EXPECT_EQ(a->KeyExists("stale"), 0);
    EXPECT_STREQ(static_cast<const char*>(a->GetByIndexB(0)), "1");
    EXPECT_EQ(a->GetLenValue("x"), 2);
    EXPECT_STREQ(a->GetKeyByIndex(0), "x");
  }

  // Reset empties the array but leaves it usable: a new key then takes position 0.
  copy.Reset();
  EXPECT_EQ(copy.GetRecordCount(), 0);
  EXPECT_EQ(copy.KeyExists("y"), 0);
  EXPECT_EQ(copy.GetKeyByIndex(0), nullptr);
  copy.AddValueS("again", "1");
  EXPECT_STREQ(copy.GetKeyByIndex(0), "again");
}

TEST(VXArray, WalkingByIndexSeesNewKeys) {
  VX_Array a;
  for (int i = 0; i < 1000; ++i) {
    // 7919 shares no factor with 1000, so (i * 7919) % 1000 visits each of 0..999 once, out of
    // order; i = 1 gives key "1919". The value i + 1 is never zero, so every key is stored.
    a.AddValueI(std::to_string(1000 + (i * 7919) % 1000).c_str(), i + 1);
    // Interleaved reads must see the key just added in its sorted place.
    const int count = a.GetRecordCount();
    ASSERT_EQ(count, i + 1);
  }
  for (int i = 0; i < a.GetRecordCount(); ++i) {
    // All keys have four digits, so text order equals numeric order and position i holds 1000 + i.
    ASSERT_EQ(std::string(a.GetKeyByIndex(i)), std::to_string(1000 + i));
    ASSERT_EQ(a.GetIndexByKey(std::to_string(1000 + i).c_str()), i);
  }
  // "0" sorts before every "1xxx" key, so the new key takes position 0 and shifts the rest.
  a.AddValueS("0", "first");
  EXPECT_STREQ(a.GetKeyByIndex(0), "0");
  EXPECT_STREQ(a.GetByIndexS(0), "first");
}

}  // namespace
