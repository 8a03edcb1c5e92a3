/*
 * Builds and reads the administration messages. On the writing side AdminCells keeps enciphered
 * cells in a map ordered by (row, column), and the request and response builders wrap its Body in
 * a header. On the reading side AdminMarkerIndex records each format marker of a text in one pass
 * and sorts them, so Element, Numbered and AdminReadRow find markers by binary search. Cells are
 * hex of the bytes XORed with the key's bytes and its closing zero, repeated.
 */
#include "engines/clients/admin_protocol.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/checksum_md5.h"
#include "base/textnum.h"
#include "base/vx_array.h"

namespace {

bool IsEmptyKey(const char* key) { return key == nullptr || *key == '\0'; }

// The 24-byte buffer holds any int in either format; "%04d" pads, so cmd 7 becomes "0007".
std::string NumberText(const char* format, int value) {
  char text[24];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

void AppendElement(std::string& out, std::string_view name, std::string_view content) {
  out.append("<").append(name).append(">").append(content).append("</").append(name).append(">");
}

// Names kept by the index: the fixed ones and a letter r or c with a number.
bool IsFormatName(std::string_view name) {
  static constexpr std::string_view kFixed[] = {"h", "b", "brevant", "cmd", "kmd5", "c", "r", "e"};
  if (std::find(std::begin(kFixed), std::end(kFixed), name) != std::end(kFixed)) return true;
  // Otherwise the name is r or c with one to ten digits, leading zeros allowed: "r01" and "c12"
  // are kept, while "x1" and "c1a" are not.
  if (name.size() < 2 || name.size() > 11 || (name[0] != 'r' && name[0] != 'c')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool IsCellName(std::string_view name) {
  // A c followed by a digit, which sets cell markers apart from "c" and "cmd".
  return name.size() >= 2 && name[0] == 'c' && name[1] >= '0' && name[1] <= '9';
}

}  // namespace

// The shared cipher's key cycle (the key's bytes, then its zero) without a
// division per byte: the cells of one message can be 22 MB of hex.
class KeySteps {
public:
  // The cycle counts the key's terminating zero, so key "ab" gives a, b, 0, a, ... and every third
  // byte is left as it was; key must be non-null and outlive the object.
  explicit KeySteps(const char* key) : m_key(key), m_cycle(std::strlen(key) + 1) {}
  unsigned char Next() {
    const unsigned char k = static_cast<unsigned char>(m_key[m_pos]);
    if (++m_pos == m_cycle) m_pos = 0;
    return k;
  }

private:
  const char* m_key;
  std::size_t m_cycle;
  std::size_t m_pos = 0;
};

// What the shared hex reader makes of each character: -1 ends a number.
struct HexDigits {
  signed char value[256];
  HexDigits() {
    for (int c = 0; c < 256; ++c) {
      value[c] = static_cast<signed char>((c >= 42 && c <= 63)     ? (c & 15)
                                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                                   : -1);
    }
  }
};

std::string AdminEncipher(const void* data, int len, const char* key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (IsEmptyKey(key) || data == nullptr || len <= 0) return {};
  std::string hex(2 * static_cast<std::size_t>(len), '\0');
  const auto* bytes = static_cast<const unsigned char*>(data);
  KeySteps steps(key);
  // Worked example: key "k" and the bytes "AB" give 0x41^0x6b = 0x2a and 0x42^0 = 0x42, so "2a42".
  for (std::size_t i = 0; i < static_cast<std::size_t>(len); ++i) {
    const unsigned char b = bytes[i] ^ steps.Next();
    hex[2 * i] = kDigits[b >> 4];
    hex[2 * i + 1] = kDigits[b & 15];
  }
  return hex;
}

std::string AdminDecipher(std::string_view hex, const char* key) {
  static const HexDigits kHex;
  if (IsEmptyKey(key) || hex.empty()) return {};
  std::string bytes((hex.size() + 1) / 2, '\0');
  KeySteps steps(key);
  // Pairs as the shared reader takes them: a bad first digit gives 0, a bad
  // second one the first digit alone; a zero byte ends the text.
  for (std::size_t i = 0, out = 0; i < hex.size() && hex[i] != '\0'; i += 2, ++out) {
    // With key "k", "2a42" gives back "AB", and "2a4" gives 'A' and then the lone 4 as the byte
    // 0x04.
    const int high = kHex.value[static_cast<unsigned char>(hex[i])];
    const int low = i + 1 < hex.size() ? kHex.value[static_cast<unsigned char>(hex[i + 1])] : -1;
    const int value = high < 0 ? 0 : low < 0 ? high : high * 16 + low;
    bytes[out] = static_cast<char>(value ^ steps.Next());
    if (i + 1 >= hex.size() || hex[i + 1] == '\0') break;
  }
  // A zero character that stops the loop early leaves the rest of the (size+1)/2 bytes as zeros.
  return bytes;
}

std::string AdminKeyDigest(const char* key) {
  char digest[33] = "";
  MD5Thread(key == nullptr ? "" : key, digest);
  return digest;
}

bool AdminKeyMatches(std::string_view received, const char* key) {
  const std::string expected = AdminKeyDigest(key);
  // Only the length check returns early; after it every byte is compared, with the differences
  // collected by OR.
  if (received.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) difference |= static_cast<unsigned char>(received[i] ^ expected[i]);
  return difference == 0;
}

// ---------------------------------------------------------------- cells

void AdminCells::Clear() {
  m_row = 0;
  m_highest = -1;
  m_cells.clear();
}

bool AdminCells::SetText(int col, const char* text, const char* key) {
  // An empty text still stores a cell, with empty hex, as does any text under an empty key.
  if (col < 1 || text == nullptr) return false;
  return Store(col, AdminEncipher(text, static_cast<int>(std::strlen(text)), key));
}

bool AdminCells::SetBinary(int col, const void* data, int len, const char* key) {
  if (col < 1 || data == nullptr || len < 1 || len > kAdminMaxBinaryCell) return false;
  return Store(col, AdminEncipher(data, len, key));
}

bool AdminCells::Store(int col, std::string hex) {
  m_cells[{m_row, col}] = std::move(hex);
  m_highest = std::max(m_highest, col);
  return true;
}

std::string AdminCells::Body(int* last_row_cells) const {
  std::string body = "<b>";
  int cells_in_row = -1;
  for (int row = 1; row <= m_row; ++row) {
    const std::string name = "r" + std::to_string(row);
    body.append("<").append(name).append(">");
    cells_in_row = 0;
    // The map is ordered by (row, column), so walking on from (row, 1) while the next key is (row,
    // count + 1) takes only the unbroken run: cells in columns 1, 2 and 4 give c1 and c2.
    for (auto it = m_cells.find({row, 1}); it != m_cells.end() && it->first == std::make_pair(row, cells_in_row + 1);
         ++it) {
      ++cells_in_row;
      AppendElement(body, "c" + std::to_string(cells_in_row), it->second);
    }
    body.append("</").append(name).append(">");
  }
  body.append("</b>");
  if (last_row_cells != nullptr) *last_row_cells = cells_in_row;
  return body;
}

std::string AdminRequestText(int cmd, std::string_view kmd5, const AdminCells& cells) {
  // The announced c is the cell count of the last row, not the highest column: rows of 3, 3 and 2
  // cells announce 2, and with no rows it is -1.
  int cols = -1;
  const std::string body = cells.Body(&cols);
  std::string out = "<brevant><h>";
  AppendElement(out, "cmd", NumberText("%04d", cmd));
  AppendElement(out, "kmd5", kmd5);
  AppendElement(out, "c", NumberText("%d", cols));
  AppendElement(out, "r", NumberText("%d", cells.GetRowNumber()));
  out.append("</h>").append(body).append(kAdminEndMarker);
  return out;
}

long long AdminCellBudget(std::size_t message_bytes) {
  // Examples: a 10 KB message gets 65,536 cells, a 1 MiB one gets 1,048,576, and anything from 4
  // MiB on is capped at 4,194,304.
  const long long bytes = static_cast<long long>(std::min<std::size_t>(message_bytes, kAdminMaxMessage));
  return std::min(kAdminMaxCells, std::max(kAdminFreeCells, bytes));
}

std::string AdminResponseText(int cmd, int ack, const AdminCells& cells) {
  // These codes get the short form with no cmd or body; its code is not padded, so 300 is sent as
  // "300", and the text ends with CR LF after the end marker.
  if (ack == 501 || ack == 401 || ack == 300)
    return "<brevant><h><r>0</r><c>0</c><e>" + NumberText("%d", ack) + "</e></h></brevant>\r\n";
  int cols = -1;
  const std::string body = cells.Body(&cols);
  std::string out = "<brevant><h>";
  AppendElement(out, "cmd", NumberText("%04d", cmd));
  AppendElement(out, "c", NumberText("%d", cols));
  AppendElement(out, "r", NumberText("%d", cells.GetRowNumber()));
  // The normal form pads the code, so 200 is sent as "0200", and it carries no kmd5.
  AppendElement(out, "e", NumberText("%04d", ack));
  out.append("</h>").append(body).append(kAdminEndMarker);
  return out;
}

// ---------------------------------------------------------------- reading

void AdminMarkerIndex::Build(std::string_view text, bool with_cells) {
  m_text = text;
  m_markers.clear();
  std::size_t i = text.find('<');
  while (i != std::string_view::npos) {
    const std::size_t end = text.find_first_of("<>", i + 1);
    if (end == std::string_view::npos) break;
    if (text[end] == '<') {  // a lone '<': the next one may start a marker
      i = end;
      continue;
    }
    std::string_view name = text.substr(i + 1, end - i - 1);
    const bool closing = !name.empty() && name[0] == '/';
    if (closing) name.remove_prefix(1);
    // Example: "<r1><c1>ab</c1></r1>" records r1 at 0, c1 at 4, closing c1 at 10 and closing r1 at
    // 15; other names, and a name followed by more text such as "<c1 x>", are dropped.
    if (IsFormatName(name) && (with_cells || !IsCellName(name)))
      m_markers.push_back({name, closing, static_cast<std::uint32_t>(i)});
    i = text.find('<', end + 1);
  }
  std::sort(m_markers.begin(), m_markers.end());
}

const AdminMarkerIndex::Marker* AdminMarkerIndex::First(std::string_view name, bool closing, std::size_t from) const {
  const Marker probe{name, closing, static_cast<std::uint32_t>(std::min<std::size_t>(from, UINT32_MAX))};
  // The probe sorts before every marker of that name and kind at or after from, so lower_bound
  // lands on the first of them or on something else that the checks reject.
  auto found = std::lower_bound(m_markers.begin(), m_markers.end(), probe);
  if (found == m_markers.end() || found->name != name || found->closing != closing) return nullptr;
  return &*found;
}

std::string_view AdminMarkerIndex::Element(std::string_view name, std::size_t from, std::size_t to) const {
  const Marker* open = First(name, false, from);
  const Marker* close = First(name, true, from);
  if (open == nullptr || close == nullptr) return {};
  // The opening and closing markers are looked up separately from from. start skips "<", the name
  // and ">", and the closing "</" name ">" must end by to; in the example above Element("c1")
  // starts at 8 and returns "ab".
  const std::size_t start = open->at + name.size() + 2;
  if (start > to || close->at + name.size() + 3 > to || close->at < start) return {};
  return m_text.substr(start, close->at - start);
}

std::vector<int> AdminMarkerIndex::Numbered(char prefix) const {
  std::vector<int> numbers;
  for (std::size_t i = 0; i < m_markers.size(); ++i) {
    const std::string_view name = m_markers[i].name;
    // Closing markers are skipped, and so is an opening marker right after another of the same
    // name, since sorting puts them together; each number is counted once.
    if (m_markers[i].closing || (i > 0 && m_markers[i - 1].name == name && !m_markers[i - 1].closing)) continue;
    // Names with leading zeros are left out, and "cmd" with prefix c parses to 0 and is dropped by
    // the range check.
    if (name.size() < 2 || name[0] != prefix || name[1] == '0') continue;
    const long long value = std::strtoll(std::string(name.substr(1)).c_str(), nullptr, 10);
    if (value >= 1 && value <= 0x7fffffff) numbers.push_back(static_cast<int>(value));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

int AdminNumber(std::string_view element) { return TextToInt(std::string(element).c_str()); }

void AdminReadRow(const AdminMarkerIndex& index, std::size_t from, std::size_t to, int cols, const char* key,
                  VX_Array& row) {
  // Every column from 1 to cols gets a value unless its cell is too large; a missing cell becomes
  // an empty text.
  for (int k = 1; k <= cols; ++k) {
    const std::string name = "c" + std::to_string(k);
    const std::string_view hex = index.Element(name, from, to);
    if (hex.size() < 2) {
      row.AddValueS(name.c_str(), AdminDecipher(hex, key).c_str());
      continue;
    }
    if (hex.size() / 2 > static_cast<std::size_t>(kAdminMaxBinaryCell)) continue;  // the array would refuse it
    // An odd last digit is dropped here, so "2a4" gives one byte.
    const std::string bytes = AdminDecipher(hex.substr(0, hex.size() & ~std::size_t{1}), key);
    row.AddValueB(name.c_str(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7fffffff)));
  }
}
