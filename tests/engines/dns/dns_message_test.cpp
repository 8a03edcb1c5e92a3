// Query encoding and reply parsing from hand-built datagrams.
#include "engines/dns/dns_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/engines/dns/dns_wire_builder.h"

namespace {

using Bytes = Wire::Bytes;

// Copies the GetLen() bytes the query holds. The tests drop the first two, the random id, before
// comparing encodings.
Bytes QueryBytes(const CDnsBuffer& q) { return Bytes(q.GetBuffer(), q.GetBuffer() + q.GetLen()); }

// label, then ".label" until it appears times times.
std::string RepeatedLabel(const std::string& label, int times) {
  // For example, ("ab", 3) gives "ab.ab.ab". A count of 1 or less gives the label alone.
  std::string s = label;
  for (int i = 1; i < times; ++i) s += "." + label;
  return s;
}

// A String with no data becomes an empty std::string, so results can be compared without reading a
// null pointer.
std::string Str(const String& s) { return s.GetData() ? std::string(s.GetData()) : std::string(); }

// Parses bytes as a reply in a record of the resolver's usual size.
struct Parsed {
  // The capacity goes to CDnsRES_RECORD. SetReply hands over the bytes and Elaborates parses them.
  // The tests read a result of 1 as parsed and 0 as refused.
  explicit Parsed(const Bytes& bytes, int capacity = 512) : rec(capacity) {
    rec.SetReply(bytes.data(), static_cast<int>(bytes.size()));
    result = rec.Elaborates();
  }
  int count() const { return rec.ListDnsRR.GetSize(); }
  // Index into the records that Elaborates appended to ListDnsRR, in the order they appear in the
  // reply.
  const CDnsRES_RECORD::DnsRR& at(int i) { return rec.ListDnsRR.GetAt(i); }
  // RData as text: an address for A, a name for NS, PTR, MX, CNAME and SOA, and joined strings for
  // TXT.
  std::string data(int i) { return Str(at(i).RData); }

  CDnsRES_RECORD rec;
  int result;
};

// ------------------------------------------------------------------ query

TEST(DnsQuery, MailExampleOrgMxIsEncodedExactly) {
  CDnsBuffer q;
  ASSERT_TRUE(q.PushQuery("mail.example.org", DNS_MX));
  const Bytes expected = {
      0x01, 0x00,                                      // recursion desired, standard query
      0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // one question
      4,    'm',  'a',  'i',  'l',  7,    'e',  'x',  'a',  'm',  'p',
      'l',  'e',  3,    'o',  'r',  'g',  0,    0x00, 0x0F, 0x00, 0x01,  // MX, IN
  };
  const Bytes got = QueryBytes(q);
  // The expected bytes start after the two id bytes, so the whole query is two bytes longer. That
  // makes 12 + 18 + 4 = 34 bytes for this name.
  ASSERT_EQ(got.size(), expected.size() + 2);
  EXPECT_EQ(Bytes(got.begin() + 2, got.end()), expected);
  // The id is drawn at random, so only "not zero" can be checked.
  EXPECT_NE(q.GetId(), 0);
  // The question name is kept as text, apart from the encoding.
  EXPECT_STREQ(q.GetQuestionName(), "mail.example.org");
}

TEST(DnsQuery, FinalDotGivesTheSameQuestion) {
  CDnsBuffer with_dot, without_dot;
  // A final dot adds no empty label. Both texts encode to the same question, and the stored name
  // loses the dot.
  ASSERT_TRUE(with_dot.PushQuery("example.org.", DNS_MX));
  ASSERT_TRUE(without_dot.PushQuery("example.org", DNS_MX));
  const Bytes a = QueryBytes(with_dot), b = QueryBytes(without_dot);
  EXPECT_EQ(Bytes(a.begin() + 2, a.end()), Bytes(b.begin() + 2, b.end()));
  EXPECT_STREQ(with_dot.GetQuestionName(), "example.org");
}

TEST(DnsQuery, NamesOutsideTheLimitsAreRefused) {
  const std::string label63(63, 'a');
  // 253 characters: four labels of 62 and one of 1, with their dots.
  const std::string name253 = std::string(62, 'b') + "." + std::string(62, 'c') + "." + std::string(62, 'd') + "." +
                              std::string(62, 'e') + ".f";
  // 4 × (62 + 1) + 1 = 253. Adding one more character gives 254, which must be refused, while a
  // single final dot is dropped and is allowed.
  ASSERT_EQ(name253.size(), 253u);
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"", false},
      {".", false},
      {"a..b", false},
      {".a", false},
      {"a..", false},
      {label63 + "a.org", false},
      {name253 + "g", false},
      {name253 + "..", false},
      {label63 + ".org", true},
      {name253, true},
      {name253 + ".", true},
      {"localhost", true},
  };
  for (const auto& c : cases) {
    CDnsBuffer q;
    EXPECT_EQ(q.PushQuery(c.name.c_str(), DNS_A), c.accepted) << c.name;
    if (!c.accepted) {
      // Every refused name must leave the buffer at the same length, 16, whatever text was tried.
      EXPECT_EQ(q.GetLen(), 16) << c.name;
    } else {
      // Length of the name without a final dot.
      const int text = static_cast<int>(c.name.size()) - (c.name.back() == '.' ? 1 : 0);
      // 12 header bytes, then the name: each dot becomes a length byte, plus one leading length
      // byte and the closing zero (+2). Then 4 bytes of type and class. For example, "localhost"
      // gives 12 + 9 + 2 + 4 = 27.
      EXPECT_EQ(q.GetLen(), 12 + text + 2 + 4) << c.name;
    }
  }
  CDnsBuffer q;
  // A null name is refused, like the empty one.
  EXPECT_FALSE(q.PushQuery(nullptr, DNS_A));
}

