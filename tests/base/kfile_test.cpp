#include "base/kfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "tests/base/scratch_dir.h"

namespace {

constexpr unsigned kRead = CKFile::typeBinary;
constexpr unsigned kCreateRW = CKFile::typeBinary | CKFile::modeCreate | CKFile::modeReadWrite;

TEST(KFile, AccessModesFollowTheFlags) {
  ScratchDir dir;
  dir.Put("old", "abc");
  CKFile f;

  // modeWrite without modeCreate appends to an existing file ...
  ASSERT_TRUE(f.Open(dir.Path("old").c_str(), CKFile::modeWrite));
  EXPECT_TRUE(f.Write("def", 3));
  f.Writet("gh", 100);  // a count past the text stops at its end
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(dir.Get("old"), "abcdefgh");
  // ... and creates a missing one.
  ASSERT_TRUE(f.Open(dir.Path("new").c_str(), CKFile::modeWrite));
  f.Close();
  EXPECT_TRUE(dir.Exists("new"));

  // modeReadWrite without modeCreate needs the file; with it the file is emptied.
  EXPECT_FALSE(f.Open(dir.Path("missing").c_str(), CKFile::modeReadWrite));
  EXPECT_FALSE(dir.Exists("missing"));
  ASSERT_TRUE(f.Open(dir.Path("old").c_str(), kCreateRW));
  EXPECT_EQ(f.GetLength(), 0u);
  f.Close();

  // Access value 3 is refused; reading a missing file fails.
  EXPECT_FALSE(f.Open(dir.Path("old").c_str(), 3));
  EXPECT_FALSE(f.Open(dir.Path("missing").c_str(), kRead));
  EXPECT_FALSE(f.IsValid());
}

TEST(KFile, RefusedOpensAndNameLimits) {
  ScratchDir dir;
  dir.Put("a", "0123456789");
  CKFile f(dir.Path("a").c_str(), kRead);
  ASSERT_TRUE(f.IsValid());

  // typeText is refused before anything changes: the open file stays usable.
  EXPECT_FALSE(f.Open(dir.Path("a").c_str(), CKFile::typeText));
  EXPECT_FALSE(f.Open(nullptr, kRead));
  char buf[4] = {};
  EXPECT_EQ(f.Read(buf, 3), 3u);
  EXPECT_STREQ(buf, "012");

  // A 261-character name fails and closes what was open; 260 is accepted.
  const std::string prefix = dir.Root() + "/";
  const std::string name260 = prefix + std::string(260 - prefix.size(), 'n');
  const std::string name261 = name260 + "n";
  EXPECT_FALSE(f.Open(name261.c_str(), kCreateRW));
  EXPECT_FALSE(f.IsValid());
  EXPECT_EQ(f.Read(buf, 1), 0u);
  EXPECT_STREQ(f.GetFileName(), "");
  EXPECT_TRUE(f.Open(name260.c_str(), kCreateRW));
  // The daemon's own files take any name the system does.
  const std::string name300 = prefix + std::string(200, 'd') + "/" + std::string(300 - prefix.size() - 201, 'n');
  mkdir((prefix + std::string(200, 'd')).c_str(), 0700);
  EXPECT_FALSE(f.Open(name300.c_str(), kCreateRW));
  EXPECT_TRUE(f.OpenAnyLength(name300.c_str(), kCreateRW));
  EXPECT_STREQ(f.GetFileName(), name300.c_str());
}

TEST(KFile, SeekLengthAndPosition) {
  ScratchDir dir;
  dir.Put("a", "0123456789");
  CKFile f(dir.Path("a").c_str(), kRead);

  EXPECT_EQ(f.Seek(4, 0), 4u);
  EXPECT_EQ(f.GetLength(), 10u);
  EXPECT_EQ(f.GetPosition(), 4u);  // GetLength leaves the position alone
  EXPECT_EQ(f.Seek(0, 3), 0u);     // bad origin: no move
  EXPECT_EQ(f.GetPosition(), 4u);
  EXPECT_EQ(f.Seek(-2, 2), 8u);
  EXPECT_EQ(f.Seekf(1, 1), 9);
  EXPECT_EQ(f.Seek(0, 0), 0u);
  f.SetLength(3);  // moves to the end, length unchanged
  EXPECT_EQ(f.GetPosition(), 10u);
  EXPECT_EQ(f.GetLength(), 10u);

  CKFile closed;
  EXPECT_EQ(closed.Seek(1, 0), 0u);
  EXPECT_EQ(closed.GetLength(), 0u);
  EXPECT_FALSE(closed.Write("x", 1));
  EXPECT_FALSE(closed.Flush());
  EXPECT_FALSE(closed.Close());
}

TEST(KFile, ReadSFillsAPreparedString) {
  ScratchDir dir;
  dir.Put("a", std::string("abc\0defghijkl", 13));
  CKFile f(dir.Path("a").c_str(), kRead);

  String none;
  EXPECT_EQ(f.ReadS(nullptr), -1);
  EXPECT_EQ(f.ReadS(&none), -1);  // no storage yet

  String buf;
  buf.Allocate(10);
  EXPECT_EQ(f.ReadS(&buf), 9);
  EXPECT_EQ(buf.size(), 0);
  EXPECT_EQ(buf.GetRealBufferSize(), 9);
  EXPECT_EQ(std::string(buf.GetData(), 9), std::string("abc\0defgh", 9));
  EXPECT_EQ(f.ReadS(&buf), 4);
  EXPECT_EQ(f.ReadS(&buf), 0);
}

TEST(KFile, AbortForgetsTheNameCloseKeepsIt) {
  ScratchDir dir;
  CKFile f(dir.Path("a").c_str(), kCreateRW);
  EXPECT_TRUE(f.Close());
  EXPECT_STREQ(f.GetFileName(), dir.Path("a").c_str());
  ASSERT_TRUE(f.Open(dir.Path("a").c_str(), kRead));
  f.Abort();
  EXPECT_FALSE(f.IsValid());
  EXPECT_STREQ(f.GetFileName(), "");
}

TEST(KFile, WriteReportsAFullDevice) {
  CKFile f("/dev/full", CKFile::modeWrite | CKFile::modeCreate);
  ASSERT_TRUE(f.IsValid());
  // Large enough to pass the stream buffer, so the failure shows at once.
  const std::string block(1 << 16, 'x');
  EXPECT_FALSE(f.Write(block.data(), static_cast<unsigned>(block.size())));

  // A small write only fills the stream buffer; the error shows at Flush
  // and at Close.
  EXPECT_TRUE(f.Write("x", 1));
  EXPECT_FALSE(f.Flush());
  EXPECT_TRUE(f.Write("y", 1));
  EXPECT_FALSE(f.Close());
}

// Calls f on a thread of its own and gives its result; a call that has not
// come back within a minute ends the test program, so a hang shows as a
// failure rather than stopping the suite.
template <class F>
auto Promptly(F f) {
  auto result = std::async(std::launch::async, f);
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return";
    std::_Exit(1);
  }
  return result.get();
}

TEST(KFile, StreamsThatCanBeReadAreRegularFilesAndNoOpenWaits) {
  ScratchDir dir;
  const std::string fifo = dir.Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    unsigned flags;
    bool opens;
  } cases[] = {
      // Read access to something that may never end is refused ...
      {"/dev/zero", kRead, false},
      {"/dev/zero", CKFile::modeReadWrite, false},
      {"/dev/zero", CKFile::modeWrite, false},  // appending opens for reading too
      {fifo, kRead, false},
      {fifo, CKFile::modeReadWrite, false},
      {dir.Root(), kRead, false},
      // ... a pipe nobody reads fails instead of waiting for a reader ...
      {fifo, CKFile::modeWrite | CKFile::modeCreate, false},
      // ... and a device may still be written.
      {"/dev/null", CKFile::modeWrite | CKFile::modeCreate, true},
  };
  for (const auto& c : cases) {
    const bool opened = Promptly([&] {
      CKFile f;
      return f.Open(c.path.c_str(), c.flags) && f.IsValid();
    });
    EXPECT_EQ(opened, c.opens) << c.path << " flags " << c.flags;
  }
}

}  // namespace
