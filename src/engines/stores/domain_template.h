// The template every local domain is built from: its variables with their
// defaults and its tables with their file paths.
#pragma once

#include <map>
#include <string>

#include "base/str.h"

class CFileINI;
class CLogSimple;

// Tells, at level 0 in log and to the operator, each line the last load of
// ini skipped and each text a NUL byte kept it from reading, naming the file
// as "<what> <path>": a damaged file would otherwise be read in part without
// a word.
void TellSkippedText(CFileINI& ini, const char* what, const char* path, CLogSimple* log);

// In a default and in a path, every "[domain]" stands for the domain name.
struct DomainTemplate {
  // Variable name -> default; table name -> path under "db/". Ascending.
  std::map<std::string, std::string> variables;
  std::map<std::string, std::string> tables;

  // Reads the sections "ADD_VARIABLES" and "ADD_DBRAM" of the INI file path
  // (nothing else). Items without a name are skipped; a table path that is
  // empty, absolute, has a ".." segment or repeats another table's path is
  // left out and logged (level 1); skipped lines are told (TellSkippedText).
  // False, with this template unchanged, when the file cannot be read.
  bool Read(const char* path, CLogSimple* log);

  // text with every "[domain]" replaced by domain.
  static String ForDomain(const std::string& text, const char* domain);
  // True when the text depends on the domain name.
  static bool NamesDomain(const std::string& text);
};
