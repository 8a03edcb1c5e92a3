#include "bindings/vx_memoryfile.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

unsigned int ScriptGrowStep(int nGrowBytes) {
  const unsigned int step = static_cast<unsigned int>(nGrowBytes);
  return step > VX_MemoryFile::kMaxScriptGrowBytes ? VX_MemoryFile::kMaxScriptGrowBytes : step;
}

// True when source points into the content of buffer.
bool Inside(const void* source, const unsigned char* buffer, int length) {
  const auto at = reinterpret_cast<std::uintptr_t>(source);
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  return buffer != nullptr && at >= start && at - start < static_cast<std::uintptr_t>(length);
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
  WriteBytes(lpBuf, static_cast<int>(strnlen(lpBuf, static_cast<size_t>(nCount))));
}

void VX_MemoryFile::Writec(const void* lpBuf, int nCount) { WriteBytes(lpBuf, nCount); }

void VX_MemoryFile::WriteBytes(const void* source, int count) {
  // A script can pass the file's own bytes back (GetPointer): growing the
  // buffer may move them, so they are copied out first, never past the
  // content.
  if (count > 0 && Inside(source, GetBuffer(), GetLength())) {
    const auto* bytes = static_cast<const unsigned char*>(source);
    const int left = GetLength() - static_cast<int>(bytes - GetBuffer());
    const std::vector<unsigned char> copy(bytes, bytes + (count < left ? count : left));
    Write(copy.data(), static_cast<int>(copy.size()));
    return;
  }
  Write(source, count);
}

const char* VX_MemoryFile::ToString() {
  m_text.SetBuffer(reinterpret_cast<const char*>(GetBuffer()), GetLength());
  return m_text.GetData() != nullptr ? m_text.GetData() : "";
}
