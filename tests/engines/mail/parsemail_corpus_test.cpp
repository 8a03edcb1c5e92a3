// Every message of two sets of a public mail corpus (ham and spam): each one
// parses, under the sanitizers too, and the values read are set beside those
// of Python's email package, with every difference sorted by its cause.
// The corpus is fetched once into a cache folder; without it (no network, no
// npm) the test is skipped with the reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engines/mail/parsemail.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/command_output.h"

namespace {

// One field of the table: tabs, line ends and backslashes escaped.
std::string Field(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\')
      out += "\\\\";
    else if (*p == '\t')
      out += "\\t";
    else if (*p == '\n')
      out += "\\n";
    else if (*p == '\r')
      out += "\\r";
    else
      out += *p;
  }
  return out;
}

// Parts of a type other than plain text and HTML: what the engines treat as
// attachments.
int Attachments(CParseMail& mail) {
  int n = 0;
  for (int i = 0; i < mail.GetAttachmentCount(); ++i) {
    const std::string type = mail.GetAttachmentContentType(i);
    if (type != "text/plain" && type != "text/html") ++n;
  }
  return n;
}

TEST(ParseMailCorpus, ParsesEveryMessageAndMatchesPython) {
  int status = 0;
  std::string data = Output("bash " + SourceRoot() + "/tools/fetch-mail-corpus", status);
  if (status != 0 || data.empty()) GTEST_SKIP() << "mail corpus not available (see the message above); not checked";
  data.erase(data.find_last_not_of('\n') + 1);

  ScratchDir dir;
  std::ofstream table(dir.Path("ours.tsv"), std::ios::binary);
  int parsed = 0;
  for (const char* set : {"easy-ham-1", "spam-1"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/" + set)) {
      if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << set;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      CParseMail mail;
      mail.LoadMail(text.c_str());
      ASSERT_TRUE(mail.Parse()) << file;
      ++parsed;
      table << set << "/" << file.filename().string() << "\t" << Field(mail.GetMailFrom()) << "\t"
            << Field(mail.GetSubject()) << "\t" << Field(mail.GetContentType()) << "\t" << mail.GetAttachmentCount()
            << "\t" << Attachments(mail) << "\n";
    }
  }
  table.close();
  EXPECT_EQ(parsed, 3000);

  const std::string report = Output("python3 " + SourceRoot() + "/tests/engines/fixtures/mail_corpus_compare.py " +
                                        data + " " + dir.Path("ours.tsv") + " 2>&1",
                                    status);
  std::printf("%s", report.c_str());
  EXPECT_EQ(status, 0) << "differences without a known cause (listed above)";
}

}  // namespace
