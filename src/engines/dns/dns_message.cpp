/*
 * Builds one DNS query in a fixed buffer, then checks and parses the reply that comes back.
 * CDnsBuffer writes a header with a random non-zero id, and PushQuery encodes the name with
 * ChangetoDnsNameFormat and appends the type and class IN. A reply is copied into CDnsRES_RECORD
 * by SetReply or SetWholeReply, which set the reply length m_len. Answers matches the reply
 * against the query, and Elaborates walks its questions and answers through Get, the >> operators
 * and GetName. These readers share the read position m_nPointer and check m_len before each read;
 * a short read sets m_overrun, which fails the current parse.
 */
#include "engines/dns/dns_message.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using dns_wire::kHeaderSize;

// Query ids must not be guessable by whoever wants to slip in a forged
// reply, and 0 marks an empty reply buffer.
uint16_t RandomQueryId() {
  // Loops until the id is non-zero, because Elaborates takes id 0 for an empty buffer. getrandom
  // is retried when a signal interrupts it; any other failure or short read falls back to
  // std::random_device.
  for (;;) {
    uint16_t id = 0;
    ssize_t got = getrandom(&id, sizeof id, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof id)) {
      thread_local std::random_device device;
      id = static_cast<uint16_t>(device());
    }
    if (id != 0) return id;
  }
}

// Network order: the bytes 0x12 0x34 give 0x1234.
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

// Letters of names compare without regard to case; no other byte folds.
unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Only a byte with both top bits set starts a two-byte pointer; GetName takes any other byte as a
// label length.
bool IsPointerByte(unsigned char b) { return (b & 0xC0) == 0xC0; }

// Appends bytes as text up to the first zero byte.
void AppendText(String& out, const unsigned char* p, int n) {
  // A zero byte inside a label cuts the text there: the bytes a 0 b append only "a".
  const void* zero = std::memchr(p, 0, static_cast<size_t>(n));
  if (zero != nullptr) n = static_cast<int>(static_cast<const unsigned char*>(zero) - p);
  out.append(reinterpret_cast<const char*>(p), n);
}

// Length of name without one final dot.
int TextWithoutFinalDot(const char* name) {
  int n = static_cast<int>(std::strlen(name));
  if (n > 0 && name[n - 1] == '.') --n;
  return n;
}

}  // namespace

// ------------------------------------------------------------------ query

CDnsBuffer::CDnsBuffer(int size) : m_buf(nullptr), m_max_len(size >= kMinSize ? size : kMinSize), m_qname_len(0) {
  m_buf = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(m_max_len) + 1, 1));
  if (m_buf == nullptr) throw std::bad_alloc();
  ResetBuffer();
}

CDnsBuffer::~CDnsBuffer() { std::free(m_buf); }

void CDnsBuffer::ResetBuffer() {
  std::memset(m_buf, 0, static_cast<size_t>(m_max_len) + 1);
  Put16(m_buf, RandomQueryId());
  // Bit 0 of byte 2 is RD, and bytes 4-5 carry the question count, here 1.
  m_buf[2] = 0x01;  // rd: the server resolves for us
  Put16(m_buf + 4, 1);
  m_qname_len = 0;
  m_name.Empty();
}

uint16_t CDnsBuffer::GetId() const { return Get16(m_buf); }

int CDnsBuffer::ChangetoDnsNameFormat(unsigned char* dest, int room, const char* name) {
  if (dest == nullptr || name == nullptr) return -1;
  // strnlen stops at 255 characters, so a huge string is not scanned to its end; anything still
  // over 253 after dropping the final dot is refused.
  int text = static_cast<int>(strnlen(name, dns_wire::kMaxNameText + 2));
  if (text > 0 && name[text - 1] == '.') --text;
  // The wire form takes text + 2 bytes, one length byte before the first label and the closing
  // zero: "a.bc" (4 characters) becomes 01 a 02 b c 00 (6 bytes).
  if (text < 1 || text > dns_wire::kMaxNameText || text + 2 > room) return -1;
  // Each label's length byte takes the place of the dot before it.
  int out = 0;
  // Trace for "a.bc": the first pass finds the dot at 1 and writes label 1; the second finds no
  // dot, ends at 4 and writes label 2; start then becomes 5 and the loop stops. A leading dot or
  // two dots in a row make an empty label and give -1.
  for (int start = 0; start <= text;) {
    const char* dot = static_cast<const char*>(std::memchr(name + start, '.', static_cast<size_t>(text - start)));
    const int end = dot ? static_cast<int>(dot - name) : text;
    const int label = end - start;
    if (label < 1 || label > dns_wire::kMaxLabel) return -1;
    dest[out++] = static_cast<unsigned char>(label);
    std::memcpy(dest + out, name + start, static_cast<size_t>(label));
    out += label;
    start = end + 1;
  }
  dest[out++] = 0;
  return out;
}

