#include "core/smtp_reply_text.h"

#include <strings.h>

#include <cstring>

#include "core/byte_text.h"

namespace {

// A reply line "ddd-..." continues; anything else ends its reply.
bool IsContinuationLine(const char* line, int length) { return length >= 4 && line[3] == '-'; }

// True for "250-KEYWORD" or "250 KEYWORD" (any case), the keyword ending the
// line or followed by a blank.
bool IsExtensionLine(const char* line, int length, const char* keyword) {
  const int keyword_length = static_cast<int>(std::strlen(keyword));
  if (length < 4 + keyword_length || std::strncmp(line, "250", 3) != 0) return false;
  if (line[3] != '-' && line[3] != ' ') return false;
  if (strncasecmp(line + 4, keyword, keyword_length) != 0) return false;
  const int after = 4 + keyword_length;
  return after == length || line[after] == ' ' || line[after] == '\r' || line[after] == '\n';
}

// CHUNKING and BINARYMIME: no BDAT framing. XCLIENT, XFORWARD and STARTTLS:
// refused from clients, so not offered to them.
bool IsUncarried(const char* line, int length) {
  for (const char* keyword : {"CHUNKING", "BINARYMIME", "XCLIENT", "XFORWARD", "STARTTLS"})
    if (IsExtensionLine(line, length, keyword)) return true;
  return false;
}

}  // namespace

int CompleteRepliesLength(const String& pending) {
  const char* data = pending.GetData();
  int complete = 0;
  for (int line = 0; line < pending.size();) {
    const void* lf = std::memchr(data + line, '\n', pending.size() - line);
    if (lf == nullptr) break;
    const int next = static_cast<int>(static_cast<const char*>(lf) - data) + 1;
    if (!IsContinuationLine(data + line, next - line)) complete = next;
    line = next;
  }
  return complete;
}

void RemoveUncarriedExtensions(String& reply) {
  if (FindBytes(reply, "250") < 0) return;
  const char* data = reply.GetData();
  String result;
  int kept_line = -1;  // offset in `result` of the last line kept
  for (int line = 0; line < reply.size();) {
    const void* lf = std::memchr(data + line, '\n', reply.size() - line);
    const int next = lf ? static_cast<int>(static_cast<const char*>(lf) - data) + 1 : reply.size();
    const int length = next - line;
    if (IsUncarried(data + line, length)) {
      // A removed final line hands its role to the kept line before it.
      if (!IsContinuationLine(data + line, length) && kept_line >= 0 && result.size() - kept_line >= 4 &&
          result[kept_line + 3] == '-')
        result[kept_line + 3] = ' ';
    } else {
      kept_line = result.size();
      result.append(data + line, length);
    }
    line = next;
  }
  if (result.size() != reply.size()) reply = result;
}

String FirstLine(const String& text) {
  String line;
  const int lf = FindBytes(text, "\n");
  if (lf >= 0) line.append(text.GetData(), lf);
  return line;
}
