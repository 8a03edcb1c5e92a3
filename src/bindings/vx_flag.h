#pragma once

#include "base/criticalsession.h"
#include "base/str.h"

// A lock-guarded cell of one float, one int, one boolean and one text, which
// scripts share between runs and threads as a persistent object. Every
// access takes the object's lock, so readers never see a value or a text
// that another thread is replacing.
class VX_Flag : public CCriticalSession {
public:
  VX_Flag() = default;

  void SetFloat(float f);
  float GetFloat();
  void SetInt(int i);
  int GetInt();
  // False for 0, true for any other value.
  void SetBool(int b);
  int GetBool();
  // A null text stores the empty text.
  void SetString(const char* s);
  // A copy taken under the lock, in a buffer of the calling thread that its
  // next GetString (on any flag) replaces.
  const char* GetString();

private:
  float m_float = 0.0f;
  int m_int = 0;
  bool m_bool = false;
  String m_string;
};