bool CDnsBuffer::PushQuery(const char* name, int type) {
  ResetBuffer();
  // The name's room excludes the header and the 4 fixed bytes, so type and class always fit behind
  // the name; with 272 bytes the name gets 256.
  const int room = m_max_len - kHeaderSize - dns_wire::kQuestionFixed;
  const int encoded = ChangetoDnsNameFormat(m_buf + kHeaderSize, room, name);
  if (encoded < 0) {
    // Clears labels that were written before a later label failed. m_qname_len stays 0, so GetLen
    // reports that no query is held.
    std::memset(m_buf + kHeaderSize, 0, static_cast<size_t>(room));
    return false;
  }
  unsigned char* question = m_buf + kHeaderSize + encoded;
  Put16(question, static_cast<uint16_t>(type));
  Put16(question + 2, dns_wire::kClassIN);
  m_qname_len = encoded;
  m_name.append(name, TextWithoutFinalDot(name));
  return true;
}

int CDnsBuffer::GetLen() const {
  // 16 is the header plus four zeroed bytes.
  if (m_qname_len == 0) return 16;
  return kHeaderSize + m_qname_len + dns_wire::kQuestionFixed;
}

// ------------------------------------------------------------------ reply

CDnsRES_RECORD::CDnsRES_RECORD(int size)
    : m_buf(nullptr),
      m_max_len(size >= kMinSize ? size : kSmallSizeDefault),
      m_len(0),
      m_nPointer(0),
      m_overrun(false) {
  // The reply length starts at the capacity. The zeroed buffer then reads as id 0, which
  // Elaborates treats as empty.
  m_buf = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(m_max_len) + 1, 1));
  if (m_buf == nullptr) throw std::bad_alloc();
  m_len = m_max_len;
}

CDnsRES_RECORD::~CDnsRES_RECORD() { std::free(m_buf); }

int CDnsRES_RECORD::Reset(int pos) {
  const int old = m_nPointer;
  m_nPointer = pos < 0 ? 0 : (pos > m_len ? m_len : pos);
  return old;
}

void CDnsRES_RECORD::SetReplyLength(int n) { m_len = n < 0 ? 0 : (n > m_max_len ? m_max_len : n); }

void CDnsRES_RECORD::SetWholeReply(const void* data, int n) {
  // Null data counts as 0 bytes, and the size is capped at kMaxReply. The buffer only grows: a
  // 3000-byte reply into a 512-byte record reallocs to 3001 bytes, and SetReply then zeroes all of
  // it.
  const int needed = data == nullptr ? 0 : std::min(n, kMaxReply);
  if (needed > m_max_len) {
    auto* grown = static_cast<unsigned char*>(std::realloc(m_buf, static_cast<size_t>(needed) + 1));
    if (grown == nullptr) throw std::bad_alloc();
    m_buf = grown;
    m_max_len = needed;
  }
  SetReply(data, n);
}

void CDnsRES_RECORD::SetReply(const void* data, int n) {
  // Zeroing first keeps the bytes of an earlier, longer reply from lying behind a shorter one.
  std::memset(m_buf, 0, static_cast<size_t>(m_max_len) + 1);
  if (data == nullptr || n < 0) n = 0;
  if (n > m_max_len) n = m_max_len;
  if (n > 0) std::memcpy(m_buf, data, static_cast<size_t>(n));
  m_len = n;
}

void CDnsRES_RECORD::Restart() {
  std::memset(m_buf, 0, static_cast<size_t>(m_max_len) + 1);
  ListDnsRR.RemoveAll();
  m_len = m_max_len;
  m_nPointer = 0;
}

