// CSimpleXMLParse reads flat XML lists: a root element, repeated record
// elements, and inside each record simple field elements. Each record becomes
// a CSimpleXMLItmesChild, a map from field name to field text.
//
// No general XML parser: the file is streamed in blocks and tags are found by
// text search. Known limits: start tags with attributes are not read (nor any
// field after such a tag in a record), entities are not decoded, and the
// declaration must have a blank after its version ("<?xml version="1.0" ?>").
#pragma once

#include <string>

#include "base/map.h"
#include "base/str.h"
#include "base/win_compatible.h"

class CKFile;

class CSimpleXMLItmesChild {
public:
  CSimpleXMLItmesChild() = default;
  CSimpleXMLItmesChild(const CSimpleXMLItmesChild& other) = default;
  CSimpleXMLItmesChild& operator=(const CSimpleXMLItmesChild& other) = default;
  virtual ~CSimpleXMLItmesChild() { Reset(); }

  // False when either is null; an empty key adds nothing.
  bool AddValue(const char* key, const char* value);
  // The field's text, "" when absent; owned by the record.
  const char* GetValue(const char* key);
  int GetCount() const { return m_items.size(); }
  void Reset() { m_items.clear(); }

  Map<String, String> m_items;
};

// The map holds no pointer into the record itself, so records may move as bytes.
template <>
struct is_carray_relocatable<CSimpleXMLItmesChild> : std::true_type {};

class CSimpleXMLParse {
public:
  CSimpleXMLParse();
  virtual ~CSimpleXMLParse();
  CSimpleXMLParse(const CSimpleXMLParse&) = delete;
  CSimpleXMLParse& operator=(const CSimpleXMLParse&) = delete;

  void SetMaxChild(int maxc) { m_max = maxc; }
  void SetStreamingTimeOut(int time_out) { m_time_out = time_out; }
  void SetPartSeek(int seekp) { m_seek = seekp; }

  // 1 when the file was read (whole or up to a limit); 0 for a null path, a
  // file that cannot be opened, or one that is not XML. node_search and
  // node_where, when both given, keep only records whose field node_search
  // matches the pattern node_where (case-insensitive).
  int LoadFile(const char* file_path, const char* node_search = nullptr, const char* node_where = nullptr);
  int GetCountChild() const { return m_items.GetCount(); }
  CSimpleXMLItmesChild* GetChild(int index);

  String m_root_node_name;
  String m_child_node_name;
  CArray<CSimpleXMLItmesChild, const CSimpleXMLItmesChild&> m_items;

private:
  void ReadRoot(std::string& pending);
  void ReadRecordName(std::string& pending, CKFile& file);
  // False once the record limit is reached.
  bool ReadRecords(std::string& pending, const char* node_search, const char* node_where);
  static void ParseFields(std::string content, CSimpleXMLItmesChild& record);

  int m_max;
  int m_time_out;
  int m_seek;
};