TEST(DnsQuery, EveryQueryGetsAFreshNonZeroId) {
  CDnsBuffer q;
  std::set<uint16_t> ids;
  // The same buffer is reused, so each PushQuery must replace the id rather than keep the previous
  // one.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(q.PushQuery("example.org", DNS_A));
    ASSERT_NE(q.GetId(), 0);
    ids.insert(q.GetId());
  }
  // 64 draws from 65535 values: a repeat or two is possible, a constant is not.
  EXPECT_GT(ids.size(), 60u);
}

// ------------------------------------------------------------------ replies

TEST(DnsReply, AnswersOfEachTypeAreRead) {
  struct Case {
    const char* what;
    Bytes reply;
    uint16_t type;
    std::string rdata;
    uint16_t mxpref;
  };
  // For non-MX types, Mxpref must read 0. TXT strings are joined with dots in RData, so "abc" and
  // "def" give "abc.def". For SOA, only the first name of the data reaches RData; the second name
  // and the five numbers are passed over.
  const Case cases[] = {
      {"A", Wire::ReplyTo(7, "mail.example.org", 1, 1).A(300, {192, 0, 2, 7}).bytes, 1, "192.0.2.7", 0},
      {"NS", Wire::ReplyTo(7, "example.org", 2, 1).NameAnswer(2, "ns1.example.net").bytes, 2, "ns1.example.net", 0},
      {"PTR", Wire::ReplyTo(7, "7.2.0.192.in-addr.arpa", 12, 1).NameAnswer(12, "mail.example.org").bytes, 12,
       "mail.example.org", 0},
      {"MX", Wire::ReplyTo(7, "example.org", 15, 1).Mx(10, "mx1.example.org").bytes, 15, "mx1.example.org", 10},
      {"TXT", Wire::ReplyTo(7, "example.org", 16, 1).Txt({"abc", "def"}).bytes, 16, "abc.def", 0},
      {"SOA read as a name",
       Wire::ReplyTo(7, "example.org", 6, 1)
           .Pointer(12)
           .Fixed(6, 60)
           .Name("ns.example.org")
           .Name("admin")
           .U32(1)
           .U32(2)
           .U32(3)
           .U32(4)
           .U32(5)
           .EndData()
           .bytes,
       6, "ns.example.org", 0},
  };
  for (const Case& c : cases) {
    // Each reply fits the default 512-byte capacity.
    Parsed p(c.reply);
    ASSERT_EQ(p.result, 1) << c.what;
    ASSERT_EQ(p.count(), 1) << c.what;
    EXPECT_EQ(p.at(0).Type, c.type) << c.what;
    // Class 1 is IN, the class these replies carry.
    EXPECT_EQ(p.at(0).Class, 1) << c.what;
    EXPECT_EQ(p.data(0), c.rdata) << c.what;
    EXPECT_EQ(p.at(0).Mxpref, c.mxpref) << c.what;
  }
}

