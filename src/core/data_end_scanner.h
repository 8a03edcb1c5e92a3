#pragma once

// Finds the SMTP end-of-data line CR LF "." CR LF in message bytes that
// arrive in pieces. The start of the data counts as following CR LF, so a
// message made of the lone dot line ends at once. Bare LF or bare CR never
// ends the data: the proxy and the MTA must agree where a message ends.
class CDataEndScanner {
public:
  // Back to the start of a message.
  void Reset() { m_state = kLineStart; }

  // Scans the next piece. Returns the offset just past the terminator's LF,
  // or -1 when the piece does not complete it (the state carries over).
  int Feed(const char* bytes, int count) {
    for (int i = 0; i < count; ++i) {
      const char c = bytes[i];
      switch (m_state) {
        case kLineStart: m_state = c == '.' ? kDot : c == '\r' ? kCr : kText; break;
        case kDot: m_state = c == '\r' ? kDotCr : kText; break;
        case kDotCr:
          if (c == '\n') {
            Reset();
            return i + 1;
          }
          m_state = kText;
          break;
        case kCr: m_state = c == '\n' ? kLineStart : c == '\r' ? kCr : kText; break;
        case kText: m_state = c == '\r' ? kCr : kText; break;
      }
    }
    return -1;
  }

private:
  enum State { kText, kCr, kLineStart, kDot, kDotCr };
  State m_state = kLineStart;
};
