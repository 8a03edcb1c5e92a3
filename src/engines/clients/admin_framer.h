// Splits the byte stream of an administration connection into messages, each
// ending with its first end marker. Each message's header is handed out
// first, as soon as it has arrived, so that its key is checked before the
// rest is buffered. Markers are looked for only in bytes not searched
// before; a header is capped at kAdminMaxHeader, a message at
// kAdminMaxMessage.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class AdminFramer {
public:
  enum class Status { kNeedMore, kHeader, kMessage, kTooLarge };

  // Appends a received piece; the server takes data as text, so a zero byte
  // ends what is taken from the piece.
  void Feed(const char* data, int len);
  // kHeader, once per message: text is its start up to and including the
  // first "</h>" (the whole message when it ends before one). Then
  // kMessage: text is the whole message. Either stays valid until the next
  // Feed or Next; the message's bytes are dropped at the next call.
  Status Next(std::string_view& text);
  // The most bytes worth receiving now, out of want: before the header
  // has been handed out only what may still belong to it.
  std::size_t Room(std::size_t want) const;
  std::size_t Pending() const { return m_buffer.size() - m_taken; }
  std::size_t Held() const { return m_buffer.capacity(); }

private:
  void DropTaken();
  // The first pos at or after from (and after *searched) where marker
  // starts; *searched moves past what holds no whole marker.
  std::size_t Find(std::string_view marker, std::size_t* searched) const;

  std::string m_buffer;
  std::size_t m_taken = 0;            // bytes of the last message handed out
  bool m_header_given = false;        // the current message's header went out
  std::size_t m_end_searched = 0;     // no end marker starts before this
  std::size_t m_header_searched = 0;  // no header end starts before this
};
