// CParseMail: one message as raw text, split into header, body, a few main
// header values and its MIME parts. Nothing is decoded: every value is the
// message's own text (a value read from a header line is at most 4095 bytes,
// like any pattern capture).
//
// The split takes time linear in the message whatever it holds, and parts are
// cut on the top-level boundary only, so nesting costs no depth.
//
// Not locked: an object belongs to one thread.
#pragma once

#include <string_view>

#include "base/str.h"
#include "base/win_compatible.h"

class CParseMail {
public:
  // One MIME part.
  struct ALLEGATO {
    String type;  // lower case
    String msg;   // the part's content
    String charset;
    String content_transfer_encoding;
    void clear();
  };

  CParseMail();
  ~CParseMail();
  CParseMail(const CParseMail&) = delete;
  CParseMail& operator=(const CParseMail&) = delete;

  // Replaces the raw text; false for a null text. Nothing else changes.
  bool LoadMail(const char* text);
  // Appends the text of a regular file (each 1024-byte read up to its first
  // NUL byte). False only for a null path: an unreadable file, or one that is
  // no regular file, appends nothing and still gives true, as scripts expect.
  bool LoadFromFile(const char* path);
  // Writes the raw text (up to its first NUL byte) by the save rule; false for
  // a null path, an empty text or a failed save (the old file then stays).
  bool SaveInFile(const char* path);
  void AddStreaming(const char* text);

  // Splits the raw text; false when it is empty. Fields are not emptied first:
  // values not found keep their old text and parts are appended (Clear first
  // to reuse an object).
  bool Parse();
  void Clear();

  // The field's text, "" when empty; valid until the field changes.
  const char* GetRawEmail() const;
  const char* GetHeader() const;
  const char* GetBody() const;
  const char* GetSubject() const;
  const char* GetMailFrom() const;
  const char* GetMailTo() const;
  const char* GetContentType() const;
  const char* GetContentTransferEncoding() const;
  const char* GetCharset() const;

  // Bytes of the raw text up to its first NUL byte.
  int GetLen() const;
  int GetAttachmentCount() const;
  // A copy of part i's field, valid until the next of these calls; "" for an
  // index outside the parts.
  const char* GetAttachmentBuffer(int i);
  const char* GetAttachmentContentType(int i);
  const char* GetAttachmentContentTransferEncoding(int i);
  const char* GetAttachmentCharset(int i);
  // 1 when 0 <= i < the number of parts.
  int validindex(int i) const;

  String m_email;
  String m_header;
  String m_body;
  String m_type;
  String m_content_transfer_encoding;
  String m_charset;
  String m_boundary;
  String m_subject;
  String m_header_from;
  String m_header_to;
  String m_header_msgid;
  CArray<ALLEGATO, const ALLEGATO&> m_allegati;
  String stemp;

private:
  const char* PartField(int i, String ALLEGATO::*field);
  void CutParts();
  void KeepPart(std::string_view chunk);
};

template <>
struct is_carray_relocatable<CParseMail::ALLEGATO> : is_carray_relocatable<String> {};
