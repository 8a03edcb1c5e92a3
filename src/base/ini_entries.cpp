/*
 * Keeps INI entries in a std::list, which gives file order and iterators that stay valid across
 * inserts and erases, and indexes them two ways. m_sections maps a section name to its earliest
 * entry and its entry count; m_names maps a (section address, label) pair to the first entry of
 * that name and the number of later duplicates. Append, Set and Erase update the list and both
 * maps together, so every section in the map has at least one entry and its `first` points at a
 * live entry. Entries point at their section's map node, whose address unordered_map keeps through
 * rehashes.
 */
#include "base/ini_entries.h"

#include <iterator>

void IniEntries::Clear() {
  // The name keys view section nodes and entry labels, so they are dropped first.
  m_names.clear();
  m_sections.clear();
  m_entries.clear();
}

IniEntries::Section& IniEntries::SectionFor(std::string_view section) {
  auto found = m_sections.find(section);
  if (found == m_sections.end()) found = m_sections.emplace(std::string(section), SectionInfo{}).first;
  return *found;
}

// Indexes a new entry under its name unless an earlier entry holds it.
void IniEntries::IndexName(List::iterator entry) {
  auto [it, added] = m_names.try_emplace(NameKey{entry->section, entry->label}, NameInfo{entry, 0});
  if (!added) ++it->second.later_copies;
}

void IniEntries::Append(std::string_view section, std::string_view label, std::string_view value) {
  Section& owner = SectionFor(section);
  const auto entry = m_entries.insert(m_entries.end(), Entry{&owner, std::string(label), std::string(value)});
  // Post-increment: only the section's first entry becomes its `first`.
  if (owner.second.count++ == 0) owner.second.first = entry;
  IndexName(entry);
}

void IniEntries::Set(std::string_view section, std::string_view label, std::string_view value) {
  if (const NameInfo* known = Lookup(section, label)) {
    known->first->value.assign(value);
    return;
  }
  Section& owner = SectionFor(section);
  // For an existing section the new entry goes just before its earliest one. For example, entries
  // at positions 2 and 5 put the new name at 2, and the old first moves to 3. A section that
  // SectionFor has only just made gets the end.
  const auto before = owner.second.count == 0 ? m_entries.end() : owner.second.first;
  const auto entry = m_entries.insert(before, Entry{&owner, std::string(label), std::string(value)});
  owner.second.first = entry;
  ++owner.second.count;
  IndexName(entry);
}

bool IniEntries::Erase(std::string_view section, std::string_view label) {
  auto owner = m_sections.find(section);
  if (owner == m_sections.end()) return false;
  auto name = m_names.find(NameKey{&*owner, label});
  if (name == m_names.end()) return false;
  const List::iterator entry = name->second.first;
  const int later_copies = name->second.later_copies;
  // The index key views the entry's label: it goes before the entry does.
  m_names.erase(name);
  if (later_copies > 0) {
    // By the later_copies count a further entry of this name exists behind this one, so the walk
    // ends on it and never at end().
    const auto next = NextFrom(std::next(entry),
                               [&](const Entry& e) { return e.section == entry->section && e.label == entry->label; });
    m_names.emplace(NameKey{next->section, next->label}, NameInfo{next, later_copies - 1});
  }
  SectionInfo& info = owner->second;
  // The last entry of a section takes the section's map node with it. No entry is left that points
  // there.
  if (--info.count == 0) {
    m_entries.erase(entry);
    m_sections.erase(owner);
    return true;
  }
  if (info.first == entry) {
    // The erased entry is still in the list here, so the lambda can compare against its section.
    info.first = NextFrom(std::next(entry), [&](const Entry& e) { return e.section == entry->section; });
  }
  m_entries.erase(entry);
  return true;
}

const IniEntries::NameInfo* IniEntries::Lookup(std::string_view section, std::string_view label) const {
  auto owner = m_sections.find(section);
  // The name key holds the section's address, so the section must be found first.
  if (owner == m_sections.end()) return nullptr;
  auto name = m_names.find(NameKey{&*owner, label});
  return name == m_names.end() ? nullptr : &name->second;
}

const IniEntries::Entry* IniEntries::Find(std::string_view section, std::string_view label) const {
  const NameInfo* known = Lookup(section, label);
  return known != nullptr ? &*known->first : nullptr;
}

namespace {

template <class List, class Target>
int PositionIn(const List& entries, Target target) {
  int position = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it, ++position) {
    if (&*it == target) return position;
  }
  return -1;
}

}  // namespace

int IniEntries::PositionOf(std::string_view section, std::string_view label) const {
  const Entry* entry = Find(section, label);
  return entry != nullptr ? PositionIn(m_entries, entry) : -1;
}

int IniEntries::PositionOfSection(std::string_view section) const {
  auto owner = m_sections.find(section);
  // A section in the map always has at least one entry, so `first` is a live entry here.
  return owner != m_sections.end() ? PositionIn(m_entries, &*owner->second.first) : -1;
}