TEST(DnsReply, OwnerNameTtlAndQuestionAreKept) {
  // Letter case in the owner name and the question is kept as sent, not folded.
  Parsed p(Wire::ReplyTo(9, "Mail.Example.ORG", 1, 1).A(86400, {10, 0, 0, 1}).bytes);
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(Str(p.at(0).Name), "Mail.Example.ORG");
  EXPECT_EQ(p.at(0).TTL, 86400u);
  // Length is the data length of the record: 4 bytes for an IPv4 address.
  EXPECT_EQ(p.at(0).Length, 4);
  EXPECT_STREQ(p.rec.GetQuestion(), "Mail.Example.ORG");
}

TEST(DnsReply, AliasThenAddress) {
  Wire w = Wire::ReplyTo(3, "www.example.org", 1, 2).NameAnswer(5, "web.example.net");
  const int target = 12 + 17 + 4 + 12;  // the CNAME's data: its target name
  // The second answer's owner is a pointer to the CNAME's data, so its Name must read back as the
  // alias target.
  w.Pointer(target).Fixed(1, 60, 4).U8(198).U8(51).U8(100).U8(4);
  Parsed p(w.bytes);
  ASSERT_EQ(p.result, 1);
  ASSERT_EQ(p.count(), 2);
  EXPECT_EQ(p.at(0).Type, DNS_CNAME);
  EXPECT_EQ(p.data(0), "web.example.net");
  EXPECT_EQ(Str(p.at(1).Name), "web.example.net");
  EXPECT_EQ(p.data(1), "198.51.100.4");
}

TEST(DnsReply, TxtStringsAreReadAsStringsNotNames) {
  // 192 is 0xC0, the mark of a compression pointer. A parser that read TXT data as a name would
  // jump instead of taking 192 characters.
  const std::string s192(192, 'x');  // a length byte of 0xC0 looks like a pointer
  // 7 + 248 = 255 characters, the most one length byte can count.
  const std::string s255 = "v=spf1 " + std::string(248, 'y');
  const std::string dotted = "v=spf1 a.b";
  // The third record has empty strings around the dotted one. Joined, that gives a leading and a
  // trailing dot. Dots inside a string are kept, so only Strings holds the exact pieces.
  Wire w = Wire::ReplyTo(5, "example.org", 16, 4).Txt({s192}).Txt({s255, "tail"}).Txt({"", dotted, ""});
  w.A(60, {192, 0, 2, 1});  // a record behind TXT data is found by its length
  // 2048 because four records, one with 260 bytes of text, do not fit 512.
  Parsed p(w.bytes, 2048);
  ASSERT_EQ(p.result, 1);
  ASSERT_EQ(p.count(), 4);
  EXPECT_EQ(p.data(0), s192);
  EXPECT_EQ(p.data(1), s255 + ".tail");
  ASSERT_EQ(p.at(1).Strings.size(), 2);
  EXPECT_EQ(Str(p.at(1).Strings[0]), s255);
  EXPECT_EQ(p.data(2), "." + dotted + ".");
  ASSERT_EQ(p.at(2).Strings.size(), 3);
  EXPECT_EQ(Str(p.at(2).Strings[1]), dotted);
  EXPECT_EQ(p.data(3), "192.0.2.1");
}

