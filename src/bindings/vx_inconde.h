#pragma once

#include "base/checksum_md5.h"
#include "base/str.h"

// Encodings for scripts and a few native services: Base64, MD5 digests (of a
// text, of a stream of pieces, of a file), HTML entities, tag removal,
// numeric character references and URL percent-coding. A null text argument
// counts as the empty text. Each text result lives in the method's own
// buffer until a call that writes the same buffer; HtmlToText and DeOfuscate
// go through DecodeHtmlSpecialChar and so overwrite its result.
class VX_InConde {
public:
  // Largest piece MD5UpdateStreamB accepts.
  static constexpr int kMaxStreamPiece = 32768;

  VX_InConde();
  virtual ~VX_InConde() = default;

  const char* Encode64(const char* input);
  // The decoded bytes read as text: they end at the first zero byte.
  const char* Decode64(const char* input);

  const char* MD5(const char* dati);
  void MD5StartStream();
  // Ignored for a null buffer or a length outside 1 to kMaxStreamPiece.
  void MD5UpdateStreamB(const void* buff, int len);
  void MD5UpdateStream(const char* buff);
  // The digest of the stream; the next stream begins with MD5StartStream.
  const char* MD5FinalStream();
  // Reads the file in chunks of buffer_len bytes (4096 outside 1 to
  // 1048576); "" when it cannot be opened.
  const char* MD5File(const char* filename, int buffer_len);
  const char* PrintMD5(const unsigned char* hash);

  // Entities replaced by their bytes; "&amp;" stays as it is.
  const char* DecodeHtmlSpecialChar(const char* dati);
  // Bytes replaced by entities: every "&", space, "/", "=", quote, "<", ">"
  // and every byte of 0x80 to 0xFF that has an entity.
  const char* EncodeHtmlSpecialChar(const char* dati);
  // Entities, then two- and three-digit numeric references, decoded until
  // none is left (a decoded byte may form a new reference).
  const char* DeOfuscate(const char* theurl);
  // Tags removed (a "<" to the next ">" on one line), then entities decoded.
  const char* HtmlToText(const char* dati);
  // "+" gives a space and each "%" with two hex digits its byte, in one pass.
  const char* URLDecode(const char* theurl);
  // Every byte but ASCII letters, digits and "_" as "%" and two upper-case
  // hex digits.
  const char* URLEncode(const char* theurl);
  int HextoInt(const char* hexStg);

private:
  String m_buffer_en;
  String m_buffer_de;
  char szReturn[33];
  String m_buffer_html_en;
  String m_buffer_html_de;
  String m_buffer_deofuscate;
  String m_url_en;
  String m_url_de;
  MD5Context_t m_ctx;
};
