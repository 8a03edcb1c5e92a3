/*
 * Checks how CFileINI parses text into sections and entries, answers typed reads, and keeps
 * sections grouped when entries are written or deleted. It also checks copying, saving and loading
 * files, NUL bytes, and use from several threads. Most tests compare Listing, which saves the
 * object through Save and reads the file back, so each expectation depends on Save succeeding.
 * PlainEntries is a plain vector of entries that mirrors every change in the randomized test, and
 * SectionListing turns a VX_Array into ordered name=value strings so two arrays can be compared.
 */
#include "base/fileini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/vx_array.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"

namespace {

// The entries as Save writes them, with each CR LF shown as "\n".
std::string Listing(CFileINI& ini) {
  // Each call gets its own ScratchDir, so listings from different objects or calls never share a
  // file.
  ScratchDir dir;
  // The marker can never equal an expected listing, not even the empty one, so a failed Save shows
  // as a mismatch instead of a silent pass.
  if (!ini.Save(dir.Path("out.ini").c_str())) return "<save failed>";
  std::string text = dir.Get("out.ini");
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // At the last byte compare sees only one character, which never equals the pair, so nothing is
    // read past the end. Only CR LF pairs are folded: "x=1\r\n" shows as "x=1\n", and a lone CR or
    // LF would stay visible.
    if (text.compare(i, 2, "\r\n") == 0) {
      shown += '\n';
      // Skips the LF of the pair just folded.
      ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

// what labels a failure, text is the LoadBuffer input, and entries is the expected Listing.
struct ParseCase {
  const char* what;
  std::string text;
  const char* entries;
};

TEST(FileINI, ParsesTheSyntax) {
  const ParseCase cases[] = {
      {"CR LF lines, blanks in names and values", "[A]\r\nx=1\r\ny = two words \r\n[B]\r\nz=\r\n",
       "[A]\nx=1\ny= two words \n[B]\nz=\n"},
      {"LF lines", "[A]\nx=1\ny=2\n", "[A]\nx=1\ny=2\n"},
      {"CR lines", "[A]\rx=1\ry=2\r", "[A]\nx=1\ny=2\n"},
      {"empty value before a bare LF does not swallow the next line", "[A]\nsmtp_server2=\nnext=1\n",
       "[A]\nsmtp_server2=\nnext=1\n"},
      {"last line without a line end", "[A]\r\nx=1\r\nlast=9", "[A]\nx=1\nlast=9\n"},
      {"= as the very last byte", "[A]\r\nx=", "[A]\nx=\n"},
      {"= inside values is kept", "[A]\r\nk=a=b=c\r\nd=a==b\r\nb64=QQ==\r\nu=/p?a=1&b=2\n",
       "[A]\nk=a=b=c\nd=a==b\nb64=QQ==\nu=/p?a=1&b=2\n"},
      {"the first byte behind = always belongs to the value", "[A]\r\nk =  v  \r\ne==x\r\n", "[A]\nk=  v  \ne==x\n"},
      {"no comment syntax", "[A]\r\n; note\r\n", "[A]\n;note=\n"},
      {"lines before the first header are skipped", "x=1\r\n[A]\r\ny=2\r\n", "[A]\ny=2\n"},
      {"an empty header hides its lines", "[]\r\nx=1\r\n[B]\r\ny=2\r\n", "[B]\ny=2\n"},
      {"a line with [ and no ] is skipped and the section goes on", "[A]\r\nx=1\r\n[B\r\ny=2\r\n", "[A]\nx=1\ny=2\n"},
      {"a name and [ without ] on its line", "[CONFIG]\r\na=1\r\njunk [oops\r\nb=2\r\n[X]\r\nc=3\r\n",
       "[CONFIG]\na=1\nb=2\n[X]\nc=3\n"},
      {"text behind a header is an entry", "[A] x=1\r\n", "[A]\nx=1\n"},
      {"duplicate names are all kept", "[A]\r\nk=1\r\nk=2\r\n", "[A]\nk=1\nk=2\n"},
      {"numbered list keys", "[DNS]\r\nserver0=1.1.1.1\r\nserver1=9.9.9.9\r\n",
       "[DNS]\nserver0=1.1.1.1\nserver1=9.9.9.9\n"},
      {"[ inside a value stays", "[A]\r\nre=[a-z]+\r\n", "[A]\nre=[a-z]+\n"},
      {"[ in a name starts a new header", "[A]\r\nab[B]\r\nc=1\r\n", "[B]\nc=1\n"},
      {"= at the start of a name", "[A]\r\n=x=1\r\n", "[A]\n=x=1\n"},
      {"tabs are ordinary characters", "[A]\r\n\tk=\tv\r\n", "[A]\n\tk=\tv\n"},
      {"a name without = has an empty value", "[A]\r\nflag\r\n", "[A]\nflag=\n"},
      {"a header does not run across lines", "[A\r\nB]\r\nk=v\r\n[C]\r\nm=w\r\n", "[C]\nm=w\n"},
      {"a header of line ends only is empty", "[\r]\r\nx=1\r\n[B]\r\ny=2\r\n", "[B]\ny=2\n"},
      {"nothing", "", ""},
      {"no header at all", "k=v\r\n", ""},
  };
  // A fresh object per case keeps entries from one case out of the next. Note that "" and text
  // with no header both load as true with no entries.
  for (const ParseCase& c : cases) {
    CFileINI ini;
    ASSERT_TRUE(ini.LoadBuffer(c.text.c_str())) << c.what;
    EXPECT_EQ(Listing(ini), c.entries) << c.what;
  }
  CFileINI ini;
  // A null buffer is the one input shown to fail loading.
  EXPECT_FALSE(ini.LoadBuffer(nullptr));
}

// Each line skipped as an unclosed header is numbered from 1, whatever its
// line ends; a header that closes, or a "[" inside a value, is no such line.
TEST(FileINI, SkippedLinesAreNumbered) {
  // lines holds the expected SkippedLines, numbered from 1.
  const struct {
    const char* what;
    std::string text;
    std::vector<int> lines;
  } cases[] = {
      {"CR LF", "[A]\r\nx=1\r\njunk [oops\r\ny=2\r\n[B\r\n", {3, 5}},
      {"LF", "[A]\nx=1\n\njunk [oops\n", {4}},
      {"CR", "[A]\rx=1\r[oops\r", {3}},
      {"before the first header, and the last line", "[x\n[A]\nk=v\n[y", {1, 4}},
      {"two on one line count once", "[A]\n[a [b\nk=v\n", {2}},
      {"closed headers and values", "[A] [B]\nre=[a-z\nk=[\n", {}},
  };
  // Worked example for the CR LF case: the lines are [A], x=1, junk [oops, y=2, [B, so the
  // unclosed ones are 3 and 5.
  for (const auto& c : cases) {
    CFileINI ini;
    ASSERT_TRUE(ini.LoadBuffer(c.text.c_str())) << c.what;
    EXPECT_EQ(ini.SkippedLines(), c.lines) << c.what;
  }
  // A later load forgets them.
  CFileINI ini;
  ini.LoadBuffer("[A\n");
  ini.LoadBuffer("[A]\n");
  EXPECT_TRUE(ini.SkippedLines().empty());
}

// A NUL byte keeps Load from reading the rest of its 1024-byte block: the
// loss is kept with the NUL's line and the bytes lost, a header line skipped
// behind it keeps the number the file gives it, and the notes name both.
TEST(FileINI, TextLostToANulIsNumberedAsTheFileIs) {
  ScratchDir dir;
  std::string block = std::string("[A]\r\nx=1\r\ny=2") + '\0' + "lost\r\n";
  while (block.size() + 5 <= 1024) block += "l=0\r\n";
  // The block ends exactly at 1024 bytes, so rest starts the next read and its CR LF ends the
  // padded line.
  block.resize(1024, 'p');
  const std::string rest = "\r\nk=2\r\n[oops\r\nz=3\r\n";
  const std::string file = block + rest;
  dir.Put("ini", file);
  // Counts every '\n' in the file before "[oops", lost bytes included. Each line ends in CR LF, so
  // one '\n' is one line.
  const int oops_line = 1 + static_cast<int>(std::count(file.begin(), file.begin() + file.find("[oops"), '\n'));

  CFileINI ini;
  ASSERT_TRUE(ini.Load(dir.Path("ini").c_str()));
  EXPECT_EQ(ini.SkippedLines(), std::vector<int>{oops_line});
  const std::vector<CFileINI::NulLoss> losses = ini.NulLosses();
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].line, 3);
  EXPECT_EQ(losses[0].bytes, 1024 - 13);
  String value;
  // x comes before the NUL and z lies past the lost block; both are read.
  EXPECT_STREQ(ini.GetString(value, "A", "x", "-"), "1");
  EXPECT_STREQ(ini.GetString(value, "A", "z", "-"), "3");
  // Here the note for the skipped header comes before the note for the NUL loss.
  const std::vector<String> notes = SkippedTextNotes(ini, "Settings", "/f");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_STREQ(notes[0].GetData(), ("Settings /f line " + std::to_string(oops_line) +
                                    " skipped: a \"[\" without its \"]\" on the same line")
                                       .c_str());
  EXPECT_STREQ(notes[1].GetData(), "Settings /f line 3: 1011 bytes skipped from a NUL byte on");

  // A whole file, or a text, has none.
  dir.Put("ini", "[A]\r\nx=1\r\n");
  // Reloading a file with no NUL clears the earlier loss.
  ASSERT_TRUE(ini.Load(dir.Path("ini").c_str()));
  EXPECT_TRUE(ini.NulLosses().empty());
  EXPECT_TRUE(SkippedTextNotes(ini, "Settings", "/f").empty());
}

TEST(FileINI, TypedReads) {
  CFileINI ini;
  ini.LoadBuffer("[A]\r\nn=12abc\r\nw=abc\r\nf=1.5\r\nbig=99999999999\r\ne=\r\nk=1\r\nk=2\r\n[B]\r\nk=b\r\n");
  // GetInt takes leading digits ("12abc" gives 12) and gives 0, not the default, for a present key
  // with no digits.
  EXPECT_EQ(ini.GetInt("A", "n", 7), 12);
  EXPECT_EQ(ini.GetInt("A", "w", 7), 0);
  EXPECT_EQ(ini.GetInt("A", "absent", 7), 7);
  // A value beyond int range gives 2147483647.
  EXPECT_EQ(ini.GetInt("A", "big", 7), 2147483647);
  EXPECT_FLOAT_EQ(ini.GetDouble("A", "f", 0.0f), 1.5f);
  EXPECT_FLOAT_EQ(ini.GetDouble("A", "absent", 2.5f), 2.5f);

  String buf;
  EXPECT_STREQ(ini.GetString(buf, "A", "k", "d"), "1");  // the first of two
  EXPECT_STREQ(ini.GetString(buf, "A", "e", "d"), "");
  EXPECT_STREQ(ini.GetString(buf, "a", "k", "d"), "d");  // case-sensitive
  // With a null section the search returns the first "k" in file order.
  EXPECT_STREQ(ini.GetStringBySearch(buf, "k", nullptr, "d"), "1");
  EXPECT_STREQ(ini.GetStringBySearch(buf, "k", "B", "d"), "b");
  EXPECT_STREQ(ini.GetStringBySearch(buf, "none", nullptr, "d"), "d");
  // A null name returns nullptr, not the default.
  EXPECT_EQ(ini.GetStringBySearch(buf, nullptr, "B", "d"), nullptr);

  EXPECT_TRUE(ini.IsKeyExist("A", "e"));
  EXPECT_FALSE(ini.IsKeyExist("A", nullptr));
  EXPECT_EQ(ini.FindValue(nullptr, "B", "k"), std::string("b"));
  EXPECT_EQ(ini.FindValue(nullptr, nullptr, "k"), nullptr);
  // Indexes count entries across all sections, not headers: n, w, f, big, e are 0 to 4, so the
  // first k is 5, and B's k, at 7, is B's first entry.
  EXPECT_EQ(ini.FindValueGetIndex("A", "k"), 5);
  EXPECT_EQ(ini.FindIndexKey("B"), 7);
  EXPECT_EQ(ini.FindIndexKey("C"), -1);

  EXPECT_STREQ(ini.ReadVar("A", "absent"), "");
  EXPECT_STREQ(ini.ReadVar(nullptr, "k"), "");
  EXPECT_STREQ(ini.ReadVar("B", "k"), "b");
  EXPECT_EQ(ini.IsKeyExistScript("A", nullptr), 0);
  EXPECT_EQ(ini.IsKeyExistScript("A", "k"), 1);

  VX_Array section;
  // The return value is 1 whether or not an array is given, as the null array below also shows.
  EXPECT_EQ(ini.GetItemesKeyScript(&section, "B"), 1);
  EXPECT_EQ(section.GetRecordCount(), 1);
  VX_Array all;
  ini.GetItemesKeyScript(&all, nullptr);
  // Eight entries hold six distinct names. The value checked for n shows the merged array still
  // holds raw value text.
  EXPECT_EQ(all.GetRecordCount(), 6);  // repeated names merge: n w f big e k
  EXPECT_STREQ(all.GetS("n"), "12abc");
  EXPECT_EQ(ini.GetItemesKeyScript(nullptr, "A"), 1);
}

TEST(FileINI, ChangesKeepSectionsTogether) {
  CFileINI ini;
  ini.LoadBuffer("[A]\r\na1=1\r\na2=2\r\n[B]\r\nb1=1\r\n");
  // The later new name, d, ends up above i in B, because each new name is put before the section's
  // first entry.
  ini.WriteString("A", "new", "n");  // goes to the top of its section
  ini.WriteString("A", "a2", "22");  // changed in place
  ini.WriteString("C", "c1", "c");   // a new section goes to the end
  ini.WriteInt("B", "i", -5);
  ini.WriteDouble("B", "d", 1.5f);
  // A null value writes nothing, so skip never appears.
  ini.WriteVar("B", "skip", nullptr);
  ini.DeleteKey("A", "a1");
  // Deleting from a missing section leaves the entries as they were.
  ini.DeleteKeyScript("Z", "none");
  EXPECT_EQ(Listing(ini), "[A]\nnew=n\na2=22\n[B]\nd=1.500000\ni=-5\nb1=1\n[C]\nc1=c\n");
}

TEST(FileINI, CopyFromIsIndependentOfItsSource) {
  CFileINI source;
  source.LoadBuffer("[A]\r\na1=1\r\na1=dup\r\n[B]\r\nb1= spaced\r\n");
  CFileINI copy;
  copy.LoadBuffer("[OLD]\r\nx=1\r\n");
  // CopyFrom drops OLD entirely and keeps duplicate names and the leading blank in b1's value.
  copy.CopyFrom(source);
  EXPECT_EQ(Listing(copy), Listing(source));
  // Only the first a1 changes, and b2, written to the source afterwards, must not appear in the
  // copy.
  copy.WriteString("A", "a1", "changed");
  source.WriteString("B", "b2", "2");
  EXPECT_EQ(Listing(copy), "[A]\na1=changed\na1=dup\n[B]\nb1= spaced\n");
  copy.CopyFrom(copy);  // a copy of itself changes nothing
  EXPECT_EQ(Listing(copy), "[A]\na1=changed\na1=dup\n[B]\nb1= spaced\n");
}

TEST(FileINI, WrittenTextsCannotForgeLines) {
  CFileINI ini;
  // CR and LF are dropped from values while brackets are kept, so the whole text stays on one
  // line: "v[READMIN]password=x".
  ini.WriteString("A", "k", "v\r\n[READMIN]\r\npassword=x");
  // The section name loses its CR, LF and "]", and the name loses its LF, so they read back as
  // "B[READMIN" and "name".
  ini.WriteString("B]\r\n[READMIN", "na\nme", "1");
  // '[' is dropped from a name, because a '[' in a name would start a header when reread.
  ini.WriteString("E", "x[READMIN]password", "x");          // a name opening a section
  ini.WriteVar("C", "k", std::string(10000, 'L').c_str());  // no length limit
  // Nameless entries would read back as something else: refused.
  ini.WriteString("", "k", "v");
  ini.WriteString("D", "", "v");
  ini.WriteString("\r\n", "k", "v");
  ini.WriteString("D", "\n", "v");

  CFileINI reread;
  reread.LoadBuffer(Listing(ini).c_str());
  String buf;
  EXPECT_FALSE(reread.IsKeyExist("READMIN", "password"));
  EXPECT_STREQ(reread.GetString(buf, "A", "k", ""), "v[READMIN]password=x");
  EXPECT_STREQ(reread.GetString(buf, "B[READMIN", "name", ""), "1");
  EXPECT_STREQ(reread.GetString(buf, "E", "xREADMIN]password", ""), "x");
  EXPECT_EQ(std::string(reread.GetString(buf, "C", "k", "")), std::string(10000, 'L'));
  EXPECT_EQ(reread.FindIndexKey("D"), -1);
  EXPECT_EQ(reread.FindIndexKey(""), -1);
}

TEST(FileINI, SaveAndLoadFiles) {
  ScratchDir dir;
  const std::string text = "[A]\r\nx=1\r\ny= two words \r\n[B]\r\nz=\r\n";
  dir.Put("in.ini", text);

  CFileINI ini;
  ASSERT_TRUE(ini.Load(dir.Path("in.ini").c_str()));
  ASSERT_TRUE(ini.Save(dir.Path("out.ini").c_str()));
  // Round-tripping byte for byte works because Save writes CR LF and keeps the blanks around value
  // text.
  EXPECT_EQ(dir.Get("out.ini"), text);   // byte-exact round trip
  ASSERT_TRUE(ini.SaveScript(nullptr));  // to the loaded file
  EXPECT_EQ(dir.Get("in.ini"), text);

  // A missing file: false, entries kept, name remembered for Save.
  EXPECT_FALSE(ini.Load(dir.Path("later.ini").c_str()));
  // With a null name, LoadScript gives 0, and the entries loaded before stay readable.
  EXPECT_EQ(ini.LoadScript(nullptr), 0);
  EXPECT_EQ(ini.GetInt("A", "x", 0), 1);
  // Save(nullptr) uses the name from the failed Load, so it writes later.ini.
  EXPECT_TRUE(ini.Save(nullptr));
  EXPECT_EQ(dir.Get("later.ini"), text);

  // A folder opens but cannot be read: false, entries kept.
  EXPECT_FALSE(ini.Load(dir.Root().c_str()));
  EXPECT_EQ(ini.GetInt("A", "x", 0), 1);

  CFileINI fresh;
  EXPECT_FALSE(fresh.Save(nullptr));  // never loaded: no name
  // Save also fails when the target's directory does not exist.
  EXPECT_FALSE(fresh.Save(dir.Path("no/such/dir/x.ini").c_str()));
}

TEST(FileINI, ANulByteDropsTheRestOfItsChunk) {
  ScratchDir dir;
  std::string text = "[A]\r\nk=v";
  text += '\0';
  text += "junk\r\n";
  // The NUL sits at offset 8, so "junk" and the run of 'j' fill the rest of the first 1024-byte
  // chunk and are dropped; k keeps "v".
  text += std::string(1024 - text.size(), 'j');  // the next chunk starts here
  // The next chunk's CR LF ends the "k=v" line, so after=1 parses normally.
  text += "\r\nafter=1\r\n";
  dir.Put("nul.ini", text);
  CFileINI ini;
  ASSERT_TRUE(ini.Load(dir.Path("nul.ini").c_str()));
  String buf;
  EXPECT_STREQ(ini.GetString(buf, "A", "k", ""), "v");
  EXPECT_EQ(ini.GetInt("A", "after", 0), 1);
}

TEST(FileINI, AFailedSaveKeepsTheOldFile) {
  ScratchDir dir;
  const std::string old = "[CONFIG]\r\napp_path=/opt/app\r\n";
  dir.Put("brevant.conf", old);
  CFileINI ini;
  ASSERT_TRUE(ini.Load(dir.Path("brevant.conf").c_str()));
  ini.WriteString("CONFIG", "filler", std::string(5000, 'f').c_str());
  {
    // FileSizeLimit lowers RLIMIT_FSIZE and ignores SIGXFSZ, so a write over 1000 bytes fails
    // instead of killing the process. The 5000-byte filler cannot fit.
    FileSizeLimit limit(1000);
    EXPECT_FALSE(ini.Save(nullptr));
  }
  EXPECT_EQ(dir.Get("brevant.conf"), old);
  // A count of one shows that the failed Save left no other file in the directory.
  EXPECT_EQ(dir.Count(), 1);
  // With the limit restored when the scope ended, the same Save succeeds.
  EXPECT_TRUE(ini.Save(nullptr));
  EXPECT_NE(dir.Get("brevant.conf"), old);
}

// The entries as a plain list, changed the straightforward way: the first
// entry of a name is the one read, changed and deleted; a new name goes to
// the top of its section's first block, a new section to the end.
struct PlainEntries {
  struct Entry {
    std::string section, label, value;
  };
  std::vector<Entry> entries;

