// The linear substring search against the library's find, on texts over a
// two-letter alphabet where partial matches and fall-backs are the rule.
#include "engines/mail/substring_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

// Gives a text of random length from 0 to max_length in which each byte is 'b' when random() % 3
// is 0 and 'a' otherwise, so short needles keep nearly matching.
std::string RandomText(std::mt19937& random, size_t max_length) {
  std::string text(random() % (max_length + 1), 'a');
  for (char& c : text) c = random() % 3 ? 'a' : 'b';
  return text;
}

TEST(SubstringSearch, FindsWhatFindFindsFromEveryStart) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string needle = RandomText(random, 6);
    const std::string text = RandomText(random, 40);
    const SubstringSearch search(needle);
    // Starts run one past the end, where find gives npos; for an empty needle, npos is expected
    // from every start, not the start itself as find would give.
    for (size_t from = 0; from <= text.size() + 1; ++from) {
      const size_t expected = needle.empty() ? std::string_view::npos : std::string_view(text).find(needle, from);
      ASSERT_EQ(search.Find(text, from), expected) << "\"" << needle << "\" in \"" << text << "\" from " << from;
    }
  }
}

TEST(SubstringSearch, BytesOfEveryValue) {
  const std::string needle("\0\xff\0\xff\x80", 5);
  const std::string text = std::string("\0\xff\0\xff\0\xff\x80", 7) + needle;
  const SubstringSearch search(needle);
  // Text bytes 0 to 3 agree with the needle but byte 4 does not, so the search must fall back and
  // report the match at 2.
  EXPECT_EQ(search.Find(text, 0), 2u);
  EXPECT_EQ(search.Find(text, 3), 7u);
  EXPECT_EQ(search.Find(text, 8), std::string_view::npos);
}

}  // namespace
