// The parts of the antispam scripts that ran past their time limit in one
// load of the scripts. Top-level code and OnDestroyThis take nothing from a
// session: once one has overrun, it would only overrun again in every
// worker and every session until the scripts are loaded anew, so the
// workers stop running it for the rest of that load. Any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>

class CScriptOverruns {
public:
  enum class Part { TopLevel, OnDestroyThis };

  // `part` of the script at `path` overran in load `generation`. A record of
  // a newer load forgets the older ones; one of an older load is dropped.
  void Record(unsigned int generation, Part part, const std::string& path);
  // True when `part` of the script at `path` overran in load `generation`.
  bool Overran(unsigned int generation, Part part, const std::string& path) const;

private:
  mutable std::mutex m_mutex;
  unsigned int m_generation = 0;
  std::set<std::pair<Part, std::string>> m_overran;  // of m_generation
};
