#include "base/simplexmlparse.h"

#include <cstring>
#include <ctime>

#include "base/kfile.h"

namespace {

constexpr unsigned int kBlockSize = 4096;
constexpr size_t kMaxPending = 1048576;
// Bytes read without a declaration after which a file is not XML.
constexpr long kDeclarationWindow = 51;

// The first tag of text: the name between the first "<" and the nearest ">"
// after it on the same line, with at least one character between them (what
// the pattern "<(.+?)>" finds). npos when there is none; end is the offset
// just past the ">".
size_t FirstTag(const std::string& text, std::string* name, size_t* end) {
  size_t open = text.find('<');
  while (open != std::string::npos) {
    // The character after "<" always belongs to the name, even a ">".
    if (open + 1 >= text.size() || text[open + 1] == '\n') {
      open = text.find('<', open + 1);
      continue;
    }
    size_t i = open + 2;
    for (; i < text.size() && text[i] != '\n'; ++i) {
      if (text[i] != '>') continue;
      *name = text.substr(open + 1, i - open - 1);
      *end = i + 1;
      return open;
    }
    // No ">" up to the line's end: no "<" before it can find one either, so
    // the search goes on behind it (rescanning would be quadratic).
    open = text.find('<', i);
  }
  return std::string::npos;
}

bool IsDeclared(const std::string& pending) {
  String text(pending.c_str());
  return text.eq("<?xml version=\"(.+?)\" .+? ?>", 1) == 1 && text.m_result.GetCount() == 1;
}

}  // namespace

// ------------------------------------------------------------------ record

bool CSimpleXMLItmesChild::AddValue(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return false;
  if (*key != '\0') m_items[String(key)] = value;
  return true;
}

const char* CSimpleXMLItmesChild::GetValue(const char* key) {
  if (key == nullptr) return "";
  auto it = m_items.find(String(key));
  if (it == m_items.end() || it->data.GetData() == nullptr) return "";
  return it->data.GetData();
}

// ------------------------------------------------------------------ parser

CSimpleXMLParse::CSimpleXMLParse() : m_max(-1), m_time_out(-1), m_seek(-1) {}

CSimpleXMLParse::~CSimpleXMLParse() { m_items.RemoveAll(); }

CSimpleXMLItmesChild* CSimpleXMLParse::GetChild(int index) {
  if (index < 0) index = 0;
  if (index >= m_items.GetCount()) return nullptr;
  return m_items.GetAtP(index);
}

int CSimpleXMLParse::LoadFile(const char* file_path, const char* node_search, const char* node_where) {
  if (file_path == nullptr) return 0;
  CKFile file;
  if (!file.Open(file_path, CKFile::modeRead | CKFile::shareDenyNone | CKFile::typeBinary)) return 0;
  m_items.SetSize(0, 0);
  m_root_node_name = "";
  m_child_node_name = "";
  const time_t deadline = m_time_out > 0 ? std::time(nullptr) + m_time_out : 0;

  std::string pending;
  std::string idle_pending;  // the pending text at the last read that brought nothing
  bool idle = false;
  bool declared = false;
  long total_read = 0;
  char block[kBlockSize];
  for (;;) {
    const unsigned int got = file.Read(block, kBlockSize);
    if (got == 0) {
      if (pending.empty() || (idle && pending == idle_pending)) break;
      idle_pending = pending;
      idle = true;
    } else {
      total_read += got;
      pending.append(block, strnlen(block, got));
    }
    if (pending.size() > kMaxPending || (deadline != 0 && std::time(nullptr) > deadline)) break;

    if (!declared) {
      if (IsDeclared(pending)) {
        pending.erase(0, pending.find('>') + 1);
        declared = true;
      } else if (total_read >= kDeclarationWindow) {
        m_items.RemoveAll();
        return 0;
      }
    }
    if (m_root_node_name.IsEmpty()) ReadRoot(pending);
    if (m_root_node_name.IsEmpty()) continue;
    if (m_child_node_name.IsEmpty()) {
      ReadRecordName(pending, file);
      // Learning the record name is progress even when the pending text
      // stayed the same: the records in it are still to be read.
      if (!m_child_node_name.IsEmpty()) idle = false;
      continue;
    }
    if (!ReadRecords(pending, node_search, node_where)) break;
  }
  return 1;
}