// Parsing the MX reply must first clear the records of the TXT reply; otherwise the list would
// hold two.
TEST(DnsReply, ParsingDoesNotDependOnThePreviousReply) {
  CDnsRES_RECORD rec(512);
  const Bytes txt = Wire::ReplyTo(1, "example.org", 16, 1).Txt({"abc", "def"}).bytes;
  const Bytes mx = Wire::ReplyTo(2, "example.org", 15, 1).Mx(5, "mx.example.org").bytes;
  rec.SetReply(txt.data(), static_cast<int>(txt.size()));
  ASSERT_EQ(rec.Elaborates(), 1);
  rec.SetReply(mx.data(), static_cast<int>(mx.size()));
  ASSERT_EQ(rec.Elaborates(), 1);
  ASSERT_EQ(rec.ListDnsRR.GetSize(), 1);
  EXPECT_EQ(Str(rec.ListDnsRR.GetAt(0).RData), "mx.example.org");
}

TEST(DnsReply, AnswerCountCap) {
  // 51 is the most answers a reply may have. With 52 the parse is refused, yet the first 51
  // records stay in the list. Zero answers is a valid reply with an empty list.
  for (int answers : {0, 1, 51, 52}) {
    Wire w = Wire::ReplyTo(4, "example.org", 1, static_cast<uint16_t>(answers));
    for (int i = 0; i < answers; ++i) w.A(60, {10, 0, i / 256, i % 256});
    Parsed p(w.bytes, 2048);
    EXPECT_EQ(p.result, answers <= 51 ? 1 : 0) << answers;
    EXPECT_EQ(p.count(), answers <= 51 ? answers : 51) << answers;
  }
}

TEST(DnsReply, CompressionPointers) {
  // A name at an offset above 255, reached by a pointer whose first byte is 0xC1.
  Wire w = Wire::ReplyTo(6, "example.org", 15, 2);
  // The first answer is a TXT of 250 bytes. It pushes the second answer's data past offset 255.
  w.Pointer(12).Fixed(16, 60);
  w.U8(250).Text(std::string(250, 'p')).EndData();
  // Current size, plus the second answer's 2-byte pointer owner and 10 fixed bytes, plus its
  // 2-byte preference. That lands on the "far" label of its exchange.
  const int far = static_cast<int>(w.bytes.size()) + 12 + 2;  // inside the next answer's data
  // Above 255, the pointer's first byte is 0xC1, so the high six offset bits must be used, not
  // just the low byte.
  ASSERT_GT(far, 255);
  w.Pointer(12).Fixed(15, 60).U16(1).Labels("far").Pointer(12).EndData();
  w.bytes[6] = 0;
  // Bytes 6 and 7 are the big-endian answer count. It is raised from 2 to 3 before the third
  // answer is appended.
  w.bytes[7] = 3;  // a third answer names the second one's exchange
  // The third answer's owner and data both point at "far". The label is read there, then its own
  // pointer to the question completes "far.example.org".
  w.Pointer(far).Fixed(2, 60).Pointer(far).EndData();
  Parsed p(w.bytes, 2048);
  ASSERT_EQ(p.result, 1);
  ASSERT_EQ(p.count(), 3);
  EXPECT_EQ(p.data(1), "far.example.org");
  EXPECT_EQ(Str(p.at(2).Name), "far.example.org");
  EXPECT_EQ(p.data(2), "far.example.org");
}