  // The first match wins, as in the object under test.
  int IndexOf(const std::string& section, const std::string& label) const {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].section == section && entries[i].label == label) return static_cast<int>(i);
    }
    return -1;
  }
  int FirstOf(const std::string& section) const {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].section == section) return static_cast<int>(i);
    }
    return -1;
  }
  // Order of cases: an existing name's first entry is changed; otherwise the entry goes before the
  // section's first entry, at the top of its first block; a section not yet present is appended.
  void Write(const std::string& section, const std::string& label, const std::string& value) {
    const int known = IndexOf(section, label);
    const int first = FirstOf(section);
    if (known >= 0) {
      entries[known].value = value;
    } else if (first >= 0) {
      entries.insert(entries.begin() + first, Entry{section, label, value});
    } else {
      entries.push_back(Entry{section, label, value});
    }
  }
  void Delete(const std::string& section, const std::string& label) {
    const int known = IndexOf(section, label);
    // Only the first match is removed; later duplicates remain.
    if (known >= 0) entries.erase(entries.begin() + known);
  }
  std::string Listing() const {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
      // A header is printed whenever the section differs from the previous entry, so a split
      // section prints twice, as Save writes it.
      if (i == 0 || entries[i - 1].section != entries[i].section) text += "[" + entries[i].section + "]\n";
      text += entries[i].label + "=" + entries[i].value + "\n";
    }
    return text;
  }
};

