#include "core/header_marking.h"

#include <strings.h>

#include <cstring>

#include "core/byte_text.h"

namespace {

// A message that starts with the empty line has no header at all.
bool HeaderIsEmpty(const String& message) { return message.size() >= 2 && message[0] == '\r' && message[1] == '\n'; }

// Offset of the line end before the empty line that ends a non-empty header, or -1.
int LastHeaderLineEnd(const String& message) { return HeaderIsEmpty(message) ? -1 : FindBytes(message, "\r\n\r\n"); }

// Length of the header block: up to its first empty line, else everything held.
int HeaderBlockLength(const String& message) {
  if (HeaderIsEmpty(message)) return 0;
  const int end = FindBytes(message, "\r\n\r\n");
  return end >= 0 ? end : message.size();
}

// Replaces bytes [from, from + count) of `message` by `with`.
void Splice(String& message, int from, int count, const String& with) {
  String result;
  const char* data = message.GetData();
  result.append(data, from);
  result.append(with);
  result.append(data + from + count, message.size() - from - count);
  message = result;
}

// Offset of the first header line starting with "Subject:" (any case), or -1.
int FindSubjectLine(const String& message, int header_length) {
  const char* data = message.GetData();
  static const int kNameLength = 8;  // "Subject:"
  for (int line = 0; line + kNameLength <= header_length;) {
    if (strncasecmp(data + line, "Subject:", kNameLength) == 0) return line;
    const char* next = static_cast<const char*>(std::memchr(data + line, '\n', header_length - line));
    if (next == nullptr) break;
    line = static_cast<int>(next - data) + 1;
  }
  return -1;
}

}  // namespace

void AppendHeaderLine(String& message, const char* line) {
  if (line == nullptr) return;
  const int end = LastHeaderLineEnd(message);
  if (end >= 0) {
    Splice(message, end, 0, String("\r\n") + line);
  } else {
    // No end of header held yet, or no header: a header line in front keeps
    // the header a header.
    Splice(message, 0, 0, String(line) + "\r\n");
  }
}

void TagSubjectLine(String& message, const char* tag) {
  if (tag == nullptr) return;
  const int header_length = HeaderBlockLength(message);
  const int line = FindSubjectLine(message, header_length);
  if (line < 0) {
    Splice(message, 0, 0, String("Subject: ") + tag + "\r\n");
    return;
  }
  const int value = line + 8;
  const char* data = message.GetData();
  const char* eol = static_cast<const char*>(std::memchr(data + value, '\n', message.size() - value));
  int value_end = eol ? static_cast<int>(eol - data) : message.size();
  if (value_end > value && data[value_end - 1] == '\r') --value_end;
  const int value_length = value_end - value;
  const bool blank = value_length == 0 || (value_length == 1 && data[value] == ' ');
  if (blank) {
    Splice(message, value, value_length, String(" ") + tag);
  } else {
    // The value keeps its leading blank behind the tag.
    Splice(message, value, 0, String(" ") + tag + " ");
  }
}
