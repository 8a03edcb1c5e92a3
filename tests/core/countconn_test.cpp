/*
 * Tests the connection id kept in countconn.dat under the application path set by SetUp. Files are
 * built from raw bytes and read back in the test machine's little-endian order. Negative ids and
 * the largest int are stored and read as 1; a short file gives its low bytes, and extra bytes are
 * ignored. Writes leave exactly one file, and a failed write keeps the previous value.
 */
#include "core/countconn.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utility.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"

namespace {

// Each value is cut to one char, so 0xFF becomes the byte 0xFF.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

class CountConn : public ::testing::Test {
protected:
  void SetUp() override { SetAppPath(dir.Root().c_str()); }
  ScratchDir dir;
};

TEST_F(CountConn, ReadsTheStoredIdInMachineOrder) {
  EXPECT_EQ(GetAntispamIdConnFromDisk(), 0);  // no file
  struct Case {
    std::string content;
    int expected;
  };
  const Case cases[] = {
      {Bytes({0xFA, 0x00, 0x00, 0x00}), 250},
      {Bytes({0xFF, 0xFF, 0xFF, 0x7F}), 1},  // the largest id starts again
      {Bytes({0xFB, 0xFF, 0xFF, 0xFF}), 1},  // -5
      {Bytes({0x00, 0x00, 0x00, 0x00}), 0},
      {Bytes({0x34, 0x12}), 0x1234},               // short: the low bytes
      {Bytes({0x01, 0x00, 0x00, 0x00, 0x09}), 1},  // only 4 bytes count
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    dir.Put("countconn.dat", c.content);
    EXPECT_EQ(GetAntispamIdConnFromDisk(), c.expected);
  }
}

TEST_F(CountConn, WritesFourBytesAndNormalisesOutOfRangeIds) {
  struct Case {
    int id;
    int stored;
  };
  // 2147483646 is kept; 2147483647 and -3 are stored as 1.
  const Case cases[] = {{250, 250}, {2147483646, 2147483646}, {2147483647, 1}, {-3, 1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(WriteAntispamIdConnToDisk(c.id));
    EXPECT_EQ(dir.Get("countconn.dat").size(), 4u);
    EXPECT_EQ(GetAntispamIdConnFromDisk(), c.stored);
  }
  EXPECT_EQ(dir.Count(), 1);  // no temporary file left behind
}

TEST_F(CountConn, AFailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(WriteAntispamIdConnToDisk(77));
  {
    // A limit of 2 bytes makes the 4-byte write fail, so 77 must still be read and no temporary
    // file is left.
    FileSizeLimit full_disk(2);
    EXPECT_FALSE(WriteAntispamIdConnToDisk(78));
  }
  EXPECT_EQ(GetAntispamIdConnFromDisk(), 77);
  EXPECT_EQ(dir.Count(), 1);
}

}  // namespace
