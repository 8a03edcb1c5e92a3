#include "base/shared_session.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The locks the calling thread reads, innermost last: a second read of one
// of them must not queue behind a waiting writer (it would wait for itself).
thread_local std::vector<const CSharedSession*> t_reading;

// Each thread reads through slot (its number modulo the slot count), so
// threads started one after another land on different slots.
std::atomic<unsigned> g_next_reader{0};
thread_local const unsigned t_reader = g_next_reader.fetch_add(1, std::memory_order_relaxed);

}  // namespace

CSharedSession::CSharedSession(int reader_slots)
    : m_slots(new Slot[static_cast<size_t>(std::max(1, reader_slots))]), m_slot_count(std::max(1, reader_slots)) {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  for (int i = 0; i < m_slot_count; ++i) {
    if (pthread_rwlock_init(&m_slots[i].lock, &attributes) != 0) std::abort();
  }
  pthread_rwlockattr_destroy(&attributes);
}

CSharedSession::~CSharedSession() {
  for (int i = 0; i < m_slot_count; ++i) pthread_rwlock_destroy(&m_slots[i].lock);
}

int CSharedSession::SpreadSlots() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 64u));
}

void CSharedSession::StartSession() {
  if (m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++m_nested;
    return;
  }
  // Always in slot order, so two writers never hold a slot the other awaits.
  for (int i = 0; i < m_slot_count; ++i) pthread_rwlock_wrlock(&m_slots[i].lock);
  m_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CSharedSession::EndSession() {
  if (m_holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;  // not ours
  if (m_nested > 0) {
    --m_nested;
    return;
  }
  m_holder.store(std::thread::id(), std::memory_order_relaxed);
  for (int i = m_slot_count - 1; i >= 0; --i) pthread_rwlock_unlock(&m_slots[i].lock);
}

bool CSharedSession::IsSessionHeld() const { return m_holder.load(std::memory_order_relaxed) != std::thread::id(); }

void CSharedSession::ReleaseHoldsOfThisThread() {
  if (m_holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  m_nested = 0;
  EndSession();
}

CSharedSession::Slot& CSharedSession::SlotOfThisThread() {
  return m_slots[static_cast<size_t>(t_reader % static_cast<unsigned>(m_slot_count))];
}

bool CSharedSession::IsReadByThisThread() const {
  return std::find(t_reading.begin(), t_reading.end(), this) != t_reading.end();
}

bool CSharedSession::StartReading() {
  if (m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id() || IsReadByThisThread()) return false;
  pthread_rwlock_rdlock(&SlotOfThisThread().lock);
  t_reading.push_back(this);
  return true;
}

void CSharedSession::EndReading(bool took) {
  if (!took) return;
  const auto mine = std::find(t_reading.rbegin(), t_reading.rend(), this);
  if (mine != t_reading.rend()) t_reading.erase(std::next(mine).base());
  pthread_rwlock_unlock(&SlotOfThisThread().lock);
}
