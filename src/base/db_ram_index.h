// Exact-key index over the records of a store: key text -> every record with
// that key, in the order the records were added. Records of one key share a
// bucket and keep their relative order there, so this is also bucket order,
// and the first live record of a chain is what a bucket scan would find.
//
// An open-addressing table of chain heads (linear probing, at most 3/4 full);
// further records of a key hang off the head through their next_same link,
// and each record keeps its key's hash. The index holds pointers only; the
// store owns the records and removes each one from the index before freeing
// it. Not locked: the store's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

template <class Record>
class RecordKeyIndex {
public:
  static uint32_t HashOf(std::string_view key) {
    const size_t h = std::hash<std::string_view>()(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  void Add(Record* record) {
    record->key.m_hash = HashOf(KeyOf(record));
    record->next_same = nullptr;
    if (m_slots.empty() || (m_used + 1) * 4 > m_slots.size() * 3) Rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
    const size_t slot = SlotOf(KeyOf(record), record->key.m_hash);
    Record*& head = m_slots[slot];
    if (head == nullptr) {
      head = record;
      ++m_used;
      return;
    }
    Record* last = head;
    while (last->next_same != nullptr) last = last->next_same;
    last->next_same = record;
  }

  void Remove(Record* record) {
    if (m_slots.empty()) return;
    const size_t slot = SlotOf(KeyOf(record), record->key.m_hash);
    Record*& head = m_slots[slot];
    if (head == record) {
      head = record->next_same;
      if (head == nullptr) Vacate(slot);
    } else if (head != nullptr) {
      for (Record* r = head; r->next_same != nullptr; r = r->next_same) {
        if (r->next_same == record) {
          r->next_same = record->next_same;
          break;
        }
      }
    }
    record->next_same = nullptr;
  }

  // The first record with this key that is not marked deleted, or null.
  Record* FirstLive(const char* key) const {
    Record* found = nullptr;
    ForEachWithKey(key, [&found](Record* r) {
      if (r->isdelete) return true;
      found = r;
      return false;
    });
    return found;
  }

  // Calls visit(record) for every record with this key, in order, until it
  // returns false.
  template <class Visit>
  void ForEachWithKey(const char* key, Visit visit) const {
    if (m_slots.empty()) return;
    const std::string_view text(key);
    for (Record* r = m_slots[SlotOf(text, HashOf(text))]; r != nullptr; r = r->next_same) {
      if (!visit(r)) return;
    }
  }

  void Clear() {
    m_slots = {};
    m_used = 0;
  }

  void Reserve(size_t keys) {
    size_t size = 16;
    while (size * 3 < keys * 4) size *= 2;
    if (size > m_slots.size()) Rehash(size);
  }

private:
  static std::string_view KeyOf(const Record* record) {
    return std::string_view(record->key.GetData(), static_cast<size_t>(record->key.size()));
  }

  static bool Holds(const Record* head, std::string_view key, uint32_t hash) {
    return head->key.m_hash == hash && static_cast<size_t>(head->key.size()) == key.size() &&
           std::memcmp(head->key.GetData(), key.data(), key.size()) == 0;
  }

  size_t Home(uint32_t hash) const { return hash & (m_slots.size() - 1); }

  // The slot that holds this key's chain, or the empty slot where it goes.
  size_t SlotOf(std::string_view key, uint32_t hash) const {
    size_t slot = Home(hash);
    while (m_slots[slot] != nullptr && !Holds(m_slots[slot], key, hash)) slot = (slot + 1) & (m_slots.size() - 1);
    return slot;
  }

  // Empties a slot and moves back the heads behind it that probing would no
  // longer reach, so the table needs no tombstones.
  void Vacate(size_t hole) {
    const size_t mask = m_slots.size() - 1;
    m_slots[hole] = nullptr;
    --m_used;
    for (size_t next = (hole + 1) & mask; m_slots[next] != nullptr; next = (next + 1) & mask) {
      const size_t home = Home(m_slots[next]->key.m_hash);
      // The head at next may fill the hole unless its home lies in (hole, next].
      const bool reachable = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (reachable) continue;
      m_slots[hole] = m_slots[next];
      m_slots[next] = nullptr;
      hole = next;
    }
  }

  void Rehash(size_t size) {
    std::vector<Record*> old(size, nullptr);
    old.swap(m_slots);
    for (Record* head : old) {
      if (head == nullptr) continue;
      size_t slot = Home(head->key.m_hash);
      while (m_slots[slot] != nullptr) slot = (slot + 1) & (m_slots.size() - 1);
      m_slots[slot] = head;
    }
  }

  std::vector<Record*> m_slots;  // chain heads; size a power of two
  size_t m_used = 0;
};
