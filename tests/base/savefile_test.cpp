#include "base/savefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"

namespace {

// Set by a test to make fsync of a folder fail, as a failing disk would.
std::atomic<bool> g_folderSyncFails{false};

}  // namespace

// Stands in for the C library's fsync in this program.
extern "C" int fsync(int fd) {
  struct stat st;
  if (g_folderSyncFails && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

TEST(SaveFile, ReplacesTheTargetAndKeepsItsMode) {
  ScratchDir dir;
  dir.Put("cfg", "old");
  chmod(dir.Path("cfg").c_str(), 0600);

  CSaveFile out(dir.Path("cfg").c_str());
  ASSERT_TRUE(out.IsOpen());
  EXPECT_TRUE(out.WriteText("new "));
  EXPECT_TRUE(out.Write("content", 7));
  EXPECT_EQ(dir.Get("cfg"), "old");  // nothing visible before Commit
  EXPECT_TRUE(out.Commit());

  EXPECT_EQ(dir.Get("cfg"), "new content");
  struct stat st;
  ASSERT_EQ(stat(dir.Path("cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.Count(), 1);  // no temporary file left behind
}

TEST(SaveFile, ALinkedTargetIsSavedThroughTheLink) {
  ScratchDir dir;
  dir.Put("real.conf", "old");
  ASSERT_EQ(symlink(dir.Path("real.conf").c_str(), dir.Path("link.conf").c_str()), 0);
  CSaveFile out(dir.Path("link.conf").c_str());
  out.WriteText("new");
  ASSERT_TRUE(out.Commit());
  struct stat st;
  ASSERT_EQ(lstat(dir.Path("link.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.Get("real.conf"), "new");
}

TEST(SaveFile, AFailedWriteKeepsTheOldFile) {
  ScratchDir dir;
  const std::string old = "setting=1\r\n";
  dir.Put("cfg", old);
  {
    FileSizeLimit limit(64);
    CSaveFile out(dir.Path("cfg").c_str());
    ASSERT_TRUE(out.IsOpen());
    // Small writes fill the stream buffer; the failure may only show when
    // it is flushed, and Commit must notice it then.
    const std::string line(100, 'x');
    for (int i = 0; i < 10; ++i) out.Write(line.data(), line.size());
    EXPECT_FALSE(out.Commit());
  }
  EXPECT_EQ(dir.Get("cfg"), old);
  EXPECT_EQ(dir.Count(), 1);
}

TEST(SaveFile, AFolderThatCannotBeSyncedIsAFailure) {
  ScratchDir dir;
  dir.Put("cfg", "old");
  CSaveFile out(dir.Path("cfg").c_str());
  out.WriteText("new");
  g_folderSyncFails = true;
  const bool committed = out.Commit();
  g_folderSyncFails = false;
  // The rename may not survive a crash, so the save is not reported done.
  EXPECT_FALSE(committed);
  EXPECT_EQ(dir.Count(), 1);
}

TEST(SaveFile, AbandonedSaveLeavesNothingBehind) {
  ScratchDir dir;
  dir.Put("cfg", "old");
  {
    CSaveFile out(dir.Path("cfg").c_str());
    out.WriteText("half");
  }
  EXPECT_EQ(dir.Get("cfg"), "old");
  EXPECT_EQ(dir.Count(), 1);
}

// A target whose own name is as long as a file name may be (255 bytes) or
// nearly so is saved: the temporary name beside it must not pass the limit.
TEST(SaveFile, TargetsWithTheLongestNamesAreSaved) {
  for (const size_t length : {240u, 251u, 255u}) {
    ScratchDir dir;
    const std::string target = dir.Path(std::string(length, 'a'));
    CSaveFile out(target.c_str());
    ASSERT_TRUE(out.IsOpen()) << length;
    EXPECT_TRUE(out.WriteText("new")) << length;
    EXPECT_TRUE(out.Commit()) << length;
    EXPECT_EQ(dir.Get(std::string(length, 'a')), "new") << length;
    EXPECT_EQ(dir.Count(), 1) << length;
  }
}
TEST(SaveFile, UnwritableTargetsFail) {
  ScratchDir dir;
  for (const std::string& target : {dir.Path("no/such/dir/cfg"), std::string("/proc/brevant-cfg"), std::string()}) {
    CSaveFile out(target.c_str());
    EXPECT_FALSE(out.IsOpen()) << target;
    EXPECT_FALSE(out.WriteText("x")) << target;
    EXPECT_FALSE(out.Commit()) << target;
  }
  CSaveFile none(nullptr);
  EXPECT_FALSE(none.Commit());
}

// A save never swaps a pipe (or a device such as /dev/zero, reached by a
// link a script made) for a plain file.
TEST(SaveFile, OnlyRegularFilesAreReplaced) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.Path("pipe").c_str(), dir.Path("link").c_str()), 0);
  for (const char* name : {"pipe", "link"}) {
    CSaveFile out(dir.Path(name).c_str());
    EXPECT_FALSE(out.IsOpen()) << name;
    EXPECT_FALSE(out.Commit()) << name;
  }
  struct stat st;
  ASSERT_EQ(stat(dir.Path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.Count(), 2);  // no temporary file left behind
}

}  // namespace