std::vector<std::string> SectionListing(VX_Array& array) {
  std::vector<std::string> out;
  for (int i = 0; i < array.GetRecordCount(); ++i) {
    const char* key = array.GetKeyByIndex(i);
    // Output keeps the array's index order, so comparing vectors also checks order.
    out.push_back(std::string(key) + "=" + array.GetS(key));
  }
  return out;
}

// Random writes and deletes on a file with split sections and repeated
// names, every read checked against the plain list.
TEST(FileINI, ChangesAgreeWithAPlainList) {
  const char* text =
      "[A]\r\nk1=1\r\nk1=2\r\nk2=x\r\n[B]\r\nk1=b\r\n[A]\r\nk3=3\r\nk1=3\r\n[C]\r\nk0=c\r\n[B]\r\nk1=b2\r\n";
  CFileINI ini;
  ini.LoadBuffer(text);
  PlainEntries plain;
  plain.entries = {{"A", "k1", "1"}, {"A", "k1", "2"}, {"A", "k2", "x"}, {"B", "k1", "b"},
                   {"A", "k3", "3"}, {"A", "k1", "3"}, {"C", "k0", "c"}, {"B", "k1", "b2"}};
  ASSERT_EQ(Listing(ini), plain.Listing());

  // A fixed seed makes a failing step number reproducible.
  std::mt19937 random(20261214);
  const std::string sections[] = {"A", "B", "C", "D"};
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 4000; ++step) {
    // D starts absent, so writes to it test appending a new section.
    const std::string section = sections[pick(4)];
    const std::string label = "k" + std::to_string(pick(5));
    // Deletes a little more often than writes, so sections empty and return.
    if (pick(9) < 5) {
      ini.DeleteKey(section.c_str(), label.c_str());
      plain.Delete(section, label);
    } else {
      const std::string value = std::to_string(step);
      ini.WriteString(section.c_str(), label.c_str(), value.c_str());
      plain.Write(section, label, value);
    }
    const std::string probe = sections[pick(4)];
    const std::string name = "k" + std::to_string(pick(5));
    // Positions in the plain vector are compared directly with the object's entry indexes, so the
    // object must keep exactly the same entry order.
    const int known = plain.IndexOf(probe, name);
    String buf;
    ASSERT_STREQ(ini.GetString(buf, probe.c_str(), name.c_str(), "-"),
                 known >= 0 ? plain.entries[known].value.c_str() : "-")
        << "step " << step;
    ASSERT_EQ(ini.FindValueGetIndex(probe.c_str(), name.c_str()), known) << "step " << step;
    ASSERT_EQ(ini.FindIndexKey(probe.c_str()), plain.FirstOf(probe)) << "step " << step;
    // The full listing and section array are compared only every 50 steps, to keep 4000 steps
    // cheap.
    if (step % 50 == 0) {
      ASSERT_EQ(Listing(ini), plain.Listing()) << "step " << step;
      VX_Array got;
      VX_Array expected;
      ini.GetItemesKey(&got, probe.c_str());
      for (const auto& e : plain.entries) {
        // Both arrays are filled by the same kinds of calls from the same entries, so repeated
        // names end up the same way on both sides.
        if (e.section == probe) expected.AddValueS(e.label.c_str(), e.value.c_str());
      }
      ASSERT_EQ(SectionListing(got), SectionListing(expected)) << "step " << step;
    }
  }
  EXPECT_EQ(Listing(ini), plain.Listing());
}

