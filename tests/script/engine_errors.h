// How script-engine failures show: a thrown text, and items in a log buffer.
#pragma once

#include <functional>
#include <string>

#include "base/logsimple.h"

// The text a call throws, or "<nothing thrown>".
inline std::string thrown_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "<nothing thrown>";
}

// The messages of a log buffer, oldest first, joined by "|".
inline std::string logged_messages(CLogSimple& log) {
  std::string all;
  for (int i = 0; i < log.m_logs.GetSize(); ++i) {
    if (i) all += "|";
    const char* text = log.m_logs.GetAt(i).message.GetData();
    all += text ? text : "";
  }
  return all;
}
