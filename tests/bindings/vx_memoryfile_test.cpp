#include "bindings/vx_memoryfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The bytes a read left in the buffer object, by its raw length.
std::string Raw(const String& buffer) {
  return std::string(buffer.GetData(), static_cast<size_t>(buffer.GetRealBufferSize()));
}

TEST(ScriptMemoryFileTest, GrowsInWholeStepsOfTheConstructorsSize) {
  const struct {
    int step;
    int write;
    int capacity;
  } cases[] = {
      {1024, 1500, 2048},
      {0, 1, 1024},  // 0 gives the default step
      {100, 250, 300},
      {-1, 1, static_cast<int>(VX_MemoryFile::kMaxScriptGrowBytes)},  // negative is a huge step, capped
  };
  for (const auto& c : cases) {
    VX_MemoryFile file(c.step);
    const std::string data(static_cast<size_t>(c.write), 'd');
    file.Writet(data.c_str(), c.write);
    EXPECT_EQ(file.GetLength(), c.write) << c.step;
    // Bytes the last step added read as zero, so the text ends at the content.
    EXPECT_EQ(std::strlen(file.ToString()), static_cast<size_t>(c.write)) << c.step;
    EXPECT_EQ(static_cast<const char*>(file.GetPointer())[c.capacity - 1], '\0') << c.step;
  }
}

TEST(ScriptMemoryFileTest, CountsAreBoundedByTheirSource) {
  VX_MemoryFile file;
  EXPECT_EQ(file.GetPointer(), nullptr);
  file.Writet("hello", 5);
  EXPECT_EQ(file.GetLength(), 5);
  EXPECT_NE(file.GetPointer(), nullptr);
  file.Writet("abc", 1000);  // never past the text's end
  file.Writet("xyz", -1);
  file.Writet("xyz", 0);
  file.Writet(nullptr, 3);
  file.Writec("raw", -2147483647 - 1);
  file.Writec(nullptr, 4);
  EXPECT_EQ(file.GetLength(), 8);
  EXPECT_STREQ(file.ToString(), "helloabc");
  file.Writec("\0zz", 3);
  EXPECT_EQ(file.GetLength(), 11);
  EXPECT_STREQ(file.ToString(), "helloabc");  // text ends at the first zero byte
}

// Reads and writes share one position that scripts cannot move, so after
// writes a read finds the end: it clears the buffer object and gives 0.
TEST(ScriptMemoryFileTest, ReadNeedsRoomAndStartsAtThePosition) {
  VX_MemoryFile file;
  String buffer;
  EXPECT_EQ(file.Readt(nullptr), -1);
  EXPECT_EQ(file.Readt(&buffer), -1);  // never given room
  String tiny;
  tiny.Allocate(1);
  EXPECT_EQ(file.Readt(&tiny), -1);  // room for the closing zero only

  file.Writet("0123456789abcdefghij", 20);
  buffer = "stale text";
  buffer.Allocate(10);
  EXPECT_EQ(file.Readt(&buffer), 0);
  EXPECT_STREQ(buffer.GetData(), "");
  EXPECT_EQ(Raw(buffer), "");
}

TEST(ScriptMemoryFileTest, CloseEmptiesButKeepsTheStep) {
  VX_MemoryFile file(100);
  file.Writet("abc", 3);
  file.Close();
  EXPECT_EQ(file.GetLength(), 0);
  EXPECT_EQ(file.GetPointer(), nullptr);
  EXPECT_STREQ(file.ToString(), "");
  file.Writet("after", 5);
  EXPECT_EQ(file.GetLength(), 5);
  EXPECT_STREQ(file.ToString(), "after");
  EXPECT_EQ(static_cast<const char*>(file.GetPointer())[99], '\0');  // one step of 100 again
}

TEST(ScriptMemoryFileTest, FlushChangesNothing) {
  VX_MemoryFile file;
  file.Writet("keep", 4);
  file.Flush();
  EXPECT_EQ(file.GetLength(), 4);
  EXPECT_STREQ(file.ToString(), "keep");
}

// A script may write a memory file's own bytes (through GetPointer) back into
// it; growing the buffer must not free the source before it is copied.
TEST(ScriptMemoryFileTest, WritingItsOwnBytesWhileGrowing) {
  const struct {
    int step;
    bool raw;
  } cases[] = {{1, true}, {1, false}, {4, true}, {1024, true}};
  for (const auto& c : cases) {
    VX_MemoryFile file(c.step);
    file.Writet("abc", 3);
    for (int round = 0; round < 3; ++round) {
      const int length = file.GetLength();
      if (c.raw)
        file.Writec(file.GetPointer(), length);
      else
        file.Writet(static_cast<const char*>(file.GetPointer()), length);
    }
    EXPECT_STREQ(file.ToString(), "abcabcabcabcabcabcabcabc") << c.step;
  }
  // Never more than the content after the source.
  VX_MemoryFile file(1);
  file.Writet("abc", 3);
  file.Writec(static_cast<const char*>(file.GetPointer()) + 1, 1000);
  EXPECT_EQ(file.GetLength(), 5);
  EXPECT_STREQ(file.ToString(), "abcbc");
}

}  // namespace
