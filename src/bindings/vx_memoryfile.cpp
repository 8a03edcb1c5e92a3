#include "vx_memoryfile.h"

#include <cstring>

namespace {

unsigned int ScriptGrowStep(int nGrowBytes) {
  const unsigned int step = static_cast<unsigned int>(nGrowBytes);
  return step > VX_MemoryFile::kMaxScriptGrowBytes ? VX_MemoryFile::kMaxScriptGrowBytes : step;
}

}  // namespace

VX_MemoryFile::VX_MemoryFile(int nGrowBytes) : CMemoryFile(ScriptGrowStep(nGrowBytes)) {}

int VX_MemoryFile::Readt(String* buffer) {
  if (buffer == nullptr) return -1;
  // Room for the bytes and a closing zero.
  const int room = buffer->GetCapacity() - 1;
  if (room <= 0 || buffer->GetData() == nullptr) return -1;
  std::memset(buffer->GetData(), 0, static_cast<size_t>(buffer->GetCapacity()) + 1);
  const int count = Read(buffer->GetData(), room);
  buffer->SetLenAftherSetBuffer();
  buffer->SetLenAftherSetBuffer(count);
  return count;
}

void VX_MemoryFile::Writet(const char* lpBuf, int nCount) {
  if (lpBuf == nullptr || nCount < 1) return;
  Write(lpBuf, static_cast<int>(strnlen(lpBuf, static_cast<size_t>(nCount))));
}

void VX_MemoryFile::Writec(const void* lpBuf, int nCount) { Write(lpBuf, nCount); }

const char* VX_MemoryFile::ToString() {
  m_text.SetBuffer(reinterpret_cast<const char*>(GetBuffer()), GetLength());
  return m_text.GetData() != nullptr ? m_text.GetData() : "";
}
