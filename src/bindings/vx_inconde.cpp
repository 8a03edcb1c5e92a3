/*
 * Script-facing encoders and decoders that convert one text per call and keep each result in a
 * member buffer of the object. The HTML entity lookup tables are built once, on first use, from
 * the shared entity rows. Entity decoding is a single left-to-right pass, while numeric references
 * and tags are removed by repeated search and replace until none is found. MD5 digests are printed
 * as 32 lower-case hex digits into szReturn, which MD5, MD5FinalStream and MD5File share. The
 * streaming methods feed m_ctx between MD5StartStream and MD5FinalStream.
 */
#include "bindings/vx_inconde.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/kfile.h"
#include "base/utility.h"
#include "bindings/html_entities.h"
#include "bindings/vx_string.h"

namespace {

const char* Safe(const char* text) { return text != nullptr ? text : ""; }

// The text of a result buffer, "" while it has no storage.
const char* TextOf(const String& buffer) { return Safe(buffer.GetData()); }

// Rows 0 to 141 by entity text, the first row of a text winning.
const std::unordered_map<std::string_view, unsigned char>& DecodeTable() {
  // Built once, on the first call, by a lambda, and function-local static initialisation is
  // thread-safe. emplace keeps the first entry for a key, so a later row with the same text is
  // ignored.
  static const std::unordered_map<std::string_view, unsigned char> table = [] {
    std::unordered_map<std::string_view, unsigned char> map;
    for (int row = 0; row < kHtmlEntityRows - 1; ++row)
      map.emplace(ent_iso_8859_1[row].entity, ent_iso_8859_1[row].byte);
    return map;
  }();
  return table;
}

// Rows 0 to 140 by byte, the first row of a byte winning; "&" (and the byte
// 0x01, which stood for it in the original replacement chain) give "&amp;".
struct EncodeTable {
  const char* entity[256] = {};
  EncodeTable() {
    // Walked from the highest row used down to row 0, so a lower row overwrites a higher one for
    // the same byte. The two fixed entries are set afterwards, so they win over any row.
    for (int row = kHtmlEntityRows - 3; row >= 0; --row) entity[ent_iso_8859_1[row].byte] = ent_iso_8859_1[row].entity;
    entity[static_cast<unsigned char>('&')] = "&amp;";
    entity[0x01] = "&amp;";
  }
};

// The longest entity text of the table.
constexpr size_t kLongestEntity = 8;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leftmost "&#" + two or three digits + ";" of text, as its offset and
// length; false when there is none.
bool FindNumericReference(const char* text, size_t& at, size_t& size) {
  // Example: in "&#1234;&#65;" the first match has four digits and is rejected. The search resumes
  // one byte later and returns offset 7 and size 5.
  for (const char* p = std::strstr(text, "&#"); p != nullptr; p = std::strstr(p + 1, "&#")) {
    size_t digits = 0;
    while (digits < 4 && IsDigit(p[2 + digits])) ++digits;
    if ((digits == 2 || digits == 3) && p[2 + digits] == ';') {
      at = static_cast<size_t>(p - text);
      size = digits + 3;
      return true;
    }
  }
  return false;
}

// The leftmost "<", at least one byte, and the next ">" after it, all on one
// line; false when there is none.
bool FindTag(const char* text, size_t& at, size_t& size) {
  // Example: "x<b>y" gives offset 1 and size 3. The scan for ">" starts two bytes past "<", so
  // "<>" alone never counts as a tag.
  for (const char* open = std::strchr(text, '<'); open != nullptr; open = std::strchr(open + 1, '<')) {
    if (open[1] == '\0' || open[1] == '\n') continue;
    const char* close = open + 2;
    while (*close != '\0' && *close != '\n' && *close != '>') ++close;
    if (*close == '>') {
      at = static_cast<size_t>(open - text);
      size = static_cast<size_t>(close - open) + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

// m_ctx is initialised here, so calls to MD5UpdateStream made before any MD5StartStream feed a
// fresh digest.
VX_InConde::VX_InConde() : szReturn() { MD5Init(&m_ctx); }

const char* VX_InConde::Encode64(const char* input) {
  input = Safe(input);
  // The encoder's malloc block is copied into m_buffer_en and freed, so the result lives only in
  // the member. A null return from the encoder gives "".
  char* encoded = _Encode64(reinterpret_cast<const unsigned char*>(input), static_cast<int>(std::strlen(input)));
  m_buffer_en = Safe(encoded);
  std::free(encoded);
  return TextOf(m_buffer_en);
}

const char* VX_InConde::Decode64(const char* input) {
  // With a null size pointer the decoder reads up to the end of the text. The block is freed once
  // it has been copied.
  unsigned char* decoded = _Decode64(Safe(input), nullptr);
  m_buffer_de = Safe(reinterpret_cast<const char*>(decoded));
  std::free(decoded);
  return TextOf(m_buffer_de);
}

const char* VX_InConde::MD5(const char* dati) {
  dati = Safe(dati);
  // Uses a local context, so a one-shot digest does not disturb a stream in progress in m_ctx.
  MD5Context_t ctx;
  unsigned char digest[16];
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(dati), static_cast<unsigned int>(std::strlen(dati)));
  MD5Final(digest, &ctx);
  return PrintMD5(digest);
}

void VX_InConde::MD5StartStream() { MD5Init(&m_ctx); }

void VX_InConde::MD5UpdateStreamB(const void* buff, int len) {
  if (buff == nullptr || len < 1 || len > kMaxStreamPiece) return;
  MD5Update(&m_ctx, static_cast<const unsigned char*>(buff), static_cast<unsigned int>(len));
}

void VX_InConde::MD5UpdateStream(const char* buff) {
  if (buff == nullptr) return;
  MD5Update(&m_ctx, reinterpret_cast<const unsigned char*>(buff), static_cast<unsigned int>(std::strlen(buff)));
}

const char* VX_InConde::MD5FinalStream() {
  unsigned char digest[16];
  MD5Final(digest, &m_ctx);
  return PrintMD5(digest);
}

const char* VX_InConde::MD5File(const char* filename, int buffer_len) {
  if (filename == nullptr || std::strlen(filename) > static_cast<size_t>(CKFile::kMaxNameLength)) return "";
  CKFile file;
  if (!file.Open(filename, CKFile::modeRead | CKFile::shareDenyNone | CKFile::typeBinary)) return "";

  // Example: a buffer_len of 0 or 2000000 reads 4096 bytes at a time, while 65536 is used as
  // given.
  const unsigned int chunk = buffer_len >= 1 && buffer_len <= 1048576 ? static_cast<unsigned int>(buffer_len) : 4096;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
  MD5Context_t ctx;
  unsigned char digest[16];
  MD5Init(&ctx);
  for (unsigned int got; (got = file.Read(buffer.get(), chunk)) > 0;) MD5Update(&ctx, buffer.get(), got);
  file.Close();
  MD5Final(digest, &ctx);
  return PrintMD5(digest);
}

const char* VX_InConde::PrintMD5(const unsigned char* hash) {
  // Each snprintf call, with size 3, writes two hex digits and a zero, and the next call
  // overwrites that zero. The last call leaves its zero at index 32, the end of the 33-byte
  // buffer. Example: the byte 0x0a gives "0a".
  for (int i = 0; i < 16; ++i) std::snprintf(szReturn + 2 * i, 3, "%02x", hash[i]);
  return szReturn;
}

const char* VX_InConde::DecodeHtmlSpecialChar(const char* dati) {
  // One pass gives what replacing row after row gives: entity texts cannot
  // overlap, and no replacement byte can be part of an entity text.
  const auto& table = DecodeTable();
  const char* text = Safe(dati);
  String out;
  out.Allocate(static_cast<int>(std::strlen(text)));
  while (*text != '\0') {
    if (*text == '&') {
      // The ";" is searched for only within the first kLongestEntity bytes, so the candidate runs
      // from "&" through that ";". Example: in "&ab;c" the candidate is the four bytes "&ab;". A
      // candidate not in the table falls through, and its "&" is copied as a plain byte.
      const char* end = static_cast<const char*>(std::memchr(text, ';', strnlen(text, kLongestEntity)));
      if (end != nullptr) {
        const auto hit = table.find(std::string_view(text, static_cast<size_t>(end - text) + 1));
        if (hit != table.end()) {
          out.append(static_cast<char>(hit->second));
          text = end + 1;
          continue;
        }
      }
    }
    out.append(*text++);
  }
  // Copied into the member buffer because out is destroyed on return.
  m_buffer_html_de = out;
  return TextOf(m_buffer_html_de);
}

const char* VX_InConde::EncodeHtmlSpecialChar(const char* dati) {
  // Built once, on the first call.
  static const EncodeTable table;
  String out;
  for (const char* text = Safe(dati); *text != '\0'; ++text) {
    const char* entity = table.entity[static_cast<unsigned char>(*text)];
    if (entity != nullptr)
      out.append(entity);
    else
      out.append(*text);
  }
  m_buffer_html_en = out;
  return TextOf(m_buffer_html_en);
}

const char* VX_InConde::DeOfuscate(const char* theurl) {
  // Starts from the entity-decoded text, which also overwrites DecodeHtmlSpecialChar's own buffer.
  m_buffer_deofuscate = DecodeHtmlSpecialChar(theurl);
  size_t at = 0;
  size_t size = 0;
  // Each pass shortens the text, so the loop ends.
  while (FindNumericReference(TextOf(m_buffer_deofuscate), at, size)) {
    String reference;
    reference.append(m_buffer_deofuscate.GetData() + at, static_cast<int>(size));
    // atoi reads the digits after "&#" and stops at ";", so "&#65;" gives 65, the byte 'A'.
    const int code = std::atoi(reference.GetData() + 2);
    // A code above 255, such as "&#300;", gives an empty replacement text, so the reference is
    // simply removed.
    const char byte[2] = {static_cast<char>(code <= 255 ? code : 0), '\0'};
    m_buffer_deofuscate.Replace(reference.GetData(), byte);
  }
  return TextOf(m_buffer_deofuscate);
}

const char* VX_InConde::HtmlToText(const char* dati) {
  String text(Safe(dati));
  size_t at = 0;
  size_t size = 0;
  // After each replacement the search starts again from the beginning of the shortened text.
  while (text.GetData() != nullptr && FindTag(text.GetData(), at, size)) {
    String tag;
    tag.append(text.GetData() + at, static_cast<int>(size));
    text.Replace(tag.GetData(), "");
  }
  // The result sits in DecodeHtmlSpecialChar's buffer, since this method has no buffer of its own.
  return DecodeHtmlSpecialChar(text.GetData());
}

const char* VX_InConde::URLDecode(const char* theurl) {
  String out;
  for (const char* p = Safe(theurl); *p != '\0'; ++p) {
    if (*p == '+') {
      out.append(' ');
    } else if (*p == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
      const int byte = HexValue(p[1]) * 16 + HexValue(p[2]);
      if (byte != 0) out.append(static_cast<char>(byte));
      // Together with the loop's own step, this skips the "%" and both digits.
      p += 2;
    } else {
      out.append(*p);
    }
  }
  m_url_de = out;
  return TextOf(m_url_de);
}

const char* VX_InConde::URLEncode(const char* theurl) {
  static const char kHex[] = "0123456789ABCDEF";
  String out;
  for (const char* p = Safe(theurl); *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(*p) || c == '_';
    if (word) {
      out.append(*p);
    } else {
      // Example: a space (0x20) gives "%20", and "-" gives "%2D".
      const char coded[4] = {'%', kHex[c >> 4], kHex[c & 15], '\0'};
      out.append(coded);
    }
  }
  m_url_en = out;
  return TextOf(m_url_en);
}

// Delegates to the shared helper of the same name.
int VX_InConde::HextoInt(const char* hexStg) { return ::HextoInt(hexStg); }
