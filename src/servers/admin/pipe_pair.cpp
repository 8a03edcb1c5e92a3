/*
 * Splits a "first|second" list value into its two non-empty parts by a regular-expression match,
 * leaving both outputs untouched when it fails.
 */
#include "servers/admin/pipe_pair.h"

bool SplitPipePair(const char* value, String& first, String& second) {
  if (value == nullptr || *value == '\0') return false;
  String text(value);
  if (text.eq("^(.+?)\\|(.+?)$", 0) != 1 || text.m_result.GetSize() != 2) return false;
  first = text.m_result.GetAt(0);
  second = text.m_result.GetAt(1);
  return true;
}
