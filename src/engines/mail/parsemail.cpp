#include "engines/mail/parsemail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/savefile.h"
#include "engines/mail/mail_patterns.h"
#include "engines/mail/substring_search.h"

namespace {

constexpr std::string_view kContentType = "content-type: ";
constexpr std::string_view kCharset = "charset=";
constexpr std::string_view kTransferEncoding = "content-transfer-encoding: ";
constexpr std::string_view kBoundary = "boundary=\"";
// A value taken from a header line is kept as a pattern capture is: at most
// this many bytes.
constexpr size_t kCaptureLimit = 4095;
constexpr size_t kFileRead = 1024;

std::string_view Text(const String& s) {
  const char* data = s.GetData();
  return data ? std::string_view(data, static_cast<size_t>(s.GetLength())) : std::string_view();
}

const char* TextOrEmpty(const String& s) { return s.GetData() ? s.GetData() : ""; }

void SetText(String& field, std::string_view value) {
  field.Empty();
  field.append(value.data(), static_cast<int>(value.size()));
}

void SetCapture(String& field, std::string_view value) { SetText(field, value.substr(0, kCaptureLimit)); }

// The value without the bytes listed in drop.
void SetWithout(String& field, std::string_view value, std::string_view drop) {
  field.Empty();
  for (char c : value) {
    if (drop.find(c) == std::string_view::npos) field.append(c);
  }
}

void SetLowerCapture(String& field, std::string_view value) {
  SetCapture(field, value);
  field.MakeLower();
}

// Charset values: without line breaks and quotes, trimmed of spaces, lower case.
void SetCleanCapture(String& field, std::string_view value) {
  SetWithout(field, value.substr(0, kCaptureLimit), "\n\"\r");
  field.Trim();
  field.MakeLower();
}

void SetTransferEncoding(String& field, std::string_view value) {
  SetWithout(field, value.substr(0, kCaptureLimit), "\n\r");
  field.MakeLower();
}

// The three content values of a header or of a part; each one not found keeps
// its old text.
void ReadContentFields(std::string_view text, String& type, String& charset, String& encoding) {
  if (auto v = mail_patterns::ValueUntil(text, kContentType, ';')) SetLowerCapture(type, *v);
  if (auto v = mail_patterns::RestOfLine(text, kCharset)) SetCleanCapture(charset, *v);
  if (auto v = mail_patterns::RestOfLine(text, kTransferEncoding)) SetTransferEncoding(encoding, *v);
}

// A part's content starts 2 bytes into its first empty line, so after CRLF
// line ends it begins with "\r\n".
void ReadPart(std::string_view chunk, CParseMail::ALLEGATO& part) {
  ReadContentFields(chunk, part.type, part.charset, part.content_transfer_encoding);
  size_t empty_line = chunk.find("\r\n\r\n");
  if (empty_line == std::string_view::npos) empty_line = chunk.find("\n\n");
  if (empty_line != std::string_view::npos) SetText(part.msg, chunk.substr(empty_line + 2));
}

}  // namespace

void CParseMail::ALLEGATO::clear() {
  type.Empty();
  msg.Empty();
  charset.Empty();
  content_transfer_encoding.Empty();
}

CParseMail::CParseMail() = default;

CParseMail::~CParseMail() = default;

bool CParseMail::LoadMail(const char* text) {
  if (text == nullptr) return false;
  m_email = text;
  return true;
}

bool CParseMail::LoadFromFile(const char* path) {
  if (path == nullptr) return false;
  // Regular files only: a script naming a pipe would wait for a writer
  // forever, and a device such as /dev/zero never ends.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char chunk[kFileRead];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      m_email.append(chunk, static_cast<int>(strnlen(chunk, static_cast<size_t>(got))));
    }
  }
  ::close(fd);
  return true;
}

bool CParseMail::SaveInFile(const char* path) {
  if (path == nullptr || m_email.GetLength() == 0) return false;
  CSaveFile file(path);
  return file.WriteText(m_email.GetData()) && file.Commit();
}

void CParseMail::AddStreaming(const char* text) { m_email.append(text); }

