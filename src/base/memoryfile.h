#pragma once

// A growable byte buffer with a read and write position, used like a file.
// Counts come from scripts, so they are checked: negative counts do nothing
// and the content never exceeds kMaxSize bytes (its length is reported as an
// int). Bytes the buffer gains by growing read as zero.
class CMemoryFile {
public:
  static constexpr unsigned int kMaxGrowBytes = 4294967039u;
  static constexpr unsigned int kDefaultGrowBytes = 1024;
  static constexpr unsigned int kMaxSize = 0x7fffffffu;

  explicit CMemoryFile(unsigned int nGrowBytes = kDefaultGrowBytes);
  ~CMemoryFile();

  CMemoryFile(const CMemoryFile&) = delete;
  CMemoryFile& operator=(const CMemoryFile&) = delete;

  // Empties the object; the growth step stays, so it can be written again.
  void Close();
  void Flush() {}

  int GetPosition() const { return static_cast<int>(m_nPosition); }
  int GetLength() const { return static_cast<int>(m_nFileSize); }
  unsigned char* GetBuffer() const { return m_lpBuffer; }

  void SetLength(int nNewLen);
  int Read(void* lpBuf, int nCount);
  // False when nothing was written: no data, a count below 1, or no room.
  bool Write(const void* lpBuf, int nCount);
  // Makes the buffer hold at least nNewSize bytes; false when it cannot.
  bool GrowFile(unsigned int nNewSize);

  unsigned char* Alloc(int nBytes);
  unsigned char* Realloc(unsigned char* lpMem, int nBytes);
  void Memcpy(unsigned char* lpMemTarget, const unsigned char* lpMemSource, int nBytes);
  void Free(unsigned char* lpMem);

private:
  unsigned int m_nGrowBytes;
  unsigned int m_nPosition;
  unsigned int m_nBufferSize;
  unsigned int m_nFileSize;
  unsigned char* m_lpBuffer;
  bool m_bAutoDelete;
};
