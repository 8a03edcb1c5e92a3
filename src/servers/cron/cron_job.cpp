/*
 * Decides whether a crontab line is due: CalcolateJob reads the local time from the clock, splits
 * the line at spaces and checks five fields against minute, hour, day, month and weekday through
 * Macro, keeping the sixth as the script name.
 */
#include "servers/cron/cron_job.h"

#include <cstring>
#include <string>

#include "base/textnum.h"
#include "base/utility.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when text holds at least one character and only decimal digits.
bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (!IsDigit(*text)) return false;
  }
  return true;
}

// The start of the digits of a step "*/S" that ends the field, or null.
const char* StepDigits(const char* field) {
  for (const char* star = std::strstr(field, "*/"); star != nullptr; star = std::strstr(star + 1, "*/")) {
    if (AllDigits(star + 2)) return star + 2;
  }
  return nullptr;
}

bool ListMatches(const char* field, int value) {
  String piece;
  for (int i = 0; SubString(piece, field, i, ','); ++i) {
    if (TextToInt(piece.GetData()) == value) return true;
  }
  return false;
}

// A range "A-B" of digits only; false for any other form.
bool ReadRange(const char* field, int& from, int& to) {
  const char* dash = std::strchr(field, '-');
  if (dash == nullptr || dash == field) return false;
  const std::string start(field, dash);
  if (!AllDigits(start.c_str()) || !AllDigits(dash + 1)) return false;
  from = TextToInt(start.c_str());
  to = TextToInt(dash + 1);
  return true;
}

}  // namespace

CCronJob::CCronJob(const char* jobcmd, const char* signature, const CCronClock* clock)
    : m_clock(clock != nullptr ? clock : &CCronClock::System()), m_jobcmd(jobcmd) {
  if (signature != nullptr) m_signature = signature;
  RefreshTime();
}

void CCronJob::RefreshTime() { m_stm = m_clock->LocalNow(); }

bool CCronJob::Macro(const String& field, int low, int high, int wrap, int value) {
  const char* text = field.GetData() != nullptr ? field.GetData() : "";
  if (std::strcmp(text, "*") == 0) return true;
  if (const char* digits = StepDigits(text)) {
    int step = TextToInt(digits);
    if (step < 1) step = 1;
    return value >= low && value <= high && (value - low) % step == 0;
  }
  if (AllDigits(text)) return TextToInt(text) == value;
  // The search for a comma starts after the first character, so a field that begins with a comma
  // is not read as a list.
  if (std::strchr(text + (text[0] != '\0' ? 1 : 0), ',') != nullptr) return ListMatches(text, value);
  int from = 0;
  int to = 0;
  if (!ReadRange(text, from, to)) return false;
  // Example: "60-5" for minutes has a start of 60, which reaches wrap 60 and so counts as 0; the
  // range then matches 0 to 5.
  if (from >= wrap) from = 0;
  return from <= value && value <= to;
}

bool CCronJob::CalcolateJob() {
  if (m_jobcmd.IsEmpty()) return false;
  RefreshTime();
  struct Bounds {
    int low, high, wrap, value;
  };
  // tm_mon counts months from 0, so 1 is added to compare it with the 1-to-12 field.
  const Bounds bounds[5] = {{0, 59, 60, m_stm.tm_min},
                            {0, 23, 24, m_stm.tm_hour},
                            {1, 31, 32, m_stm.tm_mday},
                            {1, 12, 13, m_stm.tm_mon + 1},
                            {0, 6, 7, m_stm.tm_wday}};
  m_script_name.Empty();
  int matched = 0;
  String field;
  // Only the first six fields are read; any text after the script name is ignored.
  for (int i = 0; i < 6 && SubString(field, m_jobcmd.GetData(), i, ' '); ++i) {
    field.Trim();
    if (i < 5) {
      const Bounds& b = bounds[i];
      if (Macro(field, b.low, b.high, b.wrap, b.value)) ++matched;
    } else {
      // Slashes and backslashes are removed, so the script name cannot point into another folder.
      field.Replace("/", "");
      field.Replace("\\", "");
      m_script_name = field;
    }
  }
  // Example: "0 3 * * 1 name" is due only at 03:00 on a Monday, where all five fields match and a
  // script name is present.
  return matched == 5 && !m_script_name.IsEmpty();
}
