/*
 * Next hands out views into m_buffer, first each message's header and then the whole message. The
 * message's bytes stay counted in m_taken until DropTaken erases them at the next Feed or Next,
 * which also resets the per-message search positions.
 */
#include "engines/clients/admin_framer.h"

#include <algorithm>
#include <cstring>

#include "engines/clients/admin_protocol.h"

namespace {

constexpr std::string_view kHeaderEnd = "</h>";
// A buffer that held a large message is given back once it is this much
// bigger than what it still holds.
constexpr std::size_t kKeptCapacity = 64u * 1024u;

}  // namespace

void AdminFramer::Feed(const char* data, int len) {
  if (data == nullptr || len <= 0) return;
  DropTaken();
  const void* zero = std::memchr(data, '\0', static_cast<std::size_t>(len));
  m_buffer.append(data, zero ? static_cast<const char*>(zero) - data : len);
}

std::size_t AdminFramer::Room(std::size_t want) const {
  if (m_header_given) return want;
  const std::size_t pending = Pending();
  // One byte past the cap lets an overlong header be seen as such.
  const std::size_t left = pending <= kAdminMaxHeader ? kAdminMaxHeader + 1 - pending : 1;
  return std::min(want, left);
}

std::size_t AdminFramer::Find(std::string_view marker, std::size_t* searched) const {
  const std::size_t at = m_buffer.find(marker, *searched);
  if (at != std::string::npos) return at;
  const std::size_t tail = marker.size() - 1;
  *searched = m_buffer.size() > tail ? m_buffer.size() - tail : 0;
  return std::string::npos;
}

AdminFramer::Status AdminFramer::Next(std::string_view& text) {
  DropTaken();
  const std::size_t end = Find(kAdminEndMarker, &m_end_searched);
  if (!m_header_given) {
    const std::size_t header = Find(kHeaderEnd, &m_header_searched);
    std::size_t length = 0;
    if (header != std::string::npos && (end == std::string::npos || header < end))
      length = header + kHeaderEnd.size();
    else if (end != std::string::npos)
      length = end + kAdminEndMarker.size();
    // When neither marker has come, or the header is past the cap, the result is too large once
    // more than kAdminMaxHeader bytes are held or the found header is longer; otherwise it waits.
    if (length == 0 || length > kAdminMaxHeader)
      return m_buffer.size() > kAdminMaxHeader || length > kAdminMaxHeader ? Status::kTooLarge : Status::kNeedMore;
    // m_taken stays 0 here, so the header's bytes remain the start of the message and the end
    // search carries on from where it got.
    m_header_given = true;
    text = std::string_view(m_buffer.data(), length);
    return Status::kHeader;
  }
  if (end == std::string::npos) return m_buffer.size() > kAdminMaxMessage ? Status::kTooLarge : Status::kNeedMore;
  const std::size_t length = end + kAdminEndMarker.size();
  if (length > kAdminMaxMessage) return Status::kTooLarge;
  m_taken = length;
  text = std::string_view(m_buffer.data(), length);
  return Status::kMessage;
}

void AdminFramer::DropTaken() {
  if (m_taken == 0) return;
  m_buffer.erase(0, m_taken);
  m_taken = 0;
  m_header_given = false;
  m_end_searched = 0;
  m_header_searched = 0;
  // For example, after a 10 MB message with 1 KB left, the capacity is over twice the size, so a
  // copy of what remains replaces the buffer and the large block is freed with the temporary.
  if (m_buffer.capacity() > kKeptCapacity && m_buffer.capacity() / 2 > m_buffer.size())
    std::string(m_buffer).swap(m_buffer);
}
