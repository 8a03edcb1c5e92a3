#pragma once

// Finds the SMTP end-of-data line CR LF "." CR LF in message bytes that
// arrive in pieces. The start of the data counts as following CR LF, so a
// message made of the lone dot line ends at once. Bare LF or bare CR never
// ends the data: the proxy and the MTA must agree where a message ends.
//
// It also notices a dot line that some MTA could take for the end although
// it is not one (a dot between line ends of which one is a bare CR or LF):
// such a message must not reach the MTA.
class CDataEndScanner {
public:
  // Back to the start of a message.
  void Reset() {
    StartOfData();
    m_ambiguous = false;
  }

  CDataEndScanner() { Reset(); }

  // Scans the next piece. Returns the offset just past the terminator's LF,
  // or -1 when the piece does not complete it (the state carries over).
  int Feed(const char* bytes, int count) {
    for (int i = 0; i < count; ++i) {
      Shift(bytes[i]);
      // window: [0] [1] [2] [3] [4], [4] newest.
      if (m_window[0] == '\r' && m_window[1] == '\n' && m_window[2] == '.' && m_window[3] == '\r' &&
          m_window[4] == '\n') {
        StartOfData();
        return i + 1;
      }
      // Any other dot between line ends: some line end around it is bare.
      if (m_window[2] == '.' && IsLineEnd(m_window[1]) && IsLineEnd(m_window[3])) m_ambiguous = true;
      // Known one byte sooner when the line end before the dot is bare, or
      // the one after it is a bare LF: a client ending its message so waits
      // for the answer and sends nothing more.
      if (m_window[3] == '.' && IsLineEnd(m_window[2]) && IsLineEnd(m_window[4]) &&
          !(m_window[1] == '\r' && m_window[2] == '\n' && m_window[4] == '\r'))
        m_ambiguous = true;
    }
    return -1;
  }

  // A dot line with a bare CR or LF has been seen since the last Reset.
  bool Ambiguous() const { return m_ambiguous; }

private:
  void StartOfData() {
    m_window[0] = m_window[1] = m_window[2] = 'x';
    m_window[3] = '\r';
    m_window[4] = '\n';
  }
  static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
  void Shift(char c) {
    for (int k = 0; k < 4; ++k) m_window[k] = m_window[k + 1];
    m_window[4] = c;
  }

  char m_window[5];
  bool m_ambiguous = false;
};
