/*
 * Tests for LogXML, which writes log entries into an XML document and keeps the closing </LogFile>
 * at its end, and for RoteteLogXML, which decides from a period or a file size when to rotate and
 * moves a log to an archive name. Normalized replaces the clock-dependent Date, Time and Timestamp
 * texts so whole files can be compared, and WellFormed runs xmllint to check that the file parses.
 * The tests cover level filtering, escaping and cutting of texts, reopening and repairing an
 * existing file, a full disk with notices on stderr, draining a CLogSimple buffer, and rotation
 * driven by an injected clock.
 */
#include "base/logxml.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"
#include "tests/base/text_count.h"

namespace {

bool WellFormed(const std::string& path) {
  // xmllint exits with 0 only when the file parses, and its error output is discarded. The path is
  // single-quoted for the shell.
  return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

// The file with its clock-dependent texts replaced by D, T and S.
std::string Normalized(const std::string& text) {
  // Each pattern matches only the exact digit shape, so a malformed date or time stays visible in
  // a failing comparison.
  std::string out = std::regex_replace(text, std::regex("<Date>\\d{4}-\\d{2}-\\d{2}</Date>"), "<Date>D</Date>");
  out = std::regex_replace(out, std::regex("<Time>\\d{2}:\\d{2}:\\d{2}</Time>"), "<Time>T</Time>");
  return std::regex_replace(out, std::regex("<Timestamp>\\d+</Timestamp>"), "<Timestamp>S</Timestamp>");
}

// The text of the last Entry element of the file.
std::string LastEntry(const std::string& text) {
  // rfind picks the last entry, and "(none)" tells a file with no entry apart from one with an
  // empty entry.
  const size_t open = text.rfind("<Entry>");
  if (open == std::string::npos) return "(none)";
  // 7 is the length of "<Entry>".
  const size_t from = open + 7;
  // If "</Entry>" is missing, find returns npos and substr takes the rest of the text.
  return text.substr(from, text.find("</Entry>", from) - from);
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// This is the normalized start of every new file, up to where entries begin, so an empty log is
// kHeader + "</LogFile>".
const std::string kHeader =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
    "<?xml-stylesheet href=\"Log.xsl\" type=\"text/xsl\" ?>\n"
    "<LogFile>\n<AppName>App</AppName>\n<Timestamp>S</Timestamp>\n<Date>D</Date>\n<Time>T</Time>";

TEST(LogXML, NewFileHoldsTheHeaderAndEachEntryIndented) {
  ScratchDir dir;
  {
    LogXML log(dir.Path("log.xml").c_str(), "App");
    EXPECT_EQ(Normalized(dir.Get("log.xml")), kHeader + "</LogFile>");
    EXPECT_TRUE(WellFormed(dir.Path("log.xml")));  // whole even before any entry
    // Setting the level writes its own SYS entry, and destroying the log writes "Log File closed",
    // as the expected text shows.
    log.SetLogLevel(4);
    EXPECT_TRUE(log.LogS(2, "hello", "a", "b", "SYS", 17));
  }
  // The level entry has no Filename, Function or IdConnection element, while the closing entry
  // carries only a Filename.
  const std::string entries =
      "\n  <LogItem>\n    <Date>D</Date>\n    <Time>T</Time>\n    <Type>SYS</Type>"
      "\n    <Entry>Set Log Level to: 4</Entry>\n  </LogItem>"
      "\n  <LogItem>\n    <Date>D</Date>\n    <Time>T</Time>\n    <Filename>a</Filename>"
      "\n    <Function>b</Function>\n    <Type>SYS</Type>\n    <IdConnection>17</IdConnection>"
      "\n    <Entry>hello</Entry>\n  </LogItem>"
      "\n  <LogItem>\n    <Date>D</Date>\n    <Time>T</Time>\n    <Filename>logxml</Filename>"
      "\n    <Type>SYS</Type>\n    <Entry>Log File closed</Entry>\n  </LogItem></LogFile>";
  EXPECT_EQ(Normalized(dir.Get("log.xml")), kHeader + entries);
  EXPECT_TRUE(WellFormed(dir.Path("log.xml")));
}

TEST(LogXML, LevelDecidesWhatIsWrittenAndHowMuch) {
  struct Case {
    int level;
    bool written;
    const char* source;  // the Filename and Function lines of the entry
  } cases[] = {
      {4, true, "<Filename>a</Filename>\n    <Function>b</Function>"},
      {3, true, "<Filename></Filename>\n    <Function></Function>"},
      {1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ScratchDir dir;
    LogXML log(dir.Path("log.xml").c_str(), "App");
    log.SetLogLevel(c.level);
    EXPECT_EQ(log.GetLogLevel(), c.level);
    // The file is read after SetLogLevel, so the level entry is already in it and only the effect
    // of LogS is compared.
    const std::string before = dir.Get("log.xml");
    EXPECT_TRUE(log.LogS(2, "hello", "a", "b", "SYS", 17));
    const std::string after = dir.Get("log.xml");
    if (!c.written) {
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(LastEntry(after), "hello");
    EXPECT_NE(after.find(c.source), std::string::npos);
  }
}

TEST(LogXML, EveryTextStaysWellFormed) {
  struct Case {
    std::string message;
    std::string entry;
  } cases[] = {
      {"a<b>c\"d&e'f", "a&lt;b&gt;c&quot;d&amp;e&apos;f"},
      {std::string(600, 'x'), std::string(512, 'x')},
      // 102 entities fill 510 characters; a 103rd would not fit whole.
      {std::string(300, '&'),
       [] {
         std::string s;
         for (int i = 0; i < 102; ++i) s += "&amp;";
         return s;
       }()},
      {std::string(510, 'y') + "<<", std::string(510, 'y')},
      {"tab\tbell\x07 nul-free\x1f", "tab\tbell? nul-free?"},
      {"latin \xe8\xe9", "latin \xe8\xe9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    ScratchDir dir;
    // The app name, file, function and type also carry special characters, so WellFormed checks
    // their escaping as well.
    LogXML log(dir.Path("log.xml").c_str(), "A&B <App>");
    log.SetLogLevel(4);
    EXPECT_TRUE(log.LogS(1, c.message.c_str(), "&file", "f<n>", "\"T\"", 0));
    EXPECT_EQ(LastEntry(dir.Get("log.xml")), c.entry);
    EXPECT_TRUE(WellFormed(dir.Path("log.xml")));
  }
}

TEST(LogXML, ReopenAppendsToTheSameDocument) {
  ScratchDir dir;
  const std::string path = dir.Path("log.xml");
  for (int run = 0; run < 3; ++run) {
    // Each reopening must find the existing document and insert its entries before the single
    // </LogFile> instead of starting a second document.
    LogXML log(path.c_str(), "App");
    log.SetLogLevel(2);
    log.LogS(1, ("run " + std::to_string(run)).c_str(), nullptr, nullptr, "SYS", 0);
  }
  const std::string text = dir.Get("log.xml");
  EXPECT_EQ(Count(text, "<?xml version"), 1u);
  EXPECT_EQ(Count(text, "<LogItem>"), 9u);  // level, message and close per run
  EXPECT_EQ(Count(text, "</LogFile>"), 1u);
  EXPECT_TRUE(EndsWith(text, "</LogItem></LogFile>"));
  EXPECT_TRUE(WellFormed(path));
}

TEST(LogXML, FileCutOffMidEntryIsAppendedTo) {
  ScratchDir dir;
  const std::string path = dir.Path("log.xml");
  {
    LogXML log(path.c_str(), "App");
    log.SetLogLevel(1);
  }
  std::string text = dir.Get("log.xml");
  // Cutting the last 30 characters removes "</LogItem></LogFile>" and the newline and indent
  // before it, and reaches into the closing "</Entry>", leaving an unfinished entry.
  text.resize(text.size() - 30);
  dir.Put("log.xml", text);
  {
    LogXML log(path.c_str(), "App");
    log.SetLogLevel(1);
  }
  const std::string after = dir.Get("log.xml");
  EXPECT_EQ(after.compare(0, text.size(), text), 0);  // nothing before the cut was overwritten
  // After the reopen the file ends closed again, with the new entries appended after the cut.
  EXPECT_TRUE(EndsWith(after, "</LogItem></LogFile>"));
}

// A full disk (here the file size limit) cuts an entry short: the file is
// cut back to the last whole entry at once, stays well-formed while the disk
// is full, takes the next entry when space returns, and the operator hears
// of the failure, with its cause, and of the recovery once each.
TEST(LogXML, FullDiskLeavesAWellFormedFileAndTellsTheOperator) {
  ScratchDir dir;
  const std::string path = dir.Path("log.xml");
  const std::string long_text(400, 'x');
  StderrCapture captured(dir.Path("stderr"));
  {
    LogXML log(path.c_str(), "App");
    log.SetLogLevel(1);
    ASSERT_TRUE(log.LogS(1, "before", nullptr, nullptr, "SYS", 0));
    const std::string before = dir.Get("log.xml");
    {
      // The limit leaves room for at most two of the 400-character entries with their markup, so
      // at least three of the five calls fail.
      FileSizeLimit full_disk(before.size() + 1000);
      int failed = 0;
      for (int i = 0; i < 5; ++i) failed += log.LogS(1, long_text.c_str(), nullptr, nullptr, "SYS", 0) ? 0 : 1;
      EXPECT_GE(failed, 3);
      EXPECT_TRUE(WellFormed(path)) << dir.Get("log.xml");
      // The last entry is a long one that fitted, which shows that each failed write was cut back
      // to a whole entry.
      EXPECT_EQ(LastEntry(dir.Get("log.xml")), long_text);
    }
    // With the limit lifted the next entry fits, and this is when the "again" notice is expected.
    EXPECT_TRUE(log.LogS(1, "after", nullptr, nullptr, "SYS", 0));
    EXPECT_TRUE(WellFormed(path));
    EXPECT_EQ(LastEntry(dir.Get("log.xml")), "after");
  }
  // A new file whose header does not fit: written with the first entry that fits.
  const std::string fresh = dir.Path("fresh.xml");
  {
    std::unique_ptr<LogXML> log;
    {
      // 40 bytes is less than the header, so nothing is written and the first entry fails. The
      // header is later written together with "kept".
      FileSizeLimit full_disk(40);
      log = std::make_unique<LogXML>(fresh.c_str(), "App");
      EXPECT_FALSE(log->LogS(0, "lost", nullptr, nullptr, "SYS", 0));
      EXPECT_EQ(dir.Get("fresh.xml"), "");
    }
    EXPECT_TRUE(log->LogS(0, "kept", nullptr, nullptr, "SYS", 0));
  }
  EXPECT_TRUE(WellFormed(fresh));
  EXPECT_EQ(Count(dir.Get("fresh.xml"), "<LogFile>"), 1u);
  EXPECT_EQ(Count(dir.Get("fresh.xml"), "<Entry>kept</Entry>"), 1u);
  // The capture is restored before reading, so that everything written to stderr is in the file.
  captured.Restore();
  const std::string notices = dir.Get("stderr");
  // The notice names the write's own error (the limit's, as a full disk's
  // would be No space left on device).
  const std::string cause = std::string(": ") + std::strerror(EFBIG) + ";";
  // Several failed writes give one failure notice, and the return of space gives one recovery
  // notice.
  EXPECT_EQ(Count(notices, "LogXML: Could not write file \"" + path + "\"" + cause), 1u) << notices;
  EXPECT_EQ(Count(notices, "LogXML: writing file \"" + path + "\" again"), 1u) << notices;
}

TEST(LogXML, PrintLogSimpleDrainsTheBufferThroughTheLevelFilter) {
  ScratchDir dir;
  LogXML log(dir.Path("log.xml").c_str(), "App");
  log.SetLogLevel(2);
  CLogSimple buffer;
  buffer.LogS(1, "first", nullptr, nullptr, "SYS", 5);
  buffer.LogS(3, "filtered", nullptr, nullptr, "SYS", 5);
  buffer.LogS(2, "second", nullptr, nullptr, "SYS", 0);
  // Id 9 overwrites both 5 and 0, while "filtered" (level 3 above the log's level 2) is dropped
  // but still removed from the buffer.
  log.PrintLogSimple(&buffer, 9);
  EXPECT_EQ(buffer.m_logs.GetCount(), 0);
  buffer.LogS(1, "own id", nullptr, nullptr, "SYS", 4);
  // With id 0, the item keeps its own id 4.
  log.PrintLogSimple(&buffer, 0);

  const std::string text = dir.Get("log.xml");
  EXPECT_EQ(text.find("filtered"), std::string::npos);
  EXPECT_EQ(Count(text, "<IdConnection>9</IdConnection>"), 2u);
  EXPECT_EQ(Count(text, "<IdConnection>4</IdConnection>"), 1u);
  EXPECT_LT(text.find("first"), text.find("second"));
}

TEST(LogXML, CloseAtLevelZeroWritesNoClosingEntry) {
  ScratchDir dir;
  {
    LogXML log(dir.Path("log.xml").c_str(), "App");
    // With the level still 0, Close writes no entry, and the second Close and the destructor add
    // nothing either.
    log.Close();
    log.Close();
  }
  EXPECT_EQ(Normalized(dir.Get("log.xml")), kHeader + "</LogFile>");
}

// ------------------------------------------------------------------ rotation

int64_t g_now = 0;
// RoteteLogXML reads the time through this function, so each test can set the time via g_now.
int64_t FakeClock() { return g_now; }

TEST(RoteteLogXML, PeriodsTurnAtWholeMultiplesSinceTheEpoch) {
  struct Case {
    int type;
    int value;
    int64_t period;
  } cases[] = {{1, 1, 3600}, {2, 0, 86400}, {3, 1, 604800}, {4, 2, 2 * 2678400}, {1, 30000, int64_t{30000} * 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.value));
    // For 3600 and 1700000000 the remainder is 800, so start is 1699999210 and the next boundary,
    // 1700002800, is start + 3600 - 10.
    const int64_t start = 1700000000 - 1700000000 % c.period + 10;
    g_now = start;
    RoteteLogXML rule(FakeClock);
    rule.SetPer(c.type, c.value);
    // The first call only records the current period and does not rotate.
    EXPECT_FALSE(rule.IsRotateLog(nullptr));
    g_now = start + c.period - 20;
    EXPECT_FALSE(rule.IsRotateLog(nullptr));
    g_now = start + c.period - 10;  // the next period begins
    EXPECT_TRUE(rule.IsRotateLog(nullptr));
    // Rotation happens once per boundary, so a second call in the same period returns false.
    EXPECT_FALSE(rule.IsRotateLog(nullptr));
  }
}

TEST(RoteteLogXML, UnknownRulesNeverRotate) {
  g_now = 1700000000;
  RoteteLogXML unset(FakeClock);
  RoteteLogXML unknown(FakeClock);
  // The later unknown type 7 replaces the valid type 2 rule, so that log never rotates, however
  // many days pass.
  unknown.SetPer(2, 1);
  unknown.SetPer(7, 1);
  for (int step = 0; step < 3; ++step) {
    g_now += 86400 * 40;
    EXPECT_FALSE(unset.IsRotateLog(nullptr));
    EXPECT_FALSE(unknown.IsRotateLog(nullptr));
  }
}

TEST(RoteteLogXML, SizeRuleComparesTheFileLengthIn64Bits) {
  ScratchDir dir;
  LogXML log(dir.Path("log.xml").c_str(), "App");
  log.SetLogLevel(1);
  RoteteLogXML one_mb;
  // Type 5 compares the file length with value megabytes, as the 1048576 loop bound for value 1
  // shows.
  one_mb.SetPer(5, 1);
  RoteteLogXML huge;
  huge.SetPer(5, 4096);  // 4 GB: the limit must not wrap to 0
  EXPECT_FALSE(one_mb.IsRotateLog(nullptr));
  // A null log never rotates, and a log that has just been opened is far below 1 MB.
  EXPECT_FALSE(one_mb.IsRotateLog(&log));
  const std::string text(400, 'x');
  while (log.GetLenFile() < 1048576) log.LogS(1, text.c_str(), nullptr, nullptr, "SYS", 0);
  EXPECT_TRUE(one_mb.IsRotateLog(&log));
  EXPECT_FALSE(huge.IsRotateLog(&log));
}

TEST(RoteteLogXML, ArchiveNeverOverwritesAnEarlierLog) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path("logs"));
  std::set<std::string> contents;
  for (int i = 0; i < 3; ++i) {
    const std::string content = "log number " + std::to_string(i);
    dir.Put("brevant_log.xml", content);
    String moved;
    // Three moves within the same second need distinct names, hence the optional "_n" suffix
    // allowed by the pattern.
    ASSERT_TRUE(RoteteLogXML::MoveToArchive(dir.Path("brevant_log.xml").c_str(), dir.Path("logs").c_str(), &moved));
    EXPECT_FALSE(dir.Exists("brevant_log.xml"));
    EXPECT_TRUE(
        std::regex_search(moved.GetData(), std::regex("/log_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_\\d+)?\\.xml$")))
        << moved.GetData();
    contents.insert(content);
  }
  std::set<std::string> archived;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path("logs")))
    archived.insert(dir.Get("logs/" + entry.path().filename().string()));
  // Every earlier content must survive in the archive, so no move replaced a file that was already
  // there.
  EXPECT_EQ(archived, contents);
  // A missing source file makes the move fail, and a null output pointer is accepted.
  EXPECT_FALSE(RoteteLogXML::MoveToArchive(dir.Path("missing.xml").c_str(), dir.Path("logs").c_str(), nullptr));
}

}  // namespace
