// CBayesWord: the token list the Bayes filter learns and classifies. Tokens
// come from the subject, the From and To values, the Message-Id domain, the
// body or its parts, and fixed 7-byte slices of the raw message; long words
// and whole lines are replaced by their MD5 digests.
//
// Not locked: a list belongs to one thread.
#pragma once

#include <string_view>

#include "base/str.h"
#include "base/vector.h"

class CParseMail;

class CBayesWord {
public:
  // Most word tokens one text gives; the 7-byte slices stop past it too.
  static constexpr int kMaxWordsPerText = 100;

  // Builds the list of the parsed message; false without a message or with
  // an empty raw text, and the list then stays as it was.
  bool Elaborate(CParseMail* mail);

  // The tokenisers, each appending to m_words (exposed for tests).
  void AddWords(std::string_view text);
  void AddLines(std::string_view text);
  void AddSevens(std::string_view text);

  // Duplicates are kept: each copy counts.
  Vector<String> m_words;

private:
  void AddToken(std::string_view token);
  void AddDigest(std::string_view text);
};
