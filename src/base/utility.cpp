#include "base/utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

// ---------------------------------------------------------------- app path

namespace {

// Readers take the current directory without a lock. Every directory ever set
// is kept (a reload normally sets the same one again), so a text handed out
// stays valid while a reload publishes another.
std::mutex g_app_path_mutex;
std::atomic<const char*> g_app_path{nullptr};

// Called with g_app_path_mutex held.
const char* PublishAppPath(const char* path) {
  static auto* known = new std::set<std::string>;  // never freed: see above
  const char* text = known->insert(path).first->c_str();
  g_app_path.store(text, std::memory_order_release);
  return text;
}

bool IsEmptyText(const char* s) { return s == nullptr || *s == '\0'; }

}  // namespace

void SetAppPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_app_path_mutex);
  PublishAppPath(path ? path : "");
}

const char* GetAppPath() { return g_app_path.load(std::memory_order_acquire); }

char* MakeAppPath(String& res, const char* filename) {
  const char* dir = GetAppPath();
  if (IsEmptyText(dir)) {
    std::lock_guard<std::mutex> lock(g_app_path_mutex);
    dir = GetAppPath();
    if (IsEmptyText(dir)) {
      char cwd[512];
      if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
      dir = PublishAppPath(cwd);
    }
  }
  res.Empty();
  res.Format("%s/%s", dir, filename ? filename : "");
  return res.GetData();
}

// ---------------------------------------------------------------- files

