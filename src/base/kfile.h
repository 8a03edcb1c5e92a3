#pragma once

#include <cstdio>

#include "base/str.h"

// A file over a C library stream. Every stream is opened in binary mode and
// close-on-exec. An open never waits (a pipe with nobody at its other end
// fails it), and a stream that can be read is always a regular file, since a
// device or a pipe may never come to an end. Write, Flush and Close report whether the bytes really went
// out, so that callers which save data can tell a full disk from success.
class CKFile {
public:
  enum OpenFlags : unsigned int {
    modeRead = 0,
    modeWrite = 1,
    modeReadWrite = 2,
    shareCompat = 0,
    shareExclusive = 16,
    shareDenyWrite = 32,
    shareDenyRead = 48,
    shareDenyNone = 64,
    modeNoInherit = 128,
    modeCreate = 4096,
    modeNoTruncate = 8192,
    typeText = 16384,
    typeBinary = 32768,
    osNoBuffer = 65536,
    osWriteThrough = 131072,
    osRandomAccess = 262144,
    osSequentialScan = 524288,
  };

  static constexpr int kMaxNameLength = 260;

  CKFile();
  CKFile(const char* lpszFileName, unsigned int nOpenFlags);
  virtual ~CKFile();

  CKFile(const CKFile&) = delete;
  CKFile& operator=(const CKFile&) = delete;

  // Refuses a name longer than kMaxNameLength (and closes what was open).
  virtual bool Open(const char* lpszFileName, unsigned int nOpenFlags);
  // Open for any name the system takes: for the daemon's own stores and
  // settings, whose paths (the application directory, "db/" and a domain
  // name of up to 253 characters) may be longer than Open takes.
  bool OpenAnyLength(const char* lpszFileName, unsigned int nOpenFlags);
  virtual unsigned long Seek(long lOff, int nFrom);
  virtual void SetLength(unsigned long dwNewLen);
  virtual unsigned long GetLength() const;
  virtual unsigned long GetPosition() const;
  virtual unsigned int Read(void* lpBuf, unsigned int nCount);
  // True when all nCount bytes were handed to the stream.
  virtual bool Write(const void* lpBuf, unsigned int nCount);
  virtual void LockRange(unsigned long dwPos, unsigned long dwCount);
  virtual void UnlockRange(unsigned long dwPos, unsigned long dwCount);
  virtual void Abort();
  // True when the stream's buffer reached the system.
  virtual bool Flush();
  // True when the stream was open and closed without error.
  virtual bool Close();

  void SeekToBegin();
  int Seekf(int lOff, int nFrom);
  void Writet(const char* lpBuf, unsigned int nCount);
  void Writes(void* lpBuf, unsigned int nCount);
  int ReadS(String* buffer);
  bool IsValid() const { return m_cfFile != nullptr; }
  // True once a read or write on the open stream failed (not at its end).
  bool HasError() const { return m_cfFile != nullptr && std::ferror(m_cfFile) != 0; }
  void verifica();

  const char* GetFileName() const { return m_strFileName.GetData(); }

protected:
  bool IsOpenStream() const { return m_cfFile != nullptr && is_open; }

  String m_strFileName;
  FILE* m_cfFile;
  bool is_open;
};