TEST(DnsReply, BadPointersEndTheNameWithoutLoopingOrLeavingTheDatagram) {
  struct Case {
    const char* what;
    Bytes reply;
    std::string rdata;
  };
  // 12 + 13 ("example.org" encoded) + 4 + 12 = 41, where each answer's data starts.
  const int data_at = 12 + 13 + 4 + 12;  // behind question and answer fixed fields
  // A bad pointer ends the name where it stands: the text read so far is kept and the reply still
  // parses. A loop is followed at most kMaxPointerDepth times, so "ab" appears once plus once per
  // pointer taken. 0x3FFF is the largest offset a pointer can hold.
  const Case cases[] = {
      {"pointer to itself", Wire::ReplyTo(8, "example.org", 2, 1).Pointer(12).Fixed(2, 60, 2).Pointer(data_at).bytes,
       ""},
      {"labels then a loop back to them",
       Wire::ReplyTo(8, "example.org", 2, 1).Pointer(12).Fixed(2, 60, 5).Labels("ab").Pointer(data_at).bytes,
       RepeatedLabel("ab", 1 + CDnsRES_RECORD::kMaxPointerDepth)},
      {"pointer into the header",
       Wire::ReplyTo(8, "example.org", 2, 1).Pointer(12).Fixed(2, 60, 5).Labels("ns").Pointer(0).bytes, "ns"},
      {"pointer past the end",
       Wire::ReplyTo(8, "example.org", 2, 1).Pointer(12).Fixed(2, 60, 5).Labels("ns").Pointer(0x3FFF).bytes, "ns"},
  };
  for (const Case& c : cases) {
    Parsed p(c.reply);
    ASSERT_EQ(p.result, 1) << c.what;
    ASSERT_EQ(p.count(), 1) << c.what;
    EXPECT_EQ(p.data(0), c.rdata) << c.what;
  }
}

// A name asked for at an offset outside the reply names nothing and reads
// nothing (the sanitizer build catches a read before the buffer).
TEST(DnsReply, NameAtAnOffsetOutsideTheReplyIsEmpty) {
  const Bytes reply = Wire::ReplyTo(2, "example.org", 1, 1).A(60, {192, 0, 2, 1}).bytes;
  CDnsRES_RECORD rec(512);
  rec.SetReply(reply.data(), static_cast<int>(reply.size()));
  const int size = static_cast<int>(reply.size());
  // Offsets before the reply (negative) and at or past its end.
  for (int offset : {-1, -13, size, size + 40}) {
    String name("left over");
    short depth = 0;
    // The name must come back empty even though it held text before. No bytes are read, and
    // GetPointer reports 0.
    EXPECT_STREQ(rec.GetName(name, offset, depth), "") << offset;
    EXPECT_EQ(rec.GetPointer(), 0) << offset;
  }
  String name;
  short depth = 0;
  // The same record still reads a valid offset: 12 is where the question name starts.
  EXPECT_STREQ(rec.GetName(name, 12, depth), "example.org");
}

TEST(DnsReply, MalformedRepliesAreRefused) {
  const Bytes good = Wire::ReplyTo(2, "example.org", 1, 1).A(60, {192, 0, 2, 1}).bytes;
  struct Case {
    const char* what;
    Bytes reply;
  };
  Bytes more_answers = good;
  // Byte 7 is the low byte of the answer count. The reply claims two answers but carries one.
  more_answers[7] = 2;
  // Each case must give 0: a too-short header, id 0, a count beyond the data, a data length of 40
  // past the end, an address that is not 4 bytes, MX data holding only the preference, names
  // longer than their declared data length, and a TXT string whose length byte (9) runs past its 4
  // data bytes into the next record.
  const Case cases[] = {
      {"no bytes", {}},
      {"half a header", Bytes(good.begin(), good.begin() + 6)},
      {"id 0 means an empty buffer", Wire::ReplyTo(0, "example.org", 1, 1).A(60, {192, 0, 2, 1}).bytes},
      {"answer count beyond the data", more_answers},
      {"data length past the end", Wire::ReplyTo(2, "example.org", 1, 1).Pointer(12).Fixed(1, 60, 40).U32(0).bytes},
      {"address of five bytes", Wire::ReplyTo(2, "example.org", 1, 1).Pointer(12).Fixed(1, 60, 5).U32(0).U8(0).bytes},
      {"MX without exchange", Wire::ReplyTo(2, "example.org", 15, 1).Pointer(12).Fixed(15, 60, 2).U16(1).bytes},
      {"NS name running past its data",
       Wire::ReplyTo(2, "example.org", 2, 1).Pointer(12).Fixed(2, 60, 3).Name("ns.example.org").bytes},
      {"MX exchange running past its data",
       Wire::ReplyTo(2, "example.org", 15, 1).Pointer(12).Fixed(15, 60, 4).U16(10).Name("mx.example.org").bytes},
      {"TXT string past its data",
       Wire::ReplyTo(2, "example.org", 16, 2).Pointer(12).Fixed(16, 60, 4).U8(9).Text("abc").A(60, {1, 2, 3, 4}).bytes},
  };
  for (const Case& c : cases) {
    Parsed p(c.reply);
    EXPECT_EQ(p.result, 0) << c.what;
  }
}

