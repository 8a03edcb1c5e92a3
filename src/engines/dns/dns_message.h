// DNS messages as the resolver exchanges them: one query packet built in a
// fixed buffer (CDnsBuffer) and one reply whose answer section is parsed
// into records (CDnsRES_RECORD).
//
// Replies come from the network, so the parser trusts nothing in them: no
// read passes the end of the received datagram, compression pointers are
// followed a bounded number of times, and each answer's data is read inside
// its own RDLENGTH.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/vector.h"
#include "base/win_compatible.h"

// Record types, numbered as on the wire.
enum DnsRecordType {
  DNS_A = 1,
  DNS_NS = 2,
  DNS_MD = 3,
  DNS_MF = 4,
  DNS_CNAME = 5,
  DNS_SOA = 6,
  DNS_MB = 7,
  DNS_MG = 8,
  DNS_MR = 9,
  DNS_NULL = 10,
  DNS_WKS = 11,
  DNS_PTR = 12,
  DNS_HINFO = 13,
  DNS_MINFO = 14,
  DNS_MX = 15,
  DNS_TXT = 16,
};

namespace dns_wire {
constexpr int kHeaderSize = 12;
constexpr int kQuestionFixed = 4;  // type and class behind the question name
constexpr int kMaxNameText = 253;  // dotted form, without the final dot
constexpr int kMaxLabel = 63;
constexpr uint16_t kClassIN = 1;
constexpr int kRcodeServFail = 2;
constexpr int kRcodeRefused = 5;
}  // namespace dns_wire

// One outgoing query: header, one question.
class CDnsBuffer {
public:
  static constexpr int kMinSize = 272;  // header 12 + question 4 + 256 for the name

  explicit CDnsBuffer(int size = kMinSize);
  ~CDnsBuffer();
  CDnsBuffer(const CDnsBuffer&) = delete;
  CDnsBuffer& operator=(const CDnsBuffer&) = delete;

  // Zeroes the buffer and writes a fresh header: a new random non-zero id,
  // recursion desired, one question.
  void ResetBuffer();

  // A new query (new id) for name, with or without its final dot, of the
  // given type, class IN. A name that is empty, longer than 253 characters,
  // or has an empty label or one longer than 63 characters is refused:
  // false, and the buffer holds no query.
  bool PushQuery(const char* name, int type);

  // Writes name in wire form (length-prefixed labels, a zero byte) into dest,
  // which has room bytes. Returns the bytes written, or -1 for a name that
  // breaks the rules above or does not fit.
  static int ChangetoDnsNameFormat(unsigned char* dest, int room, const char* name);

  // Bytes to send: 16 before any query, else header + name + question.
  int GetLen() const;
  unsigned char* GetBuffer() const { return m_buf; }
  uint16_t GetId() const;

  // The pushed question's name, dotted without its final dot.
  const char* GetQuestionName() const { return m_name.GetData() ? m_name.GetData() : ""; }

private:
  unsigned char* m_buf;
  int m_max_len;
  int m_qname_len;  // encoded name with its zero byte; 0 before a query
  String m_name;
};

// One reply and its parsed answers.
class CDnsRES_RECORD {
public:
  struct DnsRR {
    String Name;  // owner, dotted, without the final dot
    uint16_t Type = 0;
    uint16_t Class = 0;
    uint32_t TTL = 0;
    uint16_t Length = 0;
    // The value as text: A the dotted quad; NS, CNAME, PTR the target; MX the
    // exchange; TXT the strings joined by "."; any other type its data read
    // as a name.
    String RData;
    uint16_t Mxpref = 0;  // MX preference, else 0
    // TXT only: the character-strings one by one (a string may hold a dot).
    Vector<String> Strings;
  };

  // A reply with more answers than this is refused (these stay parsed).
  static constexpr int kMaxAnswers = 51;
  // Compression pointers followed inside one name.
  static constexpr int kMaxPointerDepth = 20;
  static constexpr int kMinSize = 512;
  static constexpr int kSmallSizeDefault = 2048;
  static constexpr int kMaxReply = 0xFFFF;  // the most a 2-byte length can announce

  CArray<DnsRR, const DnsRR&> ListDnsRR;

  // Capacity: size when 512 or more, else 2048.
  explicit CDnsRES_RECORD(int size);
  ~CDnsRES_RECORD();
  CDnsRES_RECORD(const CDnsRES_RECORD&) = delete;
  CDnsRES_RECORD& operator=(const CDnsRES_RECORD&) = delete;

  unsigned char* GetBuffer() const { return m_buf; }
  int GetLen() const { return m_max_len; }  // the capacity
  int GetPointer() const { return m_nPointer; }
  int Reset(int pos);  // sets the read position, returns the old one

  // Bytes of the reply in the buffer; parsing never reads behind them. The
  // whole capacity until set (the buffer is zeroed, so an unfilled record
  // reads as empty).
  void SetReplyLength(int n);
  int GetReplyLength() const { return m_len; }
  // Copies a datagram in, cut at the capacity, and sets the reply length.
  void SetReply(const void* data, int n);
  // The same for a reply known whole (one that came over TCP, or from the
  // cache): the capacity grows to hold up to kMaxReply bytes.
  void SetWholeReply(const void* data, int n);

  // Zeroes the buffer, empties the list, resets the reply length.
  void Restart();

  int GetAnswersCount() const;
  uint16_t GetId() const;
  int GetRcode() const;
  bool IsTruncated() const;

  // True when the reply answers query: same id, a response to a standard
  // query, exactly one question equal to the query's byte for byte (the
  // name's letters without regard to case; type; class IN).
  bool Answers(const CDnsBuffer& query);

  // Parses the answer section into ListDnsRR: 1 when parsed, 0 for an empty
  // buffer (id 0, list left as it was), a datagram cut short, malformed
  // answer data or more than kMaxAnswers answers.
  int Elaborates();

  // Reads the name at offset (0: at the read position, which then moves
  // behind the name) into out, following compression pointers; a pointer
  // into the header or past the reply, or too deep, ends the name there.
  const char* GetName(String& out, int offset, short& depth);

  // Copies n bytes from the read position and advances. Past the reply it
  // copies zeros, moves to the end and returns false.
  bool Get(void* dest, int n);
  CDnsRES_RECORD& operator>>(uint8_t& value);
  CDnsRES_RECORD& operator>>(uint16_t& value);
  CDnsRES_RECORD& operator>>(uint32_t& value);

  // The question of the last parsed reply.
  const char* GetQuestion() const { return m_your_question.GetData() ? m_your_question.GetData() : ""; }

private:
  bool ReadQuestion(String& name, uint16_t& type, uint16_t& klass);
  bool ReadAnswer(DnsRR& rr);
  bool ReadTxt(DnsRR& rr, int end);

  unsigned char* m_buf;
  int m_max_len;
  int m_len;
  int m_nPointer;
  bool m_overrun;  // a read went past the reply since the last parse began
  String m_your_question;
};

// Its String and Vector members point only at heap storage, never into
// themselves.
template <>
struct is_carray_relocatable<CDnsRES_RECORD::DnsRR> : is_carray_relocatable<String> {};
