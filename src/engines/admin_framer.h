// Splits the byte stream of an administration connection into messages, each
// ending with its first end marker. The end marker is looked for only in
// bytes not searched before, and a message is capped at kAdminMaxMessage.
#pragma once

#include <cstddef>
#include <string>

class AdminFramer {
public:
  enum class Status { kNeedMore, kMessage, kTooLarge };

  // Appends a received piece; the server takes data as text, so a zero byte
  // ends what is taken from the piece.
  void Feed(const char* data, int len);
  // The next whole message into message (kMessage), or what is missing.
  Status Next(std::string& message);
  std::size_t Pending() const { return m_buffer.size(); }

private:
  std::string m_buffer;
  std::size_t m_searched = 0;  // bytes known to hold no whole end marker start
};