bool CParseMail::Parse() {
  const std::string_view mail = Text(m_email);
  if (mail.empty()) return false;
  const auto header = mail_patterns::Header(mail);
  if (!header) {
    SetText(m_body, mail);
    return true;
  }
  SetText(m_header, *header);
  if (auto v = mail_patterns::Subject(*header)) SetWithout(m_subject, v->substr(0, kCaptureLimit), "\n\r");
  if (auto v = mail_patterns::FieldAfterBlank(*header, "from:")) SetCapture(m_header_from, *v);
  if (auto v = mail_patterns::FieldAfterBlank(*header, "to:")) SetCapture(m_header_to, *v);
  if (auto v = mail_patterns::MessageIdDomain(*header)) SetCapture(m_header_msgid, *v);
  SetText(m_body, mail.substr(header->size()));
  ReadContentFields(*header, m_type, m_charset, m_content_transfer_encoding);
  const auto boundary = mail_patterns::ValueUntil(*header, kBoundary, '"');
  if (!boundary) return true;
  SetCapture(m_boundary, *boundary);
  CutParts();
  return true;
}

// Each chunk runs from behind one boundary to the "--" that opens the next
// delimiter line; what follows the last boundary is a part only when it has a
// Content-Type (a message cut short inside its last part).
void CParseMail::CutParts() {
  const std::string_view body = Text(m_body);
  const std::string_view boundary = Text(m_boundary);
  const size_t b = boundary.size();
  const SubstringSearch search(boundary);
  size_t pos = search.Find(body, 0);
  if (pos == std::string_view::npos) return;
  for (size_t next; (next = search.Find(body, pos + b)) != std::string_view::npos; pos = next) {
    // Boundaries closer than two bytes apart leave an empty chunk.
    const size_t count = next >= pos + b + 2 ? next - pos - b - 2 : 0;
    if (count > 0) KeepPart(body.substr(pos + b, count));
  }
  const std::string_view last = body.substr(pos + b);
  if (mail_patterns::ValueUntil(last, kContentType, ';')) KeepPart(last);
}

// Reads the chunk into a new last part, kept when it has a type and content.
void CParseMail::KeepPart(std::string_view chunk) {
  const int count = m_allegati.GetSize();
  // Room doubles, so many parts cost linear time.
  if (count > 0) m_allegati.SetSize(count, std::max(16, count));
  m_allegati.SetSize(count + 1);
  ALLEGATO& part = m_allegati.ElementAt(count);
  ReadPart(chunk, part);
  if (part.msg.IsEmpty() || part.type.IsEmpty()) m_allegati.RemoveAt(count);
}

void CParseMail::Clear() {
  m_email.FreeExtra();
  m_header.FreeExtra();
  m_body.FreeExtra();
  m_type.Empty();
  m_content_transfer_encoding.Empty();
  m_charset.Empty();
  m_boundary.Empty();
  m_subject.Empty();
  m_header_from.Empty();
  m_header_to.Empty();
  m_header_msgid.Empty();
  m_allegati.RemoveAll();
  stemp.Empty();
}

const char* CParseMail::GetRawEmail() const { return TextOrEmpty(m_email); }
const char* CParseMail::GetHeader() const { return TextOrEmpty(m_header); }
const char* CParseMail::GetBody() const { return TextOrEmpty(m_body); }
const char* CParseMail::GetSubject() const { return TextOrEmpty(m_subject); }
const char* CParseMail::GetMailFrom() const { return TextOrEmpty(m_header_from); }
const char* CParseMail::GetMailTo() const { return TextOrEmpty(m_header_to); }
const char* CParseMail::GetContentType() const { return TextOrEmpty(m_type); }
const char* CParseMail::GetContentTransferEncoding() const { return TextOrEmpty(m_content_transfer_encoding); }
const char* CParseMail::GetCharset() const { return TextOrEmpty(m_charset); }

int CParseMail::GetLen() const { return m_email.GetLength(); }

int CParseMail::GetAttachmentCount() const { return m_allegati.GetSize(); }

int CParseMail::validindex(int i) const { return (i >= 0 && i < m_allegati.GetSize()) ? 1 : 0; }

const char* CParseMail::PartField(int i, String ALLEGATO::*field) {
  if (!validindex(i)) return "";
  stemp.Empty();
  stemp = m_allegati.ElementAt(i).*field;
  return TextOrEmpty(stemp);
}

const char* CParseMail::GetAttachmentBuffer(int i) { return PartField(i, &ALLEGATO::msg); }
const char* CParseMail::GetAttachmentContentType(int i) { return PartField(i, &ALLEGATO::type); }
const char* CParseMail::GetAttachmentContentTransferEncoding(int i) {
  return PartField(i, &ALLEGATO::content_transfer_encoding);
}
const char* CParseMail::GetAttachmentCharset(int i) { return PartField(i, &ALLEGATO::charset); }