TEST(DnsReply, EveryCutOfAReplyIsRefused) {
  // The bytes behind the cut are left in the buffer: a parser that read past
  // the received length would find a whole reply there.
  Wire w = Wire::ReplyTo(11, "example.org", 16, 3).Mx(10, "mx.example.org").Txt({"v=spf1 -all"});
  w.A(60, {192, 0, 2, 9});
  const Bytes& full = w.bytes;
  CDnsRES_RECORD rec(512);
  // Every length from 0 to one short of the whole reply. SetReply restores the full bytes each
  // time, so only SetReplyLength decides where the parser must stop.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    rec.SetReply(full.data(), static_cast<int>(full.size()));
    rec.SetReplyLength(static_cast<int>(cut));
    EXPECT_EQ(rec.Elaborates(), 0) << cut;
  }
  // With the full length restored, the same bytes parse, which shows the cuts were refused for
  // their length alone.
  rec.SetReplyLength(static_cast<int>(full.size()));
  EXPECT_EQ(rec.Elaborates(), 1);
  EXPECT_EQ(rec.ListDnsRR.GetSize(), 3);
}

TEST(DnsReply, OversizedDatagramIsCutAtTheCapacity) {
  Wire w = Wire::ReplyTo(12, "example.org", 16, 3);
  for (int i = 0; i < 3; ++i) w.Txt({std::string(200, static_cast<char>('a' + i))});
  // Three records of 200 text bytes each take the reply past 512.
  ASSERT_GT(w.bytes.size(), 512u);
  Parsed cut(w.bytes, 512);
  // SetReply keeps only what fits the capacity, so the reply is cut to 512.
  EXPECT_EQ(cut.rec.GetReplyLength(), 512);
  EXPECT_EQ(cut.result, 0);
  // The two records wholly inside the cut are parsed before the third fails, and they stay in the
  // list.
  EXPECT_EQ(cut.count(), 2);
  Parsed whole(w.bytes, 1024);
  EXPECT_EQ(whole.result, 1);
  // A reply known whole (over TCP, from the cache) makes room for itself.
  CDnsRES_RECORD grown(512);
  // SetWholeReply grows the record past its capacity of 512 to take the whole reply.
  grown.SetWholeReply(w.bytes.data(), static_cast<int>(w.bytes.size()));
  EXPECT_EQ(grown.GetReplyLength(), static_cast<int>(w.bytes.size()));
  EXPECT_EQ(grown.Elaborates(), 1);
  EXPECT_EQ(grown.ListDnsRR.GetSize(), 3);
}

TEST(DnsReply, EmptyBufferLeavesTheListAlone) {
  CDnsRES_RECORD rec(512);
  const Bytes a = Wire::ReplyTo(2, "example.org", 1, 1).A(60, {192, 0, 2, 1}).bytes;
  rec.SetReply(a.data(), static_cast<int>(a.size()));
  ASSERT_EQ(rec.Elaborates(), 1);
  // An empty buffer is refused without touching the records of the earlier parse. Only Restart
  // clears them.
  rec.SetReply(nullptr, 0);
  EXPECT_EQ(rec.Elaborates(), 0);
  EXPECT_EQ(rec.ListDnsRR.GetSize(), 1);
  rec.Restart();
  EXPECT_EQ(rec.Elaborates(), 0);
  EXPECT_EQ(rec.ListDnsRR.GetSize(), 0);
}

