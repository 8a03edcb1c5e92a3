/*
 * Collects text with Feed and, through Next, copies out and erases one whole message at a time, so
 * the buffer starts at the next message.
 */
#include "engines/admin_framer.h"

#include <cstring>

#include "engines/admin_protocol.h"

void AdminFramer::Feed(const char* data, int len) {
  if (data == nullptr || len <= 0) return;
  const void* zero = std::memchr(data, '\0', static_cast<std::size_t>(len));
  m_buffer.append(data, zero ? static_cast<const char*>(zero) - data : len);
}

AdminFramer::Status AdminFramer::Next(std::string& message) {
  const std::size_t end = m_buffer.find(kAdminEndMarker, m_searched);
  if (end == std::string::npos) {
    const std::size_t tail = kAdminEndMarker.size() - 1;
    // Resume where a marker could still be cut off: with a 10-byte marker and 25 bytes held, the
    // next search starts at 16.
    m_searched = m_buffer.size() > tail ? m_buffer.size() - tail : 0;
    return m_buffer.size() > kAdminMaxMessage ? Status::kTooLarge : Status::kNeedMore;
  }
  const std::size_t length = end + kAdminEndMarker.size();
  if (length > kAdminMaxMessage) return Status::kTooLarge;
  message.assign(m_buffer, 0, length);
  m_buffer.erase(0, length);
  m_searched = 0;
  return Status::kMessage;
}