// Header fields read as 0 when fewer than 12 bytes came: ANCOUNT at offset 6, RCODE in the low 4
// bits of byte 3, TC as bit 0x02 of byte 2.
int CDnsRES_RECORD::GetAnswersCount() const { return m_len >= kHeaderSize ? Get16(m_buf + 6) : 0; }

uint16_t CDnsRES_RECORD::GetId() const { return m_len >= kHeaderSize ? Get16(m_buf) : 0; }

int CDnsRES_RECORD::GetRcode() const { return m_len >= kHeaderSize ? (m_buf[3] & 0x0F) : 0; }

bool CDnsRES_RECORD::IsTruncated() const { return m_len >= kHeaderSize && (m_buf[2] & 0x02) != 0; }

bool CDnsRES_RECORD::Get(void* dest, int n) {
  // After a failed read, the position jumps to the end, so each later read fails too and hands
  // back zeros. m_overrun stays set until Elaborates clears it.
  if (n < 0 || m_nPointer + n > m_len) {
    if (n > 0) std::memset(dest, 0, static_cast<size_t>(n));
    m_nPointer = m_len;
    m_overrun = true;
    return false;
  }
  std::memcpy(dest, m_buf + m_nPointer, static_cast<size_t>(n));
  m_nPointer += n;
  return true;
}

CDnsRES_RECORD& CDnsRES_RECORD::operator>>(uint8_t& value) {
  Get(&value, 1);
  return *this;
}

CDnsRES_RECORD& CDnsRES_RECORD::operator>>(uint16_t& value) {
  unsigned char b[2];
  Get(b, 2);
  value = Get16(b);
  return *this;
}

CDnsRES_RECORD& CDnsRES_RECORD::operator>>(uint32_t& value) {
  unsigned char b[4];
  Get(b, 4);
  // The bytes 00 00 0E 10 give 3600.
  value = static_cast<uint32_t>(Get16(b)) << 16 | Get16(b + 2);
  return *this;
}

// depth belongs to the caller and adds up across calls that share it. Example: at position 30 lie
// 03 w w w C0 0C. The label is read, then the pointer to 12 is taken and behind becomes 36. The
// name at 12 is appended, and m_nPointer ends at 36.
const char* CDnsRES_RECORD::GetName(String& out, int offset, short& depth) {
  out.Empty();
  int pos = offset != 0 ? offset : m_nPointer;
  int behind = -1;  // where the caller's reading goes on once a pointer was taken
  for (;;) {
    if (pos < 0 || pos >= m_len) {
      m_overrun = true;
      break;
    }
    const unsigned char b = m_buf[pos++];
    if (b == 0) break;
    if (IsPointerByte(b)) {
      if (pos >= m_len) {
        m_overrun = true;
        break;
      }
      // The target is the low 14 bits: C0 0C gives 12. A target past the reply ends the name
      // without setting m_overrun.
      const int target = (b & 0x3F) << 8 | m_buf[pos++];
      if (behind < 0) behind = pos;
      // A pointer into the header names nothing; the name ends with what
      // was read. A pointer loop runs into the depth limit.
      if (++depth > kMaxPointerDepth || target < kHeaderSize || target >= m_len) break;
      pos = target;
      continue;
    }
    if (pos + b > m_len) {
      m_overrun = true;
      pos = m_len;
      break;
    }
    if (!out.IsEmpty()) out += '.';
    AppendText(out, m_buf + pos, b);
    pos += b;
  }
  // Once a pointer was taken, reading resumes behind its two bytes, because the rest of the name
  // lies elsewhere.
  if (offset == 0) m_nPointer = behind >= 0 ? behind : pos;
  return out.GetData() ? out.GetData() : "";
}

bool CDnsRES_RECORD::ReadQuestion(String& name, uint16_t& type, uint16_t& klass) {
  short depth = 0;
  GetName(name, 0, depth);
  *this >> type >> klass;
  return !m_overrun;
}

