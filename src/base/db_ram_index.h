// Exact-key index over the records of a store: key text -> every record with
// that key, in the order the records were added. Records of one key share a
// bucket and keep their relative order there, so this is also bucket order,
// and the first live record of a chain is what a bucket scan would find.
//
// The index holds pointers only; the store owns the records and removes each
// one from the index before freeing it. Not locked: the store's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

template <class Record>
class RecordKeyIndex {
public:
  void Add(Record* record) {
    auto [it, inserted] = m_chains.try_emplace(KeyOf(record), Chain{record, {}});
    if (!inserted) it->second.rest.push_back(record);
  }

  void Remove(Record* record) {
    auto it = m_chains.find(KeyOf(record));
    if (it == m_chains.end()) return;
    Chain& chain = it->second;
    if (chain.first != record) {
      auto pos = std::find(chain.rest.begin(), chain.rest.end(), record);
      if (pos != chain.rest.end()) chain.rest.erase(pos);
      return;
    }
    if (chain.rest.empty()) {
      m_chains.erase(it);
      return;
    }
    // The map key points into the first record's key text: re-key the node
    // to its successor before the first record goes away.
    auto node = m_chains.extract(it);
    node.mapped().first = node.mapped().rest.front();
    node.mapped().rest.erase(node.mapped().rest.begin());
    node.key() = KeyOf(node.mapped().first);
    m_chains.insert(std::move(node));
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
    auto it = m_chains.find(std::string_view(key));
    if (it == m_chains.end()) return;
    if (!visit(it->second.first)) return;
    for (Record* r : it->second.rest) {
      if (!visit(r)) return;
    }
  }

  void Clear() { m_chains = {}; }
  void Reserve(size_t keys) { m_chains.reserve(keys); }

private:
  struct Chain {
    Record* first;
    std::vector<Record*> rest;  // further records with the same key; rare
  };

  static std::string_view KeyOf(const Record* record) {
    const char* text = record->key.GetData();
    return text ? std::string_view(text, static_cast<size_t>(record->key.size())) : std::string_view();
  }

  std::unordered_map<std::string_view, Chain> m_chains;
};
