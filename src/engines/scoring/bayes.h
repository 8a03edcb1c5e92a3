// CBayes: the Bayes filter's word store of signed 16-bit counts (positive
// leans to spam, negative to ham), its learning and classification, and the
// four quarantine stores with a copy of each quarantined message on disk.
//
// Every token and every quarantined message is found and read or changed in
// one hold of its store's lock, so a save that renumbers a store never makes
// one token's update land on another.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/db_ram.h"
#include "base/str.h"
#include "base/vector.h"

class CBayesWord;
class CParseMail;
class CQuarantineCopy;
class CStatitiche_Brevant;
class VX_Array;

// The result of one classification.
struct CBayes_res {
  CBayes_res() { Reset(); }
  void Reset();

  float m_ham;               // share of ham weight in all weight
  float m_spam;              // share of spam weight
  float m_neutral;           // share of unknown tokens
  float m_occorenze;         // the unknown-token limit in force
  int m_accuracy;            // all weight: spam + ham + unknown
  int m_total_word;          // tokens classified
  Vector<String> array_ham;  // "SCORE %d : %s" lines
  Vector<String> array_spam;
  Vector<String> array_neutral;
};

class CBayes : public CDB_RAM {
public:
  enum Verdict { kSpam = 1, kHam = 2, kUndecided = 3, kTooManyUnknown = 4 };
  enum Kind { kKindSpam = 1, kKindHam = 2, kKindNeutral = 3, kKindLearn = 4 };

  CBayes();

  // Opens and loads the word store and the quarantine stores, and creates
  // missing quarantine folders. A store file that is not loaded whole is
  // copied aside and told as every record store does (base/db_ram.h).
  void SuperLoad();

  // Learns the tokens: type 2 as ham, any other type as spam.
  void PopolateDB(CBayesWord* words, int type);
  // Percentage of unknown tokens below which a message can be judged.
  void SetMinOccorenze(float percent);
  float GetMinOccorenze() const { return m_occorenze.load(); }

  int IsSpam(CBayesWord* words, CBayes_res* res);
  int IsSpamScript(CBayesWord* words, VX_Array* arr);

  // Drops tokens whose count is 0 and saves when any was dropped or forced.
  void RemoveNeutral(bool forzesave);
  void RemoveNeutralScript(int n) { RemoveNeutral(n == 1); }
  // Saves the word store when it learned anything since its last save (the
  // shutdown save). False only for a failed save.
  bool SaveWordsIfChanged();

  // Keeps the message's raw text (up to its first NUL byte) in the
  // quarantine of the kind: true when it is kept (or was already), false for
  // no text, an unknown kind or a file that could not be written (told).
  bool AddQuarantena(CParseMail* mail, const char* from, const char* to, int type, CStatitiche_Brevant* stats);
  // Begins the quarantine copy of a message whose text the caller writes
  // (CQuarantineCopy). key: the digest that names it. Null for an unknown
  // kind, for a key the kind holds already (*already set) and for a folder
  // where no file can be made (told).
  std::unique_ptr<CQuarantineCopy> StartQuarantine(const char* key, int type, const char* from, const char* to,
                                                   const char* subject, CStatitiche_Brevant* stats, bool* already);
  // A quarantine file that could not be written: told at level 0 and to the
  // operator, at most once a minute per folder. error: an errno value.
  void TellUnwritable(const char* folder, int error);
  // Removes the expired quarantined messages and purges their records.
  void SanitizeAll();
  // The quarantine store "HAM", "SPAM", "NEUTRAL" or "LEARN" (any case).
  CDB_RAM* GetDBRam(const char* name);
  // "ham", "spam" (sums of counts) or "neutral" (tokens at 0), any case.
  int GetWordsCount(const char* name);

  // The clock of every store and of the expiry pass (tests inject one).
  void SetClock(Clock clock);

  CDB_RAM m_quarantena_neutral;
  CDB_RAM m_quarantena_learn;
  CDB_RAM m_quarantena_spam;
  CDB_RAM m_quarantena_ham;

  // Longest expiry pass over one quarantine store, in seconds.
  static constexpr int kSanitizeSeconds = 10;
  // Bytes of a cut recipient, sender or subject in a quarantine record.
  static constexpr int kCutField = 250;
  // Seconds between two notices of one unwritable quarantine folder.
  static constexpr int kUnwritableNoticeSeconds = 60;

private:
  struct Quarantine {
    CDB_RAM* store;
    const char* folder;   // under the application directory, with its '/'
    const char* counter;  // today's statistics
  };
  const Quarantine* QuarantineOf(int type) const;
  void SanitizeStore(const Quarantine& kind);
  void LoadStore(CDB_RAM& store, const char* name);
  bool SaveWords();
  int64_t Now() const;

  std::atomic<float> m_occorenze;
  std::atomic<bool> m_words_changed;
  Clock m_clock;
  Quarantine m_kinds[4];
  std::mutex m_told_lock;
  std::map<std::string, int64_t> m_told_at;  // folder -> time of its last notice
};
