/*
 * Checks CSimpleXMLParse, which loads a file of records into children made of named text fields.
 * Each test writes its content into a ScratchDir, loads it through LoadFile and compares the
 * children, flattened by Records, with expected field maps. The cases cover the file's
 * declaration, record limits, a field filter, reads that start partway into a large file and long
 * runs of '<'. The last test checks the record class CSimpleXMLItmesChild by itself.
 */
#include "base/simplexmlparse.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/base/scratch_dir.h"

namespace {

using Record = std::map<std::string, std::string>;

// Files that start with this line load; the same declaration without the blank before "?>" makes
// LoadFile return 0.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n";

// The gap goes before each field, so the default puts every field of a record on its own indented
// line.
std::string Item(const std::string& name, const std::string& url, const char* gap = "\n    ") {
  return std::string("  <item>") + gap + "<name>" + name + "</name>" + gap + "<url>" + url + "</url>\n  </item>\n";
}

// Holds three records, alpha, Beta and Apple. The mixed case lets the filter "^a" on name, which
// ignores case, keep alpha and Apple and drop Beta.
const std::string kThreeItems = std::string(kDeclaration) + "<list>\n" + Item("alpha", "http://a/") +
                                Item("Beta", "http://b/") + Item("Apple", "http://c/") + "</list>\n";

// Copies every child's fields into a map of name to text. A field with null text becomes "", so it
// compares equal to an empty expected value.
std::vector<Record> Records(CSimpleXMLParse& parser) {
  std::vector<Record> out;
  for (int i = 0; i < parser.GetCountChild(); ++i) {
    Record record;
    for (auto it = parser.GetChild(i)->m_items.begin(); it != parser.GetChild(i)->m_items.end(); ++it)
      record[it->key.GetData()] = it->data.GetData() ? it->data.GetData() : "";
    out.push_back(record);
  }
  return out;
}

const Record kAlpha = {{"name", "alpha"}, {"url", "http://a/"}};
const Record kBeta = {{"name", "Beta"}, {"url", "http://b/"}};
const Record kApple = {{"name", "Apple"}, {"url", "http://c/"}};

TEST(SimpleXMLParse, ReadsFlatListsAsTheExamplesShow) {
  struct Case {
    const char* what;
    std::string content;
    int max;
    const char* filter_field;
    const char* filter_pattern;
    int result;
    // Lists the expected children in file order; an empty list means no record was kept.
    std::vector<Record> records;
  } cases[] = {
      {"one field per line", kThreeItems, -1, nullptr, nullptr, 1, {kAlpha, kBeta, kApple}},
      {"no whitespace at all",
       std::string(kDeclaration) + "<list><item><name>alpha</name><url>http://a/</url></item>"
                                   "<item><name>Beta</name><url>http://b/</url></item></list>",
       -1,
       nullptr,
       nullptr,
       1,
       {kAlpha, kBeta}},
      {"record limit", kThreeItems, 2, nullptr, nullptr, 1, {kAlpha, kBeta}},
      {"filter on a field, any case", kThreeItems, -1, "name", "^a", 1, {kAlpha, kApple}},
      {"filter on a missing field", kThreeItems, -1, "title", ".", 1, {}},
      {"200 bytes without declaration", std::string(200, 't'), -1, nullptr, nullptr, 0, {}},
      {"declaration without a blank before ?>",
       "<?xml version=\"1.0\"?>\n<list>\n" + Item("alpha", "http://a/") + "</list>\n",
       -1,
       nullptr,
       nullptr,
       0,
       {}},
      {"30 bytes without declaration",
       "<l><i><n>x</n><u>y</u></i></l>",
       -1,
       nullptr,
       nullptr,
       1,
       {{{"n", "x"}, {"u", "y"}}}},
      {"nested element inside a field",
       std::string(kDeclaration) + "<list><item><note>a<b>bold</b>c</note></item><item><note>x</note></item></list>",
       -1,
       nullptr,
       nullptr,
       1,
       {{{"note", "abbold/bc"}}, {{"note", "x"}}}},
      {"field with attributes ends the record's fields",
       std::string(kDeclaration) + "<list><item><name>n</name><link href=\"h\">l</link><url>u</url></item>"
                                   "<item><name>m</name></item></list>",
       -1,
       nullptr,
       nullptr,
       1,
       {{{"name", "n"}}, {{"name", "m"}}}},
      {"simple elements before the records are skipped",
       std::string(kDeclaration) + "<list>\n<version>2</version>\n" + Item("alpha", "http://a/") + "</list>",
       -1,
       nullptr,
       nullptr,
       1,
       {kAlpha}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh directory and parser, so no record from an earlier case can carry
    // over.
    ScratchDir dir;
    dir.Put("list.xml", c.content);
    CSimpleXMLParse parser;
    parser.SetMaxChild(c.max);
    // filter_field and filter_pattern may be null; that is the unfiltered load.
    EXPECT_EQ(parser.LoadFile(dir.Path("list.xml").c_str(), c.filter_field, c.filter_pattern), c.result);
    EXPECT_EQ(Records(parser), c.records);
  }
}

TEST(SimpleXMLParse, NamesAndAccessors) {
  ScratchDir dir;
  dir.Put("list.xml", kThreeItems);
  CSimpleXMLParse parser;
  EXPECT_EQ(parser.GetChild(0), nullptr);
  ASSERT_EQ(parser.LoadFile(dir.Path("list.xml").c_str()), 1);
  EXPECT_STREQ(parser.m_root_node_name.GetData(), "list");
  EXPECT_STREQ(parser.m_child_node_name.GetData(), "item");
  ASSERT_EQ(parser.GetCountChild(), 3);
  // A negative index yields the first record, and an index past the end yields null.
  EXPECT_EQ(parser.GetChild(-1), parser.GetChild(0));
  EXPECT_EQ(parser.GetChild(3), nullptr);
  EXPECT_STREQ(parser.GetChild(2)->GetValue("name"), "Apple");
  // A missing name and a null name both read as "", never as null.
  EXPECT_STREQ(parser.GetChild(2)->GetValue("title"), "");
  EXPECT_STREQ(parser.GetChild(2)->GetValue(nullptr), "");

  // A second load replaces the first one's records; a failed one empties them.
  EXPECT_EQ(parser.LoadFile(nullptr), 0);
  // A load that fails, whether on a missing file or on text without a declaration, returns 0 and
  // leaves no records behind.
  EXPECT_EQ(parser.LoadFile(dir.Path("missing.xml").c_str()), 0);
  dir.Put("text.txt", std::string(100, 'x'));
  EXPECT_EQ(parser.LoadFile(dir.Path("text.txt").c_str()), 0);
  EXPECT_EQ(parser.GetCountChild(), 0);
}

TEST(SimpleXMLParse, StartAtATenthOfALargeFile) {
  std::string content = std::string(kDeclaration) + "<list>\n";
  for (int i = 0; i < 1000; ++i) content += Item("n" + std::to_string(i), "u");
  content += "</list>\n";
  ScratchDir dir;
  dir.Put("big.xml", content);
  CSimpleXMLParse whole;
  ASSERT_EQ(whole.LoadFile(dir.Path("big.xml").c_str()), 1);
  EXPECT_EQ(whole.GetCountChild(), 1000);

  CSimpleXMLParse half;
  // With SetPartSeek(5) this test expects between 400 and 600 of the 1000 records.
  half.SetPartSeek(5);
  ASSERT_EQ(half.LoadFile(dir.Path("big.xml").c_str()), 1);
  EXPECT_GT(half.GetCountChild(), 400);
  EXPECT_LT(half.GetCountChild(), 600);
  // Every record read is whole: the one cut by the jump is skipped.
  const std::string first = half.GetChild(0)->GetValue("name");
  // Record names are "n" plus their index, so the first name read shows where reading began. If it
  // is "n517", a full read to the end gives 1000 - 517 = 483 records.
  const int number = std::stoi(first.substr(1));
  EXPECT_EQ(half.GetCountChild(), 1000 - number);
  EXPECT_STREQ(half.GetChild(0)->GetValue("url"), "u");
}

// Tag search must not rescan a long line for every "<" on it: a file of
// brackets without a ">" would otherwise keep the loader busy for hours.
TEST(SimpleXMLParse, UnclosedBracketsDoNotStallTheLoader) {
  const std::string brackets(256 * 1024, '<');
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"before the root", std::string(kDeclaration) + brackets},
      {"inside a record", std::string(kDeclaration) + "<list>\n<item><name>a</name>" + brackets + "</item>\n"},
  };
  // One directory serves both cases; Put rewrites brackets.xml, and each case gets a new parser.
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Put("brackets.xml", c.content);
    CSimpleXMLParse parser;
    // LoadFile must return 1 in reasonable time, even though no '>' ever closes the brackets.
    EXPECT_EQ(parser.LoadFile(dir.Path("brackets.xml").c_str()), 1);
  }
}

TEST(SimpleXMLItmesChild, AddValueKeepsOneTextPerName) {
  CSimpleXMLItmesChild record;
  // A null name or null text is refused. An empty name is accepted, but nothing is stored.
  EXPECT_FALSE(record.AddValue(nullptr, "v"));
  EXPECT_FALSE(record.AddValue("k", nullptr));
  EXPECT_TRUE(record.AddValue("", "v"));
  EXPECT_EQ(record.GetCount(), 0);
  EXPECT_TRUE(record.AddValue("k", "one"));
  // A second text under the same name replaces the first, so the count stays 1.
  EXPECT_TRUE(record.AddValue("k", "two"));
  EXPECT_EQ(record.GetCount(), 1);
  EXPECT_STREQ(record.GetValue("k"), "two");
  CSimpleXMLItmesChild copy;
  // The copy survives Reset of the original, so assignment copies the fields rather than sharing
  // them.
  copy = record;
  record.Reset();
  EXPECT_EQ(record.GetCount(), 0);
  EXPECT_STREQ(copy.GetValue("k"), "two");
}

}  // namespace