TEST(DnsReply, CapacityRule) {
  EXPECT_EQ(CDnsRES_RECORD(512).GetLen(), 512);
  EXPECT_EQ(CDnsRES_RECORD(1024).GetLen(), 1024);
  // Capacities of 512 and 1024 are kept as given, while 100 is replaced by 2048.
  EXPECT_EQ(CDnsRES_RECORD(100).GetLen(), 2048);
}

// ------------------------------------------------------------------ matching

TEST(DnsReply, OnlyTheReplyToTheQueryMatches) {
  CDnsBuffer q;
  ASSERT_TRUE(q.PushQuery("mail.example.org", DNS_A));
  const uint16_t id = q.GetId();
  // An id that differs from the query's and is never 0. For example, id 1 gives 2, and id 500
  // gives 499.
  const uint16_t other_id = static_cast<uint16_t>(id == 1 ? 2 : id - 1);
  Bytes not_response = Wire::ReplyTo(id, "mail.example.org", 1, 0).bytes;
  // Clears the top bit of flags byte 2, the response bit, so the datagram reads as a query.
  not_response[2] &= 0x7F;
  Bytes other_opcode = Wire::ReplyTo(id, "mail.example.org", 1, 0).bytes;
  // Sets a bit inside the opcode field of byte 2. The id and question still match.
  other_opcode[2] |= 0x10;
  // Same name and type, but class 3 instead of 1.
  Bytes other_class = Wire::Reply(id, 1, 0).Name("mail.example.org").U16(1).U16(3).bytes;
  // Questions that read as the same dotted text but are other names.
  Bytes dot_in_label = Wire::Reply(id, 1, 0).U8(12).Text("mail.example").Name("org").U16(1).U16(1).bytes;
  // A first label of 8 bytes with a zero byte inside. Text that stopped at the zero would read
  // "mail".
  Bytes zero_in_label =
      Wire::Reply(id, 1, 0).U8(8).Text(std::string("mail\0xyz", 8)).Name("example.org").U16(1).U16(1).bytes;
  const struct {
    const char* what;
    Bytes reply;
    bool matches;
  } cases[] = {
      {"the reply", Wire::ReplyTo(id, "mail.example.org", 1, 0).bytes, true},
      {"name in other case", Wire::ReplyTo(id, "MAIL.example.Org", 1, 0).bytes, true},
      {"failure reply", Wire::ReplyTo(id, "mail.example.org", 1, 0, 2).bytes, true},
      {"other id", Wire::ReplyTo(other_id, "mail.example.org", 1, 0).bytes, false},
      {"a query, not a reply", not_response, false},
      {"other opcode", other_opcode, false},
      {"other name", Wire::ReplyTo(id, "mail.example.net", 1, 0).bytes, false},
      {"longer name", Wire::ReplyTo(id, "x.mail.example.org", 1, 0).bytes, false},
      {"other type", Wire::ReplyTo(id, "mail.example.org", 15, 0).bytes, false},
      {"other class", other_class, false},
      {"a label holding a dot", dot_in_label, false},
      {"a label holding a zero byte", zero_in_label, false},
      {"no question", Wire::Reply(id, 0, 0).bytes, false},
      {"question cut short", Wire::Reply(id, 1, 0).Name("mail.example.org").U16(1).bytes, false},
      {"header only", Bytes(4, 0), false},
  };
  for (const auto& c : cases) {
    CDnsRES_RECORD rec(512);
    rec.SetReply(c.reply.data(), static_cast<int>(c.reply.size()));
    // Answers compares the reply with the query: response bit, opcode, id, then name (ignoring
    // case), type and class. The rcode does not count, so a failure reply still matches.
    EXPECT_EQ(rec.Answers(q), c.matches) << c.what;
  }
}

}  // namespace
