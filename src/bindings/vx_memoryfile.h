#pragma once

#include "base/memoryfile.h"
#include "base/str.h"

// The memory file as scripts see it: text and raw bytes written in, read
// back in pieces into a buffer object, or taken whole. Counts come from
// scripts and are bounded by the source they describe.
class VX_MemoryFile : public CMemoryFile {
public:
  // Largest growth step a script may ask for: a larger one would make the
  // first small write allocate (and clear) gigabytes.
  static constexpr unsigned int kMaxScriptGrowBytes = 64u << 20;

  // The growth step is taken as unsigned (so a negative one is large), 0
  // giving the default and anything above kMaxScriptGrowBytes that limit.
  explicit VX_MemoryFile(int nGrowBytes = kDefaultGrowBytes);

  // Reads from the position into buffer, which must have room (capacity of
  // at least two bytes: one is kept for the closing zero): the buffer is
  // cleared, receives up to its room and its raw length becomes the count.
  // The count read (0 at the end of the content), or -1 for a missing or
  // unsized buffer.
  int Readt(String* buffer);
  // nCount bytes of the text, at most up to its end.
  void Writet(const char* lpBuf, int nCount);
  // nCount raw bytes; the caller bounds the count by what lpBuf holds.
  void Writec(const void* lpBuf, int nCount);
  // The content up to its length (and its first zero byte), as text.
  const char* ToString();
  // The buffer itself; null before the first write and after Close.
  void* GetPointer() const { return GetBuffer(); }

private:
  void WriteBytes(const void* source, int count);

  String m_text;
};
