// Builds DNS datagrams byte by byte for the resolver tests, so every reply
// a test feeds in is visible in the test itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class Wire {
public:
  using Bytes = std::vector<uint8_t>;

  // A response header: QR and RD and RA set, the given rcode and counts.
  static Wire Reply(uint16_t id, uint16_t qd, uint16_t an, int rcode = 0) {
    Wire w;
    w.U16(id).U8(0x81).U8(static_cast<uint8_t>(0x80 | rcode)).U16(qd).U16(an).U16(0).U16(0);
    return w;
  }

  // A reply header and the question, ready for answers.
  static Wire ReplyTo(uint16_t id, const std::string& name, uint16_t type, uint16_t an, int rcode = 0) {
    Wire w = Reply(id, 1, an, rcode);
    w.Name(name).U16(type).U16(1);
    return w;
  }

  Wire& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Wire& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
  Wire& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
  Wire& Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  Wire& Text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }

  // Labels of a dotted name and the closing zero byte.
  Wire& Name(const std::string& dotted) { return Labels(dotted).U8(0); }
  // Labels of a dotted name without the closing zero byte (for a name that
  // goes on through a pointer).
  Wire& Labels(const std::string& dotted) {
    size_t start = 0;
    while (start < dotted.size()) {
      size_t dot = dotted.find('.', start);
      if (dot == std::string::npos) dot = dotted.size();
      U8(static_cast<uint8_t>(dot - start)).Text(dotted.substr(start, dot - start));
      start = dot + 1;
    }
    return *this;
  }
  Wire& Pointer(int offset) { return U8(static_cast<uint8_t>(0xC0 | (offset >> 8))).U8(static_cast<uint8_t>(offset)); }

  // Answer fixed fields behind an owner name already written; rdlength is
  // patched by EndData when given as -1.
  Wire& Fixed(uint16_t type, uint32_t ttl, int rdlength = -1) {
    U16(type).U16(1).U32(ttl);
    data_at = bytes.size();
    return U16(static_cast<uint16_t>(rdlength < 0 ? 0 : rdlength));
  }
  Wire& EndData() {
    const size_t n = bytes.size() - data_at - 2;
    bytes[data_at] = static_cast<uint8_t>(n >> 8);
    bytes[data_at + 1] = static_cast<uint8_t>(n);
    return *this;
  }

  // Common answers whose owner is a pointer to the question name (offset 12).
  Wire& A(uint32_t ttl, std::initializer_list<int> quad) {
    Pointer(12).Fixed(1, ttl, 4);
    for (int octet : quad) U8(static_cast<uint8_t>(octet));
    return *this;
  }
  Wire& NameAnswer(uint16_t type, const std::string& target) {
    return Pointer(12).Fixed(type, 60).Name(target).EndData();
  }
  Wire& Mx(uint16_t pref, const std::string& exchange) {
    return Pointer(12).Fixed(15, 60).U16(pref).Name(exchange).EndData();
  }
  Wire& Txt(std::initializer_list<std::string> strings) {
    Pointer(12).Fixed(16, 60);
    for (const std::string& s : strings) U8(static_cast<uint8_t>(s.size())).Text(s);
    return EndData();
  }

  Bytes bytes;

private:
  size_t data_at = 0;
};
