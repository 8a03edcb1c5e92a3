#include "servers/web/web_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/base/scratch_dir.h"

namespace {

// root/ holds the pages; a secret and a page sit beside it.
class WebFiles : public ::testing::Test {
protected:
  void SetUp() override {
    mkdir(dir.Path("root").c_str(), 0700);
    mkdir(dir.Path("root/a").c_str(), 0700);
    dir.Put("secret.txt", "SECRET");
    dir.Put("root/b.html", "B");
    dir.Put("root/a/c.gif", "C");
    dir.Put("root/a/b.html", "AB");
    // link.txt leaves the root for a file, up leaves it for a directory, inner.html stays inside;
    // only the last may be read.
    ASSERT_EQ(symlink(dir.Path("secret.txt").c_str(), dir.Path("root/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(dir.Root().c_str(), dir.Path("root/up").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("root/b.html").c_str(), dir.Path("root/inner.html").c_str()), 0);
    // The trailing slash matters: WebPagePath joins the root and page without adding one.
    root = dir.Path("root/");
  }

  std::string Read(const char* page) {
    String out;
    return ReadWebFile(root.c_str(), page, 100, out) == WebFileRead::kRead ? std::string(out.GetData()) : "<none>";
  }

  ScratchDir dir;
  std::string root;
};

TEST_F(WebFiles, RewritesKeepTheirTextForm) {
  // ".." is deleted, not resolved, so "/a/../b.html" keeps the empty segment as "a//b.html".
  EXPECT_EQ(std::string(WebPagePath("/r/", "/a/../b.html").GetData()), "/r/a//b.html");
  EXPECT_EQ(std::string(WebPagePath("/r/", "/~x/y.gif").GetData()), "/r//x/y.gif");
  // The encoded slash and the characters <, & and > are dropped, leaving "ab.gif".
  EXPECT_EQ(std::string(WebPagePath("/r/", "/a%2Fb<&>.gif").GetData()), "/r/ab.gif");
  // An empty page maps to the root itself, which the read test then refuses as not a regular file.
  EXPECT_EQ(std::string(WebPagePath("/r/", "").GetData()), "/r/");
}

TEST_F(WebFiles, OnlyRegularFilesUnderTheRoot) {
  struct Case {
    std::string page;
    const char* expected;
  } cases[] = {
      {"/b.html", "B"},
      {"/a/../b.html", "AB"},  // a//b.html
      {"/a/c.gif", "C"},
      {"/~a/c.gif", "C"},
      {"/inner.html", "B"},  // a link that stays inside
      {"/../secret.txt", "<none>"},
      {"/....//secret.txt", "<none>"},
      {"/a/....//....//secret.txt", "<none>"},
      {"/..%2fsecret.txt", "<none>"},  // as decoded: "../secret.txt" is rewritten, "..%2f" too
      {"/..", "<none>"},
      {"/a/../../secret.txt", "<none>"},
      {"/link.txt", "<none>"},
      {"/up/secret.txt", "<none>"},
      {"/a", "<none>"},
      {"/a/", "<none>"},
      {"", "<none>"},
      {"/", "<none>"},
      {"/b.html\n", "<none>"},
      {"/b\x01.html", "<none>"},
      {"/missing.html", "<none>"},
      {"/" + std::string(300, 'x'), "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.page.c_str()), c.expected) << c.page;
}

TEST_F(WebFiles, SizeLimit) {
  // 101 bytes exceeds the 100 limit by one; 100 fits exactly.
  dir.Put("root/big.bin", std::string(101, 'x'));
  dir.Put("root/fits.bin", std::string(100, 'x'));
  String out;
  // The page has no leading slash and still resolves under the root.
  EXPECT_EQ(ReadWebFile(root.c_str(), "big.bin", 100, out), WebFileRead::kTooLarge);
  EXPECT_EQ(ReadWebFile(root.c_str(), "fits.bin", 100, out), WebFileRead::kRead);
  EXPECT_EQ(out.GetRealBufferSize(), 100);
  // The file has a zero byte in the middle; the read keeps its full length, not a C-string prefix.
  dir.Put("root/zero.bin", std::string("a\0b", 3));
  ASSERT_EQ(ReadWebFile(root.c_str(), "zero.bin", 100, out), WebFileRead::kRead);
  EXPECT_EQ(std::string(out.GetData(), out.GetRealBufferSize()), std::string("a\0b", 3));
}

}  // namespace
