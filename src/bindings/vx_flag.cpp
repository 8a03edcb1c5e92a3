/*
 * Each accessor holds the flag's lock for exactly one read or write, through a scoped guard.
 */
#include "bindings/vx_flag.h"

void VX_Flag::SetFloat(float f) {
  CSessionGuard guard(*this);
  m_float = f;
}

float VX_Flag::GetFloat() {
  CSessionGuard guard(*this);
  return m_float;
}

void VX_Flag::SetInt(int i) {
  CSessionGuard guard(*this);
  m_int = i;
}

int VX_Flag::GetInt() {
  CSessionGuard guard(*this);
  return m_int;
}

void VX_Flag::SetBool(int b) {
  CSessionGuard guard(*this);
  m_bool = b != 0;
}

int VX_Flag::GetBool() {
  CSessionGuard guard(*this);
  return m_bool ? 1 : 0;
}

void VX_Flag::SetString(const char* s) {
  CSessionGuard guard(*this);
  m_string = s != nullptr ? s : "";
}

const char* VX_Flag::GetString() {
  // Copied into a per-thread buffer inside the lock and returned after the lock is released, so
  // the pointer stays valid while another thread sets a new text.
  thread_local String copy;
  {
    CSessionGuard guard(*this);
    copy = m_string;
  }
  return copy.GetData() != nullptr ? copy.GetData() : "";
}
