#include "base/memoryfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Content(const CMemoryFile& f) {
  return std::string(reinterpret_cast<const char*>(f.GetBuffer()), f.GetLength());
}

TEST(MemoryFile, GrowsInWholeSteps) {
  CMemoryFile f(0);  // 0 selects the default step of 1024
  EXPECT_EQ(f.GetBuffer(), nullptr);
  EXPECT_TRUE(f.Write("x", 1));
  ASSERT_NE(f.GetBuffer(), nullptr);

  // A 1025-byte write from the start needs two steps; the grown area is zero.
  CMemoryFile g(0);
  std::string big(1025, 'a');
  EXPECT_TRUE(g.Write(big.data(), 1025));
  EXPECT_EQ(g.GetLength(), 1025);
  g.SetLength(2048);  // within the buffer of 2048: no growth, zero bytes
  EXPECT_EQ(g.GetBuffer()[2047], 0);

  CMemoryFile small(3);
  EXPECT_TRUE(small.Write("abcdefg", 7));
  EXPECT_EQ(Content(small), "abcdefg");
}

TEST(MemoryFile, ReadWriteAndPosition) {
  CMemoryFile f;
  f.Write("hello world", 11);
  EXPECT_EQ(f.GetPosition(), 11);
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, 5), 0);  // at the end

  f.SetLength(5);  // below the position: the position follows
  EXPECT_EQ(f.GetPosition(), 5);
  EXPECT_EQ(Content(f), "hello");
  f.Write("!", 1);
  EXPECT_EQ(Content(f), "hello!");

  // Growing again shows zero bytes, not the cut " world".
  f.SetLength(8);
  EXPECT_EQ(Content(f), std::string("hello!\0\0", 8));
}

TEST(MemoryFile, BadCountsDoNothing) {
  CMemoryFile f;
  char buf[4];
  EXPECT_FALSE(f.Write(nullptr, 3));
  EXPECT_FALSE(f.Write("abc", 0));
  EXPECT_FALSE(f.Write("abc", -1));
  EXPECT_EQ(f.Read(buf, -1), 0);
  EXPECT_EQ(f.Read(nullptr, 1), 0);
  f.SetLength(-1);  // would be about 4 GB taken as unsigned
  EXPECT_EQ(f.GetLength(), 0);
  EXPECT_EQ(f.GetBuffer(), nullptr);
  // A write whose end would pass the size limit is refused.
  f.Write("a", 1);
  EXPECT_FALSE(f.Write("abc", 0x7fffffff));
  EXPECT_EQ(f.GetLength(), 1);
}

TEST(MemoryFile, CloseEmptiesButCanBeWrittenAgain) {
  CMemoryFile f(16);
  f.Write("abc", 3);
  f.Close();
  EXPECT_EQ(f.GetLength(), 0);
  EXPECT_EQ(f.GetPosition(), 0);
  EXPECT_EQ(f.GetBuffer(), nullptr);
  EXPECT_TRUE(f.Write("xyz", 3));
  EXPECT_EQ(Content(f), "xyz");
}

}  // namespace
