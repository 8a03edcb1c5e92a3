/*
 * Tests VX_FileSystem and VX_Flag directly against a scratch directory, without the script engine.
 * The file-system tests cover existence and size checks, removal, copying with overwrite and
 * failure rules, directory listing into a VX_Array, and Exec through the shell. The VX_Flag tests
 * check that the flag starts empty, stores each value type, and gives whole texts to readers on
 * other threads while one thread writes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "base/vx_array.h"
#include "bindings/vx_filesystem.h"
#include "bindings/vx_flag.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"

namespace {

// Lists an array's keys in record order, so a listing compares as one vector.
std::vector<std::string> Names(VX_Array& arr) {
  std::vector<std::string> names;
  for (int i = 0; i < arr.GetRecordCount(); ++i) names.push_back(arr.GetKeyByIndex(i));
  return names;
}

TEST(FileSystemTest, ExistenceSizeAndRemoval) {
  ScratchDir dir;
  dir.Put("file", "12345");
  dir.Put("empty", "");
  mkdir(dir.Path("sub").c_str(), 0755);
  VX_FileSystem fs;
  const struct {
    std::string path;
    int exists;
    int size;
  } cases[] = {
      {dir.Path("file"), 1, 5},
      {dir.Path("empty"), 1, 0},
      {dir.Path("sub"), 1, -1},  // a directory's size is whatever the system says
      {dir.Path("missing"), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs.FileExists(c.path.c_str()), c.exists) << c.path;
    // DirExists answers 1 for the plain files too, so it cannot tell a file from a folder.
    EXPECT_EQ(fs.DirExists(c.path.c_str()), c.exists) << c.path;  // plain files count too
    // A size of -1 in the table skips the size check.
    if (c.size >= 0) {
      EXPECT_EQ(fs.FileSize(c.path.c_str()), c.size) << c.path;
    }
  }
  // Every query on a null path answers 0.
  EXPECT_EQ(fs.FileExists(nullptr), 0);
  EXPECT_EQ(fs.DirExists(nullptr), 0);
  EXPECT_EQ(fs.FileSize(nullptr), 0);

  EXPECT_EQ(fs.UnLink(dir.Path("file").c_str()), 1);
  EXPECT_FALSE(dir.Exists("file"));
  // The second removal fails with 0 because the file is already gone.
  EXPECT_EQ(fs.UnLink(dir.Path("file").c_str()), 0);
  EXPECT_EQ(fs.UnLink(nullptr), 0);
}

TEST(FileSystemTest, CopyRespectsOverwriteAndNeverTruncatesItsSource) {
  ScratchDir dir;
  std::string big;
  // (i * 7) cast to char runs through every byte value, zero included. The 10000 bytes force the
  // copy through several chunks.
  for (int i = 0; i < 10000; ++i) big += static_cast<char>(i * 7);  // several chunks, zero bytes too
  dir.Put("src", big);
  dir.Put("old", "old content");
  dir.Put("empty", "");
  VX_FileSystem fs;
  auto copy = [&](const std::string& from, const std::string& to, int overwrite) {
    return fs.VXCopyFile(dir.Path(from).c_str(), dir.Path(to).c_str(), overwrite);
  };

  EXPECT_EQ(copy("src", "new", 1), 1);
  EXPECT_EQ(dir.Get("new"), big);
  // With overwrite 0 an existing target is refused with 0 and left untouched.
  EXPECT_EQ(copy("src", "old", 0), 0);
  EXPECT_EQ(dir.Get("old"), "old content");
  EXPECT_EQ(copy("src", "old", 1), 1);
  EXPECT_EQ(dir.Get("old"), big);
  // An empty source still produces an empty target file and reports success.
  EXPECT_EQ(copy("empty", "empty-copy", 1), 1);
  EXPECT_TRUE(dir.Exists("empty-copy"));
  EXPECT_EQ(dir.Get("empty-copy"), "");
  EXPECT_EQ(copy("missing", "never", 1), 0);
  EXPECT_FALSE(dir.Exists("never"));
  // A source that opens but cannot be read (a folder) is a failed copy.
  ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0755), 0);
  EXPECT_EQ(copy("folder", "never", 1), 0);
  EXPECT_FALSE(dir.Exists("never"));

  // Onto itself, directly or through a link: refused, the file intact.
  EXPECT_EQ(copy("src", "src", 1), 0);
  ASSERT_EQ(symlink(dir.Path("src").c_str(), dir.Path("link").c_str()), 0);
  EXPECT_EQ(copy("link", "src", 1), 0);
  EXPECT_EQ(copy("src", "link", 1), 0);
  EXPECT_EQ(dir.Get("src"), big);

  EXPECT_EQ(fs.VXCopyFile(nullptr, dir.Path("x").c_str(), 1), 0);
  EXPECT_EQ(fs.VXCopyFile(dir.Path("src").c_str(), nullptr, 1), 0);
  // A target in a missing directory fails rather than creating the directory.
  EXPECT_EQ(copy("src", "no-such-dir/x", 1), 0);
}

TEST(FileSystemTest, FailedWriteReportsFailureAndKeepsTheOldCopy) {
  ScratchDir dir;
  dir.Put("src", std::string(100000, 'a'));
  dir.Put("dst", "previous");
  VX_FileSystem fs;
  {
    // The limit applies only inside this block, so the checks after it run without it.
    FileSizeLimit limit(50000);  // writes past this size fail
    EXPECT_EQ(fs.VXCopyFile(dir.Path("src").c_str(), dir.Path("dst").c_str(), 1), 0);
  }
  EXPECT_EQ(dir.Get("dst"), "previous");
  // Only src and dst remain, so the failed copy left no temporary or partial file.
  EXPECT_EQ(dir.Count(), 2);  // no partial copy left behind
}

TEST(FileSystemTest, ReadDirListsEveryEntryInByteOrder) {
  ScratchDir dir;
  mkdir(dir.Path("d").c_str(), 0755);
  VX_FileSystem fs;
  VX_Array arr;
  // This stale entry must be cleared by the ReadDir below.
  arr.AddValueS("stale", "entry");
  EXPECT_EQ(fs.ReadDir(dir.Path("d").c_str(), &arr), 1);
  // An empty directory still lists "." and "..".
  EXPECT_EQ(Names(arr), (std::vector<std::string>{".", ".."}));

  for (const char* name : {"b.eml", "B.eml", "a.eml", "_x"}) dir.Put(std::string("d/") + name, "");
  EXPECT_EQ(fs.ReadDir(dir.Path("d").c_str(), &arr), 1);
  // Plain byte order puts '.' (0x2E) before 'B' (0x42), 'B' before '_' (0x5F), and '_' before 'a'
  // (0x61), so upper case sorts before lower case.
  EXPECT_EQ(Names(arr), (std::vector<std::string>{".", "..", "B.eml", "_x", "a.eml", "b.eml"}));
  // Each key's value is the entry name itself.
  EXPECT_STREQ(arr.GetS("a.eml"), "a.eml");

  EXPECT_EQ(fs.ReadDir(dir.Path("missing").c_str(), &arr), 0);
  // A failed listing still leaves the array emptied.
  EXPECT_EQ(arr.GetRecordCount(), 0);
  EXPECT_EQ(fs.ReadDir(nullptr, &arr), 0);
  EXPECT_EQ(fs.ReadDir(dir.Path("d").c_str(), nullptr), 0);
}

TEST(FileSystemTest, ExecRunsTheShellWithoutTheCallersDescriptors) {
  ScratchDir dir;
  VX_FileSystem fs;
  const std::string out = dir.Path("out");
  EXPECT_EQ(fs.Exec(("echo hi > '" + out + "'").c_str()), 0);
  EXPECT_EQ(dir.Get("out"), "hi\n");
  // Exec returns the raw wait status, so the exit code 3 must be taken out with WEXITSTATUS.
  const int status = fs.Exec("exit 3");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);  // the raw wait status, not the code
  EXPECT_EQ(fs.Exec(nullptr), 0);

  // A descriptor the daemon opened (close-on-exec) is not open in the child.
  const int fd = open(out.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
  // The probe exits nonzero when the descriptor number is not open in the child, which is the
  // result expected.
  EXPECT_NE(fs.Exec(probe.c_str()), 0);
  close(fd);
}

TEST(FileSystemTest, AppPathIsTheApplicationDirectory) {
  VX_FileSystem fs;
  // SetAppPath sets a global value that AppPath then returns.
  SetAppPath("/opt/brevant-test");
  EXPECT_STREQ(fs.AppPath(), "/opt/brevant-test");
}

TEST(FlagTest, StartsEmptyAndStoresEachValue) {
  VX_Flag flag;
  EXPECT_EQ(flag.GetFloat(), 0.0f);
  EXPECT_EQ(flag.GetInt(), 0);
  EXPECT_EQ(flag.GetBool(), 0);
  EXPECT_STREQ(flag.GetString(), "");

  flag.SetFloat(2.5f);
  flag.SetInt(-7);
  flag.SetString("state");
  EXPECT_EQ(flag.GetFloat(), 2.5f);
  EXPECT_EQ(flag.GetInt(), -7);
  EXPECT_STREQ(flag.GetString(), "state");
  flag.SetString(nullptr);
  EXPECT_STREQ(flag.GetString(), "");

  // Any nonzero value reads back as 1, so -1 and 42 both give 1, and zero gives 0.
  for (const auto& [set, got] : {std::pair{-1, 1}, {0, 0}, {42, 1}, {0, 0}}) {
    flag.SetBool(set);
    EXPECT_EQ(flag.GetBool(), got) << set;
  }
}

// Readers on several threads against one writer: every text read is one of
// the texts written, whole (the sanitizer build catches a freed read).
TEST(FlagTest, ConcurrentReadersSeeWholeTexts) {
  VX_Flag flag;
  // Three lengths (3, 300 and 5000) that differ a lot, so each set replaces the stored text with
  // one of a different size.
  const std::string texts[] = {std::string(3, 'a'), std::string(300, 'b'), std::string(5000, 'c')};
  flag.SetString(texts[0].c_str());
  std::atomic<bool> run{true};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (run) {
        const std::string seen = flag.GetString();
        // Counts any read that matches none of the three texts written.
        if (seen != texts[0] && seen != texts[1] && seen != texts[2]) ++torn;
      }
    });
  }
  // 3000 sets cycling through the three texts while the readers keep reading.
  for (int i = 0; i < 3000; ++i) flag.SetString(texts[i % 3].c_str());
  run = false;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