void CSimpleXMLParse::ReadRoot(std::string& pending) {
  std::string name;
  size_t end = 0;
  while (m_root_node_name.IsEmpty() && FirstTag(pending, &name, &end) != std::string::npos) {
    pending.erase(0, end);
    // A start tag with attributes cannot be the root: try the next tag.
    if (name.find(' ') == std::string::npos) m_root_node_name = name.c_str();
  }
}

void CSimpleXMLParse::ReadRecordName(std::string& pending, CKFile& file) {
  std::string candidate;
  size_t end = 0;
  if (FirstTag(pending, &candidate, &end) == std::string::npos) return;
  if (candidate.find(' ') != std::string::npos) return;
  const std::string open = "<" + candidate + ">";
  const std::string close = "</" + candidate + ">";
  const size_t start = pending.find(open);
  const size_t stop = start == std::string::npos ? start : pending.find(close, start + open.size());
  if (stop != std::string::npos) {
    const std::string inner = pending.substr(start + open.size(), stop - start - open.size());
    if (inner.find('<') != std::string::npos && inner.find('>') != std::string::npos) {
      m_child_node_name = candidate.c_str();
      const unsigned long size = file.GetLength();
      if (m_seek >= 1 && m_seek <= 9 && size > 0) {
        file.Seek(static_cast<long>(static_cast<unsigned long>(m_seek) * (size / 10)), SEEK_SET);
        pending.clear();
      }
      return;
    }
  }
  // A simple element (or one not read whole yet) is no record.
  if (stop != std::string::npos) pending.erase(0, stop + close.size());
}

bool CSimpleXMLParse::ReadRecords(std::string& pending, const char* node_search, const char* node_where) {
  const std::string open = std::string("<") + m_child_node_name.GetData() + ">";
  const std::string close = std::string("</") + m_child_node_name.GetData() + ">";
  for (;;) {
    const size_t start = pending.find(open);
    if (start == std::string::npos) return true;
    const size_t stop = pending.find(close, start + open.size());
    if (stop == std::string::npos) return true;
    CSimpleXMLItmesChild record;
    ParseFields(pending.substr(start + open.size(), stop - start - open.size()), record);
    pending.erase(0, stop + close.size());

    if (node_search != nullptr && node_where != nullptr && record.GetCount() > 0) {
      String field(record.GetValue(node_search));
      if (field.IsEmpty() || field.eq(node_where, 1) != 1) record.Reset();
    }
    if (record.GetCount() == 0) continue;
    // Grow by the current count: the array's own small steps make long
    // lists quadratic to collect.
    const int count = m_items.GetCount();
    if (count >= 64) m_items.SetSize(count, count);
    m_items.Add(record);
    if (m_max > 0 && m_items.GetCount() >= m_max) return false;
  }
}

void CSimpleXMLParse::ParseFields(std::string content, CSimpleXMLItmesChild& record) {
  std::string field;
  size_t end = 0;
  while (FirstTag(content, &field, &end) != std::string::npos) {
    const std::string open = "<" + field + ">";
    const std::string close = "</" + field + ">";
    const size_t start = content.find(open);
    const size_t stop = start == std::string::npos ? start : content.find(close, start + open.size());
    if (stop == std::string::npos) return;
    std::string text = content.substr(start + open.size(), stop - start - open.size());
    std::erase_if(text, [](char c) { return c == '<' || c == '>'; });
    record.AddValue(field.c_str(), text.c_str());
    content.erase(0, stop + close.size());
  }
}
