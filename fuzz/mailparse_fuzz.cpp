// Feeds arbitrary bytes to the mail parser (NUL bytes split the input into
// appended pieces, as a text ends there) and checks what it promises: the
// header and body are the raw text split in two, values have their bounds
// and their cleaning, every part has a type and content, part getters
// outside the list give "", a second parse appends the same parts again,
// and the header scanners agree with the patterns they stand for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engines/mail/mail_patterns.h"
#include "engines/mail/parsemail.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool HasAny(const char* text, const char* bytes) { return std::strpbrk(text, bytes) != nullptr; }

void CheckValue(const char* text, bool lower) {
  Check(text != nullptr && std::strlen(text) <= 4095);
  if (lower) Check(!HasAny(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
}

void CheckCharset(const char* text) {
  CheckValue(text, true);
  const size_t n = std::strlen(text);
  Check(!HasAny(text, "\r\n\"") && (n == 0 || (text[0] != ' ' && text[n - 1] != ' ')));
}

// The first capture of the pattern, or "(none)".
std::string ByPattern(const std::string& text, const char* pattern) {
  String subject(text.c_str());
  if (!subject.eq(pattern, 1)) return "(none)";
  return subject.m_result.GetSize() > 0 ? subject.m_result.GetAt(0).GetData() : "";
}

std::string Shown(std::optional<std::string_view> v) { return v ? std::string(*v) : "(none)"; }

// Small headers only: the patterns themselves are not linear.
void CompareWithPatterns(const std::string& header) {
  namespace mp = mail_patterns;
  Check(Shown(mp::FieldAfterBlank(header, "from:")) == ByPattern(header, "From\\:\\s+?(.+)"));
  Check(Shown(mp::MessageIdDomain(header)) == ByPattern(header, "Message-Id:\\s+?<.+?@(.+?)>"));
  Check(Shown(mp::ValueUntil(header, "content-type: ", ';')) == ByPattern(header, "Content-Type\\: (.+?);"));
  Check(Shown(mp::ValueUntil(header, "boundary=\"", '"')) == ByPattern(header, "boundary=\"(.+?)\""));
  Check(Shown(mp::RestOfLine(header, "charset=")) == ByPattern(header, "charset\\=(.+)"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CParseMail mail;
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\0', start), input.size());
    mail.AddStreaming(input.substr(start, end - start).c_str());
    start = end + 1;
  }
  const std::string raw = mail.GetRawEmail();
  Check(mail.GetLen() == static_cast<int>(raw.size()));
  Check(mail.Parse() == !raw.empty());

  const std::string header = mail.GetHeader(), body = mail.GetBody();
  Check(header + body == raw || (raw.empty() && body.empty()));
  CheckValue(mail.GetSubject(), false);
  Check(!HasAny(mail.GetSubject(), "\r\n"));
  CheckValue(mail.GetMailFrom(), false);
  CheckValue(mail.GetMailTo(), false);
  CheckValue(mail.GetContentType(), true);
  CheckValue(mail.GetContentTransferEncoding(), true);
  Check(!HasAny(mail.GetContentTransferEncoding(), "\r\n"));
  CheckCharset(mail.GetCharset());

  const int count = mail.GetAttachmentCount();
  for (int i = 0; i < count; ++i) {
    Check(*mail.GetAttachmentBuffer(i) != '\0' && *mail.GetAttachmentContentType(i) != '\0');
    Check(std::strstr(body.c_str(), mail.GetAttachmentBuffer(i)) != nullptr);
    CheckValue(mail.GetAttachmentContentType(i), true);
    CheckCharset(mail.GetAttachmentCharset(i));
    CheckValue(mail.GetAttachmentContentTransferEncoding(i), true);
  }
  for (int i : {-1, count}) Check(*mail.GetAttachmentBuffer(i) == '\0' && *mail.GetAttachmentCharset(i) == '\0');

  if (header.size() < 2048) CompareWithPatterns(header);

  mail.Parse();
  Check(mail.GetAttachmentCount() == 2 * count);
  mail.Clear();
  Check(mail.GetLen() == 0 && *mail.GetBody() == '\0' && mail.GetAttachmentCount() == 0);
  return 0;
}
