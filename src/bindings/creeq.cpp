/*
 * REeq matches through String::eq and copies at most the first five entries of its result list
 * into m_groups, after emptying all five, for the r1 to r5 getters.
 */
#include "bindings/creeq.h"

int CREeq::REeq(const char* str, const char* pattern, int options) {
  m_string = str != nullptr ? str : "";
  for (String& group : m_groups) group.Empty();
  const int matched = m_string.eq(pattern, options);
  const int found = m_string.m_result.GetSize();
  for (int i = 0; i < kKeptGroups && i < found; ++i) m_groups[i] = m_string.m_result.GetAt(i);
  return matched;
}

const char* CREeq::Group(int index) const {
  const char* text = m_groups[index].GetData();
  return text != nullptr ? text : "";
}