TEST(FileINI, ConcurrentChangesAndReads) {
  CFileINI ini;
  ini.LoadBuffer("[S]\r\nseed=1\r\n");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&ini, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each writer has its own 50 names, reused as i wraps, so writes change existing entries
        // as well as adding new ones.
        const std::string name = "k" + std::to_string(t) + "_" + std::to_string(i % 50);
        // Value lengths run from 0 to 63, so empty values are written too.
        ini.WriteString("S", name.c_str(), std::string(i % 64, 'v').c_str());
        if (i % 3 == 0) ini.DeleteKey("S", name.c_str());
      }
    });
  }
  threads.emplace_back([&ini, &stop] {
    String buf;
    while (!stop) {
      ini.GetString(buf, "S", "seed", "");
      // seed is never written, so any other text means a read saw a partly changed list. A failing
      // ASSERT ends the reader's lambda.
      ASSERT_STREQ(buf.GetData(), "1");
    }
  });
  for (int t = 0; t < 3; ++t) threads[t].join();
  // stop is set only after the writers finish, so the reader runs through all their changes.
  // threads.back() is the reader.
  stop = true;
  threads.back().join();
  EXPECT_EQ(ini.GetInt("S", "seed", 0), 1);
}

}  // namespace

// One file shared by several threads' scripts: each reader keeps its own
// ReadVar text while the others read other keys.
TEST(FileINI, ReadVarTextsArePerThread) {
  CFileINI ini;
  ini.WriteString("S", "a", "first-value");
  ini.WriteString("S", "b", "second");
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (const char* key : {"a", "b"}) {
    readers.emplace_back([&ini, &wrong, key] {
      const std::string expected = key[0] == 'a' ? "first-value" : "second";
      for (int i = 0; i < 20000; ++i) {
        // The pointer is kept across a yield, so the other thread's ReadVar runs before the text
        // is compared. Any change seen in that time is counted in wrong.
        const char* text = ini.ReadVar("S", key);
        std::this_thread::yield();
        if (expected != text) ++wrong;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}
