#pragma once

#include "base/str.h"

// A regular-expression match whose first five captured groups stay
// available until the next match; every host script class inherits it.
class CREeq {
public:
  static constexpr int kKeptGroups = 5;

  CREeq() = default;
  virtual ~CREeq() = default;

  // 1 when pattern matches somewhere in str, 0 when it does not, when str is
  // empty or when the pattern does not compile. options are the classic
  // compile option numbers (1 caseless, 2 multiline, 4 dot-all, 8 extended).
  int REeq(const char* str, const char* pattern, int options);
  // Group 1 to 5 of the last REeq; "" when it did not match, the pattern has
  // fewer groups or the group took no part.
  const char* r1() { return Group(0); }
  const char* r2() { return Group(1); }
  const char* r3() { return Group(2); }
  const char* r4() { return Group(3); }
  const char* r5() { return Group(4); }

private:
  const char* Group(int index) const;

  String m_string;
  String m_groups[kKeptGroups];
};
