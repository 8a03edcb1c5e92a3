/*
 * Turns a parsed message into the filter's token list: words from the headers and text, and MD5
 * digests for long words, whole non-text parts and groups of lines, then 7-byte slices of the raw
 * message. Each tokeniser cuts its text at the first NUL and walks it with ForEachPiece, whose
 * pieces keep a separator, so Clean trims them first. Elaborate clears the list, then appends in a
 * fixed order.
 */
#include "engines/scoring/bayes_words.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/checksum_md5.h"
#include "engines/mail/parsemail.h"

namespace {

// A text as the tokenisers see it: up to its first NUL byte.
std::string_view TextOf(const String& text) {
  const char* data = text.GetData();
  return data == nullptr ? std::string_view() : std::string_view(data, std::strlen(data));
}

// The pieces of a text cut at sep: first an empty piece, then the text up to
// and including the first separator, then from each separator up to (not
// including) the next. What follows the last separator is no piece.
template <class Visit>
void ForEachPiece(std::string_view text, char sep, Visit visit) {
  if (!visit(std::string_view())) return;
  size_t from = 0;
  bool first = true;
  // Example: "ab cd ef" gives "", "ab " and " cd"; "ef" follows the last space and gives no piece.
  for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, at + 1)) {
    const std::string_view piece = first ? text.substr(0, at + 1) : text.substr(from, at - from);
    first = false;
    from = at;
    if (!visit(piece)) return;
  }
}

// Spaces trimmed at both ends, then every newline removed.
std::string Clean(std::string_view piece) {
  const size_t begin = piece.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string();
  piece = piece.substr(begin, piece.find_last_not_of(' ') - begin + 1);
  std::string cleaned;
  cleaned.reserve(piece.size());
  for (char c : piece)
    if (c != '\n') cleaned += c;
  return cleaned;
}

std::string Md5Hex(std::string_view text) {
  MD5Context_t context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return MD5_Print(digest);
}

bool IsTextType(const String& type) { return type == "text/plain" || type == "text/html"; }

// The value followed by one space, without "<", ">" and double quotes.
std::string AddressWords(std::string_view value) {
  std::string text;
  for (char c : value)
    if (c != '<' && c != '>' && c != '"') text += c;
  // The trailing space lets the last word become a piece; the subject and Message-Id get one below
  // for the same reason.
  return text + ' ';
}

}  // namespace

void CBayesWord::AddToken(std::string_view token) { m_words.append(String(std::string(token).c_str())); }

void CBayesWord::AddDigest(std::string_view text) { AddToken(Md5Hex(text)); }

void CBayesWord::AddWords(std::string_view text) {
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  int added = 0;
  ForEachPiece(text, ' ', [&](std::string_view piece) {
    const std::string word = Clean(piece);
    // Pieces of 4 to 255 bytes after Clean become tokens, so the empty lead piece and "ab" add
    // nothing; over 32 bytes, the digest stands for the word.
    if (word.size() >= 4 && word.size() <= 255) {
      if (word.size() > 32) {
        AddDigest(word);
      } else {
        AddToken(word);
      }
      ++added;
    }
    // Stops after 100 accepted words; rejected pieces do not count.
    return added < kMaxWordsPerText;
  });
}

void CBayesWord::AddLines(std::string_view text) {
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  // The first group is the empty lead piece plus 15 lines, and later groups are 16 pieces; each
  // full group is digested whole, newlines included.
  int block = 1;
  std::string accumulator;
  ForEachPiece(text, '\n', [&](std::string_view piece) {
    accumulator.append(piece);
    if (block == 16) {
      AddDigest(accumulator);
      accumulator.clear();
      block = 0;
    }
    ++block;
    return true;
  });
  // block is one more than the pieces accumulator has held since the last digest.
  if (block >= 1 && block <= 15) AddDigest(accumulator);
}

void CBayesWord::AddSevens(std::string_view text) {
  // count starts from the whole list, so the limit counts earlier tokens too, and it is checked
  // only after a slice.
  int count = m_words.size();
  // One 7-byte slice every 8 bytes: "abcdefgXhijklmn" gives "abcdefg" and "hijklmn"; a slice with
  // a newline or an edge space is shorter after Clean and is dropped.
  for (size_t offset = 0; offset <= text.size(); offset += 8) {
    const std::string slice = Clean(text.substr(offset, 7));
    if (slice.size() == 7) {
      AddToken(slice);
      ++count;
    }
    if (count >= kMaxWordsPerText) break;
  }
}

bool CBayesWord::Elaborate(CParseMail* mail) {
  if (mail == nullptr || mail->GetLen() == 0) return false;
  m_words.clear();
  if (!mail->m_subject.IsEmpty()) AddWords(std::string(TextOf(mail->m_subject)) + ' ');
  if (!mail->m_header_from.IsEmpty()) AddWords(AddressWords(TextOf(mail->m_header_from)));
  if (!mail->m_header_to.IsEmpty()) AddWords(AddressWords(TextOf(mail->m_header_to)));
  if (!mail->m_header_msgid.IsEmpty()) AddWords(std::string(TextOf(mail->m_header_msgid)) + ' ');

  if (IsTextType(mail->m_type)) {
    AddWords(TextOf(mail->m_body));
  } else if (mail->m_allegati.GetSize() > 0) {
    for (int i = 0; i < mail->m_allegati.GetSize(); ++i) {
      const CParseMail::ALLEGATO& part = mail->m_allegati.GetAt(i);
      if (IsTextType(part.type)) {
        AddWords(TextOf(part.msg));
      } else {
        AddDigest(TextOf(part.msg));
        AddLines(TextOf(part.msg));
      }
    }
  } else {
    AddLines(TextOf(mail->m_body));
  }
  AddSevens(TextOf(mail->m_email));
  return true;
}
