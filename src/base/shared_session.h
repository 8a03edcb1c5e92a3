#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>

// A lock for data that is read far more often than it changes: any number of
// readers hold it together, a writer holds it alone.
//
// The writer side behaves as CCriticalSession: StartSession/EndSession nest
// for their holder, only the holder releases, ReleaseHoldsOfThisThread gives
// up every hold of the calling thread. A waiting writer keeps new readers
// out, so a stream of lookups cannot starve a change.
//
// A read taken by the writer, or by a thread already reading this lock,
// passes through without waiting. A reader must not ask for the write side
// of a lock it reads (it would wait for itself).
//
// Readers are spread over slots, each on a cache line of its own, so readers
// on different cores do not contend for one counter; a writer takes every
// slot. One slot suits a lock of which there are many (one per record); a
// lock on every lookup's path gets SpreadSlots().
class CSharedSession {
public:
  explicit CSharedSession(int reader_slots = 1);
  ~CSharedSession();
  CSharedSession(const CSharedSession&) = delete;
  CSharedSession& operator=(const CSharedSession&) = delete;

  // Enough slots for every core to read without sharing one.
  static int SpreadSlots();

  void WaitForSession() {}
  void StartSession();
  void EndSession();
  bool IsSessionHeld() const;
  void ReleaseHoldsOfThisThread();

  // True when the read took a slot; pass the answer to EndReading, on the
  // same thread.
  bool StartReading();
  void EndReading(bool took);

private:
  struct alignas(64) Slot {
    pthread_rwlock_t lock;
  };

  Slot& SlotAt(int index) { return index == 0 ? m_first : m_more[index - 1]; }
  Slot& SlotOfThisThread();

  // The first slot lives in the object, beside the data it guards: a lock
  // of one slot costs no extra allocation or cache miss.
  Slot m_first;
  std::unique_ptr<Slot[]> m_more;
  int m_slot_count;
  std::atomic<std::thread::id> m_holder{};
  int m_nested = 0;  // extra takes by the writer; touched only by it
};

// Holds the write side for the lifetime of the guard.
class CSessionWriteGuard {
public:
  explicit CSessionWriteGuard(CSharedSession& session) : m_session(session) { m_session.StartSession(); }
  ~CSessionWriteGuard() { m_session.EndSession(); }
  CSessionWriteGuard(const CSessionWriteGuard&) = delete;
  CSessionWriteGuard& operator=(const CSessionWriteGuard&) = delete;

private:
  CSharedSession& m_session;
};

// Holds the read side for the lifetime of the guard.
class CSessionReadGuard {
public:
  explicit CSessionReadGuard(CSharedSession& session) : m_session(session), m_took(session.StartReading()) {}
  ~CSessionReadGuard() { m_session.EndReading(m_took); }
  CSessionReadGuard(const CSessionReadGuard&) = delete;
  CSessionReadGuard& operator=(const CSessionReadGuard&) = delete;

private:
  CSharedSession& m_session;
  const bool m_took;
};
