/*
 * Reads and writes the crontab text. ParseCronTab walks the text one character at a time, drops
 * every CR and hands each line to AddLine, which keeps the trimmed text before the first "=" as
 * the job and the trimmed text between the first and a second "=" as the signature. CronTabLine
 * writes "job=signature\n" lines, and CleanCronTabField refuses fields that would not parse back
 * unchanged.
 */
#include "servers/cron/cron_tab.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Leading and trailing blanks (' ' only) go.
std::string TrimBlanks(const std::string& text) {
  // Example: "  ab " gives first 2 and last 3, so substr(2, 2) is "ab"; an empty or all-blank text
  // gives "".
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

void AddLine(std::vector<CCronTabEntry>& entries, const std::string& line) {
  const size_t first_eq = line.find('=');
  const std::string job = TrimBlanks(line.substr(0, first_eq));
  if (job.empty()) return;
  std::string signature;
  if (first_eq != std::string::npos) {
    const size_t second_eq = line.find('=', first_eq + 1);
    signature = TrimBlanks(
        line.substr(first_eq + 1, second_eq == std::string::npos ? std::string::npos : second_eq - first_eq - 1));
  }
  entries.push_back(CCronTabEntry{String(job.c_str()), String(signature.c_str())});
}

}  // namespace

std::vector<CCronTabEntry> ParseCronTab(const char* text) {
  std::vector<CCronTabEntry> entries;
  if (text == nullptr) return entries;
  std::string line;
  // A last line without "\n" is still added when the "\0" is reached; the empty line after a final
  // "\n" is dropped by AddLine.
  for (const char* p = text;; ++p) {
    if (*p == '\n' || *p == '\0') {
      AddLine(entries, line);
      line.clear();
      if (*p == '\0') break;
    } else if (*p != '\r') {
      line += *p;
    }
  }
  return entries;
}

bool CleanCronTabField(String& text) {
  const char* data = text.GetData() != nullptr ? text.GetData() : "";
  if (std::strpbrk(data, "\r\n=") != nullptr) return false;
  text = TrimBlanks(data).c_str();
  return true;
}

std::string CronTabLine(const char* job, const char* signature) {
  std::string line(job != nullptr ? job : "");
  line += '=';
  line += signature != nullptr ? signature : "";
  line += '\n';
  return line;
}

bool ReadWholeFile(const char* path, std::string& content) {
  content.clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}