void MySleep(unsigned int mimiliseconds) {
  timespec left{static_cast<time_t>(mimiliseconds / 1000), static_cast<long>(mimiliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

bool FileExists(const char* sFileName) {
  struct stat st;
  return sFileName != nullptr && stat(sFileName, &st) == 0;
}

int FileSize(const char* filename) {
  struct stat st;
  if (filename == nullptr || stat(filename, &st) != 0) return 0;
  return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
}

bool MyDelete(const char* filename) { return filename != nullptr && unlink(filename) == 0; }

const char* FileName(const char* strFile) {
  const char* slash = strFile ? std::strrchr(strFile, '\\') : nullptr;
  return slash ? slash + 1 : "Error";
}

// ---------------------------------------------------------------- time

long GetMyTickCount() {
  // The base is the monotonic second of the first call minus one, so the
  // first reading lies between 1000 and 1999.
  constexpr int64_t kUnset = INT64_MIN;
  static std::atomic<int64_t> init{kUnset};
  timespec now;
  int64_t second = init.load(std::memory_order_acquire);
  if (second == kUnset) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t first = static_cast<int64_t>(now.tv_sec) - 1;
    if (init.compare_exchange_strong(second, first, std::memory_order_acq_rel)) {
      // The reading that fixed the base is the first one, however long this
      // thread is held up before it returns.
      return static_cast<long>(1000 + now.tv_nsec / 1000000);
    }
  }
  // Read after the base is fixed, so no reading precedes the base second.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>((now.tv_sec - second) * 1000 + now.tv_nsec / 1000000);
}

long GetTimeNow() { return static_cast<long>(time(nullptr)); }

namespace {

bool LocalTime(long ttime, tm* out) {
  time_t t = ttime != 0 ? static_cast<time_t>(ttime) : time(nullptr);
  return localtime_r(&t, out) != nullptr;
}

}  // namespace

const char* GetDateToLongTime(char* res, long ttime) {
  if (res == nullptr) return "";
  tm t;
  if (!LocalTime(ttime, &t)) {
    res[0] = '\0';
    return res;
  }
  // Formatted aside: a year beyond 9999 must not overrun the 11 bytes.
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  size_t n = strnlen(date, 10);
  std::memcpy(res, date, n);
  res[n] = '\0';
  return res;
}

const char* GetTimeToLongTime(char* res, long ttime) {
  if (res == nullptr) return "";
  tm t;
  if (!LocalTime(ttime, &t))
    res[0] = '\0';
  else
    std::snprintf(res, 9, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return res;
}

const char* MakeDataGMT(char* res, long ttime) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (res == nullptr) return "";
  time_t t = ttime > 0 ? static_cast<time_t>(ttime) : time(nullptr);
  tm g;
  if (gmtime_r(&t, &g) == nullptr) {
    res[0] = '\0';
    return res;
  }
  std::snprintf(res, 128, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[g.tm_wday], g.tm_mday, kMonths[g.tm_mon],
                g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return res;
}

// ---------------------------------------------------------------- texts

namespace {

// The next separator at or after p; a zero separator never occurs inside a
// text (looking for it would step past the terminator).
const char* NextSeparator(const char* p, char sep) { return sep != '\0' ? std::strchr(p, sep) : nullptr; }

}  // namespace

bool SubString(String& rString, const char* lpszFullString, int iSubString, char chSep) {
  rString.Empty();
  if (lpszFullString == nullptr || iSubString < 0) return false;
  const char* field = lpszFullString;
  for (int skip = iSubString; skip > 0; --skip) {
    field = NextSeparator(field, chSep);
    if (field == nullptr) return false;
    ++field;
  }
  const char* end = NextSeparator(field, chSep);
  int length = end ? static_cast<int>(end - field) : static_cast<int>(std::strlen(field));
  if (length == 0) return false;
  rString.append(field, length);
  return true;
}

namespace {

// A byte from '*' to '?' (the digits among them) counts its low four bits.
int HexDigitValue(unsigned char c) {
  if (c >= 42 && c <= 63) return c & 15;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int HextoInt(const char* hexStg) {
  int value = 0;
  for (int i = 0; hexStg != nullptr && i < 4; ++i) {
    int digit = HexDigitValue(static_cast<unsigned char>(hexStg[i]));
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

const char* RAGetTagXML(String* buffer, const char* tagA, const char* tagC, int lenmax) {
  thread_local String Result;
  Result.Empty();
  if (buffer != nullptr && tagA != nullptr && tagC != nullptr) {
    int open = buffer->Find(tagA);
    int close = buffer->Find(tagC);
    if (open >= 0 && close >= 0) {
      int start = open + static_cast<int>(std::strlen(tagA));
      if (close > start) Result.append(buffer->GetData() + start, close - start);
      if (lenmax > 0) {
        if (Result.GetLength() > lenmax) Result = String(Result.Left(lenmax));
        Result.Replace("&gt;", ">");
        Result.Replace("&lt;", "<");
      }
    }
  }
  return Result.GetData() ? Result.GetData() : "";
}

// ---------------------------------------------------------------- cipher

namespace {

// The key cycle: the key's bytes, then its terminating zero.
class KeyCycle {
public:
  explicit KeyCycle(const char* key) : m_key(key), m_cycle(std::strlen(key) + 1) {}
  unsigned char Next() {
    unsigned char k = static_cast<unsigned char>(m_key[m_pos]);
    m_pos = (m_pos + 1) % m_cycle;
    return k;
  }

private:
  const char* m_key;
  size_t m_cycle;
  size_t m_pos = 0;
};

}  // namespace

int EnHexCrypt(const unsigned char* dati, char* cryptbuffer, int len, const char* key) {
  static const char kDigits[] = "0123456789abcdef";
  if (cryptbuffer == nullptr) return 0;
  if (IsEmptyText(key) || dati == nullptr) return 1;
  KeyCycle cycle(key);
  for (int i = 0; i < len; ++i) {
    unsigned char b = dati[i] ^ cycle.Next();
    cryptbuffer[2 * i] = kDigits[b >> 4];
    cryptbuffer[2 * i + 1] = kDigits[b & 15];
  }
  return 1;
}

int DeHexCrypt(const char* dati, char* decryptbuffer, const char* key) {
  if (decryptbuffer == nullptr) return 0;
  if (IsEmptyText(key) || dati == nullptr) return 1;
  KeyCycle cycle(key);
  for (size_t i = 0; dati[i] != '\0'; i += 2) {
    // A last single digit pairs with the terminator.
    char pair[3] = {dati[i], dati[i + 1], '\0'};
    *decryptbuffer++ = static_cast<char>(HextoInt(pair) ^ cycle.Next());
    if (dati[i + 1] == '\0') break;
  }
  return 1;
}

const char* GetStrigEnCrypt(String& str, const char* dati, const char* key) {
  int length = dati ? static_cast<int>(std::strlen(dati)) : 0;
  str.clear();
  str.Allocate(2 * length + 1);
  EnHexCrypt(reinterpret_cast<const unsigned char*>(dati), str.GetBuffer(0), length, key);
  str.SetLenAftherSetBuffer();
  return str.GetData();
}

const char* GetStrigDeCrypt(String& str, const char* dati, const char* key) {
  int length = dati ? static_cast<int>(std::strlen(dati)) : 0;
  str.clear();
  str.Allocate(length / 2 + 1);
  DeHexCrypt(dati, str.GetBuffer(0), key);
  str.SetLenAftherSetBuffer();
  return str.GetData();
}

// ---------------------------------------------------------------- common

int CompareByNameNoCase(String* element1, String* element2) { return element1->CompareNoCase(element2->GetData()); }

void MsgBox(const char* text) { std::printf("%s\n", text ? text : ""); }

const char* GetBrevantVersion() { return "3.0.1"; }
