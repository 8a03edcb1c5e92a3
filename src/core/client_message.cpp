#include "core/client_message.h"

#include <utility>

void CClientMessage::Begin() {
  Abandon();
  m_holding = true;
}

void CClientMessage::Abandon() {
  m_copies.clear();  // their temporary files go
  std::string().swap(m_held);
  m_lag.clear();
  m_holding = false;
  m_analysed = false;
  m_ended = false;
  m_line_start = true;
}

void CClientMessage::StopHolding() {
  if (m_ended) return;
  m_holding = false;
  std::string().swap(m_held);
}

void CClientMessage::Take(const char* bytes, int count, bool ends) {
  if (m_ended || (!m_holding && m_copies.empty())) return;
  // A dot that starts a line is the client's stuffing; the end line's dot
  // goes the same way, and the line end left of it is dropped at the end.
  std::string text;
  text.swap(m_lag);
  text.reserve(text.size() + static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char c = bytes[i];
    const bool stuffing = m_line_start && c == '.';
    m_line_start = c == '\n';
    if (!stuffing) text += c;
  }
  const size_t kept_back = text.size() < 2 ? text.size() : 2;
  if (!ends) m_lag.assign(text, text.size() - kept_back, kept_back);
  Emit(text.data(), text.size() - kept_back);
  if (!ends) return;
  m_ended = true;
  FinishCopies();
}

void CClientMessage::Emit(const char* bytes, size_t count) {
  if (count == 0) return;
  if (m_holding) m_held.append(bytes, count);
  for (const auto& copy : m_copies) copy->Write(bytes, count);
}

void CClientMessage::FinishCopies() {
  for (const auto& copy : m_copies) copy->Finish();
  m_copies.clear();
}

bool CClientMessage::Keep(std::unique_ptr<CQuarantineCopy> copy) {
  if (copy == nullptr || !CanCopy()) return false;
  if (!copy->Write(m_held.data(), m_held.size())) return false;
  if (m_ended) return copy->Finish();
  m_copies.push_back(std::move(copy));
  return true;
}
