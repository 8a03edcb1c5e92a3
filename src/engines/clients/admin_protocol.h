// The message format of the administration connection: building requests and
// responses, indexing the markers of a received message, the cipher of the
// cells and the key check. Both the server and the script-side client use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Largest binary cell a writer sends and a reader keeps, in bytes.
constexpr int kAdminMaxBinaryCell = 11048576;
// Largest message either side takes in: two maximal binary cells fit.
constexpr std::size_t kAdminMaxMessage = 64u * 1024u * 1024u;
// Largest header ("<brevant><h>" to "</h>") a server buffers before it has
// checked the key; a writer's header takes about a hundred bytes.
constexpr std::size_t kAdminMaxHeader = 4096;
// Largest number of cells (rows held x columns) a reader builds.
constexpr long long kAdminMaxCells = 4ll * 1024 * 1024;
// Cells a reader builds for a message of any size.
constexpr long long kAdminFreeCells = 64ll * 1024;
// The cells a reader builds for message_bytes received bytes: at most one
// per byte beyond kAdminFreeCells, and never more than kAdminMaxCells. A
// writer sends each cell it counts in at least 9 bytes, so only announced
// counts far beyond the cells present reach this bound, and a short message
// cannot make a reader build millions of empty cells.
long long AdminCellBudget(std::size_t message_bytes);
// The server's answer when it has no free connection slot.
constexpr std::string_view kAdminBusyReply = "<brevant><h><r>0</r><c>0</c><e>0300</e></h></brevant>";
constexpr std::string_view kAdminEndMarker = "</brevant>";

// The hex text of len bytes enciphered under key ("" for a null or empty key).
std::string AdminEncipher(const void* data, int len, const char* key);
// The bytes of a hex text deciphered under key; an odd last digit still gives
// one byte, as the shared routine does.
std::string AdminDecipher(std::string_view hex, const char* key);
// The 32 lower-case hex digits of the key's MD5 digest.
std::string AdminKeyDigest(const char* key);
// True when received (already lower case) is the digest of key. The time
// taken does not depend on where the texts differ.
bool AdminKeyMatches(std::string_view received, const char* key);

// The cells of one message being built, rows counted from 1: row 0 collects
// what is set before the first AddNew and is never sent.
class AdminCells {
public:
  void Clear();
  void AddNew() { ++m_row; }
  int GetRowNumber() const { return m_row; }
  // The highest column set since the last Clear; -1 when none.
  int GetHighestColumn() const { return m_highest; }
  // Stores (current row, col); a second call replaces the cell. False, with
  // nothing stored, for col < 1, null data or (binary) a length outside 1 to
  // kAdminMaxBinaryCell.
  bool SetText(int col, const char* text, const char* key);
  bool SetBinary(int col, const void* data, int len, const char* key);
  // "<b>", rows 1 to the current row with their consecutive cells from
  // column 1, "</b>"; *last_row_cells gets the cell count of the last row,
  // -1 without rows.
  std::string Body(int* last_row_cells) const;

private:
  bool Store(int col, std::string hex);

  int m_row = 0;
  int m_highest = -1;
  std::map<std::pair<int, int>, std::string> m_cells;
};

std::string AdminRequestText(int cmd, std::string_view kmd5, const AdminCells& cells);
// The normal form, or the error form for the codes 300, 401 and 501.
std::string AdminResponseText(int cmd, int ack, const AdminCells& cells);

// Where the markers of a text are, built in one pass. Only the names of the
// format are kept: h, b, brevant, cmd, kmd5, c, r, e and rN, cN.
class AdminMarkerIndex {
public:
  // with_cells false leaves the cN markers out (a smaller index when the
  // cells are looked up row by row).
  void Build(std::string_view text, bool with_cells = true);
  // The content of the first element named name inside [from, to) of the
  // indexed text: from the end of its first opening marker to the start of
  // its first closing marker; empty when either is missing or the closing
  // one comes first.
  std::string_view Element(std::string_view name, std::size_t from, std::size_t to) const;
  std::string_view Element(std::string_view name) const { return Element(name, 0, m_text.size()); }
  // The numbers N >= 1 of the elements named prefix + N (written without
  // leading zeros) that have an opening marker, ascending.
  std::vector<int> Numbered(char prefix) const;

private:
  struct Marker {
    std::string_view name;
    bool closing;
    std::uint32_t at;
    bool operator<(const Marker& o) const {
      return name != o.name ? name < o.name : closing != o.closing ? closing < o.closing : at < o.at;
    }
  };
  // The first marker of that name and kind at or after from; null if none.
  const Marker* First(std::string_view name, bool closing, std::size_t from) const;

  std::string_view m_text;
  std::vector<Marker> m_markers;  // sorted by name, kind, position
};

// Header numbers of a message, through the saturating parser; 0 when absent.
int AdminNumber(std::string_view element);
// Adds the cells 1 to cols of the row text [from, to) of index to row, named
// c1, c2, ...: two or more hex digits become a binary value, shorter ones a
// text; a cell past kAdminMaxBinaryCell bytes is left out.
class VX_Array;
void AdminReadRow(const AdminMarkerIndex& index, std::size_t from, std::size_t to, int cols, const char* key,
                  VX_Array& row);
