// The entries of an INI text in file order, with an index by section and by
// section + name, so that reads and single changes cost O(1) whatever the
// size of the file.
//
// Order is what a save writes: entries as they were read, a new name at the
// top of its section's first block, a new section at the end. A name may be
// held twice (as read from a file); every look-up sees the first one.
//
// Not locked: its owner's lock guards it.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

class IniEntries {
public:
  struct Entry;

private:
  using List = std::list<Entry>;
  struct SectionInfo {
    List::iterator first;  // its earliest entry
    int count = 0;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using SectionMap = std::unordered_map<std::string, SectionInfo, TextHash, std::equal_to<>>;

public:
  using Section = SectionMap::value_type;  // name and its bookkeeping

  struct Entry {
    const Section* section;
    std::string label;
    std::string value;
    const std::string& SectionName() const { return section->first; }
  };

  IniEntries() = default;
  IniEntries(const IniEntries&) = delete;
  IniEntries& operator=(const IniEntries&) = delete;

  void Clear();
  // Room for this many names, so that a large text read at once does not
  // rehash the index again and again.
  void Reserve(size_t names) { m_names.reserve(names); }
  // Adds an entry behind all others (as a file is read), duplicates kept.
  void Append(std::string_view section, std::string_view label, std::string_view value);
  // Changes the value of the first entry of this name or, when there is
  // none, adds one at the top of the section (or a new section at the end).
  void Set(std::string_view section, std::string_view label, std::string_view value);
  // Removes the first entry of this name; false when there is none.
  bool Erase(std::string_view section, std::string_view label);

  // The first entry of this name, or null.
  const Entry* Find(std::string_view section, std::string_view label) const;
  // Positions in file order, or -1; these walk the list.
  int PositionOf(std::string_view section, std::string_view label) const;
  int PositionOfSection(std::string_view section) const;

  // Calls visit(entry) for every entry of the section, in file order.
  template <class Visit>
  void ForEachInSection(std::string_view section, Visit visit) const {
    auto found = m_sections.find(section);
    if (found == m_sections.end()) return;
    int left = found->second.count;
    for (List::const_iterator it = found->second.first; left > 0; ++it) {
      if (it->section != &*found) continue;
      visit(*it);
      --left;
    }
  }

  List::const_iterator begin() const { return m_entries.begin(); }
  List::const_iterator end() const { return m_entries.end(); }
  size_t size() const { return m_entries.size(); }

private:
  // A name within a section; the label views the indexed entry's own text.
  struct NameKey {
    const Section* section;
    std::string_view label;
    bool operator==(const NameKey&) const = default;
  };
  struct NameKeyHash {
    size_t operator()(const NameKey& key) const {
      return std::hash<std::string_view>()(key.label) ^ (std::hash<const void*>()(key.section) * 31);
    }
  };
  struct NameInfo {
    List::iterator first;
    int later_copies = 0;  // further entries of the same name, after it
  };

  Section& SectionFor(std::string_view section);
  void IndexName(List::iterator entry);
  // The index entry of this name, or null.
  const NameInfo* Lookup(std::string_view section, std::string_view label) const;
  // Walks on from `from` to the next entry that satisfies same(entry).
  template <class Same>
  List::iterator NextFrom(List::iterator from, Same same) {
    while (from != m_entries.end() && !same(*from)) ++from;
    return from;
  }

  List m_entries;
  SectionMap m_sections;
  std::unordered_map<NameKey, NameInfo, NameKeyHash> m_names;
};
