#include "base/shared_session.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The locks the calling thread reads, innermost last: a second read of one
// of them must not queue behind a waiting writer (it would wait for itself).
// Plain thread-locals, so reaching them costs no initialisation check. Reads
// nest a few locks deep; one nested deeper still works, but is not known
// here, so that lock must not be read twice.
constexpr int kReadDepth = 16;
thread_local const CSharedSession* t_reading[kReadDepth];
thread_local int t_read_depth = 0;

bool IsReadByThisThread(const CSharedSession* lock) {
  for (int i = 0; i < t_read_depth && i < kReadDepth; ++i)
    if (t_reading[i] == lock) return true;
  return false;
}

// Each thread reads through slot (its number modulo the slot count), so
// threads started one after another land on different slots. 0: no number
// drawn yet.
std::atomic<unsigned> g_next_reader{0};
thread_local unsigned t_reader = 0;

unsigned ReaderNumber() {
  if (t_reader == 0) t_reader = g_next_reader.fetch_add(1, std::memory_order_relaxed) + 1;
  return t_reader;
}

}  // namespace

CSharedSession::CSharedSession(int reader_slots) : m_slot_count(std::max(1, reader_slots)) {
  if (m_slot_count > 1) m_more.reset(new Slot[static_cast<size_t>(m_slot_count - 1)]);
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  for (int i = 0; i < m_slot_count; ++i) {
    if (pthread_rwlock_init(&SlotAt(i).lock, &attributes) != 0) std::abort();
  }
  pthread_rwlockattr_destroy(&attributes);
}

CSharedSession::~CSharedSession() {
  for (int i = 0; i < m_slot_count; ++i) pthread_rwlock_destroy(&SlotAt(i).lock);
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
  for (int i = 0; i < m_slot_count; ++i) pthread_rwlock_wrlock(&SlotAt(i).lock);
  m_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CSharedSession::EndSession() {
  if (m_holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;  // not ours
  if (m_nested > 0) {
    --m_nested;
    return;
  }
  m_holder.store(std::thread::id(), std::memory_order_relaxed);
  for (int i = m_slot_count - 1; i >= 0; --i) pthread_rwlock_unlock(&SlotAt(i).lock);
}

bool CSharedSession::IsSessionHeld() const { return m_holder.load(std::memory_order_relaxed) != std::thread::id(); }

void CSharedSession::ReleaseHoldsOfThisThread() {
  if (m_holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  m_nested = 0;
  EndSession();
}

CSharedSession::Slot& CSharedSession::SlotOfThisThread() {
  return SlotAt(static_cast<int>(ReaderNumber() % static_cast<unsigned>(m_slot_count)));
}

bool CSharedSession::StartReading() {
  if (m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id() || IsReadByThisThread(this)) return false;
  pthread_rwlock_rdlock(&SlotOfThisThread().lock);
  if (t_read_depth < kReadDepth) t_reading[t_read_depth] = this;
  ++t_read_depth;
  return true;
}

void CSharedSession::EndReading(bool took) {
  if (!took) return;
  // Usually the innermost read; the others move in over its entry.
  int i = std::min(t_read_depth, kReadDepth) - 1;
  while (i >= 0 && t_reading[i] != this) --i;
  for (; i >= 0 && i + 1 < std::min(t_read_depth, kReadDepth); ++i) t_reading[i] = t_reading[i + 1];
  --t_read_depth;
  pthread_rwlock_unlock(&SlotOfThisThread().lock);
}
