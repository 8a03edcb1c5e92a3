/*
 * Keeps the content in one heap buffer that GrowFile enlarges in whole steps of the growth size,
 * capped at kMaxSize. Write and SetLength grow it on demand, and Read and Write move the shared
 * position. m_nFileSize marks the end of the content, which can lie below the buffer's size; the
 * bytes past it stay zero.
 */
#include "base/memoryfile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// A step of 0 becomes the default, and a step above kMaxGrowBytes is cut down to it.
CMemoryFile::CMemoryFile(unsigned int nGrowBytes)
    : m_nGrowBytes(nGrowBytes == 0 ? kDefaultGrowBytes : (nGrowBytes > kMaxGrowBytes ? kMaxGrowBytes : nGrowBytes)),
      m_nPosition(0),
      m_nBufferSize(0),
      m_nFileSize(0),
      m_lpBuffer(nullptr),
      m_bAutoDelete(true) {}

CMemoryFile::~CMemoryFile() {
  // Close runs only when a buffer exists, so an object that never grew has nothing to free.
  if (m_lpBuffer != nullptr) Close();
}

void CMemoryFile::Close() {
  m_nPosition = 0;
  m_nBufferSize = 0;
  m_nFileSize = 0;
  // The buffer is freed only when auto-delete is set; the pointer is dropped either way.
  if (m_bAutoDelete) Free(m_lpBuffer);
  m_lpBuffer = nullptr;
}

bool CMemoryFile::GrowFile(unsigned int nNewSize) {
  if (nNewSize <= m_nBufferSize) return true;
  if (nNewSize > kMaxSize) return false;
  // Whole steps beyond the current size, but never past the limit.
  const uint64_t missing = nNewSize - m_nBufferSize;
  // Rounds up to whole steps; for example, an empty buffer with a step of 1024 asked for 1500
  // bytes takes (1500+1023)/1024 = 2 steps, which is 2048 bytes.
  const uint64_t steps = (missing + m_nGrowBytes - 1) / m_nGrowBytes;
  uint64_t size = m_nBufferSize + steps * m_nGrowBytes;
  if (size > kMaxSize) size = kMaxSize;

  unsigned char* grown =
      m_lpBuffer == nullptr ? Alloc(static_cast<int>(size)) : Realloc(m_lpBuffer, static_cast<int>(size));
  if (grown == nullptr) return false;
  // Only the newly gained tail is zeroed, so grown bytes read as zero.
  std::memset(grown + m_nBufferSize, 0, size - m_nBufferSize);
  m_lpBuffer = grown;
  m_nBufferSize = static_cast<unsigned int>(size);
  return true;
}

void CMemoryFile::SetLength(int nNewLen) {
  if (nNewLen < 0) return;
  const unsigned int length = static_cast<unsigned int>(nNewLen);
  if (length > m_nBufferSize && !GrowFile(length)) return;
  // Content cut off and grown back later must not reappear.
  if (length < m_nFileSize) std::memset(m_lpBuffer + length, 0, m_nFileSize - length);
  // The position never stays past the new end.
  if (length < m_nPosition) m_nPosition = length;
  m_nFileSize = length;
}

int CMemoryFile::Read(void* lpBuf, int nCount) {
  if (lpBuf == nullptr || nCount < 1 || m_nPosition >= m_nFileSize) return 0;
  unsigned int count = m_nFileSize - m_nPosition;
  // Copies the lesser of the request and what remains; a 10-byte file at position 7 asked for 5
  // gives 3.
  if (static_cast<unsigned int>(nCount) < count) count = static_cast<unsigned int>(nCount);
  Memcpy(static_cast<unsigned char*>(lpBuf), m_lpBuffer + m_nPosition, static_cast<int>(count));
  m_nPosition += count;
  return static_cast<int>(count);
}

bool CMemoryFile::Write(const void* lpBuf, int nCount) {
  if (lpBuf == nullptr || nCount < 1) return false;
  // Computed in 64 bits so that position plus count cannot wrap before the kMaxSize check.
  const uint64_t end = static_cast<uint64_t>(m_nPosition) + static_cast<unsigned int>(nCount);
  if (end > kMaxSize) return false;
  if (end > m_nBufferSize && !GrowFile(static_cast<unsigned int>(end))) return false;
  Memcpy(m_lpBuffer + m_nPosition, static_cast<const unsigned char*>(lpBuf), nCount);
  m_nPosition = static_cast<unsigned int>(end);
  if (m_nFileSize < m_nPosition) m_nFileSize = m_nPosition;
  return true;
}

unsigned char* CMemoryFile::Alloc(int nBytes) {
  if (nBytes < 1) return nullptr;
  return static_cast<unsigned char*>(std::malloc(static_cast<size_t>(nBytes)));
}

unsigned char* CMemoryFile::Realloc(unsigned char* lpMem, int nBytes) {
  if (nBytes < 1) return nullptr;
  return static_cast<unsigned char*>(std::realloc(lpMem, static_cast<size_t>(nBytes)));
}

void CMemoryFile::Memcpy(unsigned char* lpMemTarget, const unsigned char* lpMemSource, int nBytes) {
  if (lpMemTarget == nullptr || lpMemSource == nullptr || nBytes < 1) return;
  std::memcpy(lpMemTarget, lpMemSource, static_cast<size_t>(nBytes));
}

void CMemoryFile::Free(unsigned char* lpMem) {
  if (lpMem != nullptr) std::free(lpMem);
}
