#pragma once

#include <string>
#include <vector>

#include "base/str.h"

// The crontab file: one job per line, "job line=signature".
struct CCronTabEntry {
  String job;
  String signature;
};

// The entries of a crontab text, in file order. Lines end at "\n" (the last
// one also without it); every "\r" is dropped. The job line is the text
// before the first "=", the signature the text up to a second "="; both lose
// their leading and trailing blanks. Lines with an empty job line are left
// out.
std::vector<CCronTabEntry> ParseCronTab(const char* text);

// Trims a job line or signature as the reader does: leading and trailing
// blanks go. False, leaving text as it was, when it holds a CR, a LF or
// (job lines and signatures alike) an "=", which would not read back.
bool CleanCronTabField(String& text);

// The line Save writes for a job.
std::string CronTabLine(const char* job, const char* signature);

// The whole content of a file; false when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::string& content);