bool CDnsRES_RECORD::Answers(const CDnsBuffer& query) {
  // QR is bit 0x80 of byte 2 and the opcode is bits 3-6.
  if (m_len < kHeaderSize || GetId() != query.GetId()) return false;
  const bool response = (m_buf[2] & 0x80) != 0;
  const int opcode = (m_buf[2] >> 3) & 0x0F;
  if (!response || opcode != 0 || Get16(m_buf + 4) != 1) return false;
  // The question is compared as it lies on the wire: as dotted text a label
  // holding a dot or a zero byte would pass for another name.
  const int name_len = query.GetLen() - kHeaderSize - dns_wire::kQuestionFixed;
  // Before any query GetLen is 16, so name_len is 0 and this check fails; the shortest real name,
  // "a", takes 3 bytes.
  if (name_len < 2 || kHeaderSize + name_len + dns_wire::kQuestionFixed > m_len) return false;
  const unsigned char* asked = query.GetBuffer() + kHeaderSize;
  const unsigned char* echoed = m_buf + kHeaderSize;
  // Folding never alters the query's length bytes, which are at most 63, below 'A'.
  for (int i = 0; i < name_len; ++i)
    if (AsciiLower(asked[i]) != AsciiLower(echoed[i])) return false;
  return std::memcmp(asked + name_len, echoed + name_len, dns_wire::kQuestionFixed) == 0;
}

// Each character-string is a length byte and that many bytes, and one that runs past end fails the
// record. The data 03 a b c 02 d e gives RData "abc.de" and Strings {abc, de}.
bool CDnsRES_RECORD::ReadTxt(DnsRR& rr, int end) {
  while (m_nPointer < end) {
    const int size = m_buf[m_nPointer++];
    if (m_nPointer + size > end) return false;
    String piece;
    AppendText(piece, m_buf + m_nPointer, size);
    if (rr.Strings.size() > 0) rr.RData += '.';
    rr.RData += piece;
    rr.Strings.append(piece);
    m_nPointer += size;
  }
  return true;
}

bool CDnsRES_RECORD::ReadAnswer(DnsRR& rr) {
  short depth = 0;
  GetName(rr.Name, 0, depth);
  *this >> rr.Type >> rr.Class >> rr.TTL >> rr.Length;
  // RDATA follows the owner name and 10 fixed bytes (type, class, TTL, length). A length reaching
  // past the reply fails the record.
  const int end = m_nPointer + rr.Length;
  if (m_overrun || end > m_len) return false;

  bool ok = true;
  // depth restarts, so pointers in the owner name do not count against the data's name.
  depth = 0;
  switch (rr.Type) {
    case DNS_A: {
      if (rr.Length != 4) return false;
      const unsigned char* a = m_buf + m_nPointer;
      char text[16];
      std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
      rr.RData = text;
      break;
    }
    case DNS_MX:
      // Needs 2 bytes of preference and at least a 1-byte root name.
      if (rr.Length < 3) return false;
      *this >> rr.Mxpref;
      GetName(rr.RData, 0, depth);
      ok = m_nPointer <= end;  // the name (up to a pointer) lies in the data
      break;
    case DNS_NS:
    case DNS_CNAME:
    case DNS_PTR:
      GetName(rr.RData, 0, depth);
      ok = m_nPointer <= end;
      break;
    case DNS_TXT: ok = ReadTxt(rr, end); break;
    default:  // any other type: its data read as a name
      if (rr.Length > 0) GetName(rr.RData, 0, depth);
      break;
  }
  // The next record starts at end, however much the case above read.
  m_nPointer = end;
  return ok && !m_overrun;
}

int CDnsRES_RECORD::Elaborates() {
  m_nPointer = 0;
  m_overrun = false;
  if (GetId() == 0) return 0;
  // The list and question are cleared only past the id-0 check. On a later failure, the records
  // already parsed stay in the list: ANCOUNT 60 leaves 51 there.
  ListDnsRR.RemoveAll();
  m_your_question.Empty();
  m_nPointer = kHeaderSize;

  const int questions = Get16(m_buf + 4);
  // Questions are read only to skip them; the first one's name is kept.
  for (int q = 0; q < questions; ++q) {
    String name;
    uint16_t type = 0, klass = 0;
    if (!ReadQuestion(name, type, klass)) return 0;
    if (q == 0) m_your_question = name;
  }

  const int answers = GetAnswersCount();
  for (int i = 0; i < answers; ++i) {
    if (i >= kMaxAnswers) return 0;
    DnsRR rr;
    if (!ReadAnswer(rr)) return 0;
    ListDnsRR.Add(rr);
  }
  return 1;
}
