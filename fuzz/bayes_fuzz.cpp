// Feeds arbitrary bytes to the Bayes filter and the greylist. The bytes are
// a message: its tokens are 4 to 32 bytes long; learned as spam in a fresh
// store it classifies as spam, learned twice as ham after that as ham. The
// same bytes cut at '|' give the five fields of PrepareTriples: every triplet
// it builds has exactly three fields, and once added, the list passes a
// zero embargo.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/utility.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/bayes_words.h"
#include "engines/stores/greylist.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

CGreyList& Grey() {
  static std::unique_ptr<CGreyList> grey;
  if (!grey) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string app = tmp != nullptr ? tmp : "/tmp";
    SetAppPath(app.c_str());
    mkdir((app + "/db").c_str(), 0700);
    grey = std::make_unique<CGreyList>();
    grey->SetTimeOfImbargo(0, 60);
  }
  return *grey;
}

void Bayes(const std::string& input) {
  CParseMail mail;
  mail.LoadMail(input.c_str());
  mail.Parse();
  CBayesWord words;
  if (!words.Elaborate(&mail)) {
    Check(mail.GetLen() == 0);
    return;
  }
  for (int i = 0; i < words.m_words.size(); ++i) {
    const int n = words.m_words[i].GetLength();
    Check(n >= 4 && n <= 32);
  }
  CBayes bayes;
  if (words.m_words.size() == 0) {
    Check(bayes.IsSpam(&words, nullptr) == CBayes::kUndecided);
    return;
  }
  bayes.PopolateDB(&words, 1);
  Check(bayes.IsSpam(&words, nullptr) == CBayes::kSpam);
  bayes.PopolateDB(&words, 2);
  bayes.PopolateDB(&words, 2);
  Check(bayes.IsSpam(&words, nullptr) == CBayes::kHam);
  bayes.RemoveNeutral(false);
}

void Greylist(const std::string& input) {
  std::vector<std::string> fields(5);
  size_t field = 0;
  for (char c : input) {
    if (c == '|' && field < 4) {
      ++field;
    } else {
      fields[field] += c;
    }
  }
  CGreyList& grey = Grey();
  String res;
  const std::string list = grey.PrepareTriples(res, fields[0].c_str(), fields[1].c_str(), fields[2].c_str(),
                                               fields[3].c_str(), fields[4].c_str());
  if (list.empty()) return;  // a recipient list that starts with a blank
  int separators = 0;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] != CGreyList::kTripletSep) {
      separators += list[i] == CGreyList::kFieldSep;
      continue;
    }
    Check(separators == 2 && i > start);
    separators = 0;
    start = i + 1;
  }
  Check(grey.AddGreyList(list.c_str(), nullptr) == 1);
  Check(grey.ByPassGreyList(list.c_str(), nullptr) == 1);
  if (grey.GetRecordCount() > 10000) grey.Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Bayes(input.substr(0, input.find('\0')));
  Greylist(input.substr(0, input.find('\0')));
  return 0;
}
