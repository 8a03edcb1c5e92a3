#include "base/str.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/pattern_runner.h"

namespace {

// Largest text one printf/Format piece produces, and the scratch it needs.
constexpr int kFormatLimit = 4096;
// Longest text a string holds, so that twice it plus one still fits an int.
constexpr int kMaxLength = INT_MAX / 2 - 1;

char* AllocZeroed(int size) {
  void* p = std::calloc(static_cast<size_t>(size), 1);
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

char* AllocRaw(int size) {
  void* p = std::malloc(static_cast<size_t>(size));
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

int TextLength(const char* s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

// Keeps a private copy of an argument that points into the string being
// changed, so a reallocation cannot pull it away mid-operation.
class StableArg {
public:
  StableArg(const char* arg, int n, bool aliased) : ptr_(arg) {
    if (aliased) {
      copy_.append(arg, n);
      ptr_ = copy_.GetData();
    }
  }
  const char* get() const { return ptr_; }

private:
  String copy_;
  const char* ptr_;
};

// Compiled patterns kept per thread (rule sets and parsers repeat theirs),
// bounded by their compiled size; a pattern is JIT-compiled on its second use
// so that one-off patterns stay cheap.
constexpr size_t kCacheBytes = 1024 * 1024;
constexpr size_t kEntryOverhead = 96;  // list node, index node, bookkeeping

class PatternCache {
public:
  PatternCache() : runner_(PatternRunner::ForThisThread()) {}
  ~PatternCache() {
    for (auto& entry : entries_) pcre2_code_free(entry.code);
  }
  PatternCache(const PatternCache&) = delete;
  PatternCache& operator=(const PatternCache&) = delete;

  static PatternCache& ForThisThread() {
    thread_local PatternCache cache;
    return cache;
  }

  // The compiled pattern, or null when it does not compile. It stays valid
  // until the next call. A pattern already cached costs no allocation.
  // Options are the classic numbers (see PatternOptions).
  // `jitted` tells whether the code may take the JIT's direct entry: compiled
  // by the JIT and without UTF (that entry skips the UTF check of the subject).
  const pcre2_code* Get(const char* pattern, int classic, bool& jitted) {
    Recent& recent = recent_[RecentSlot(pattern)];
    Entries::iterator entry;
    if (recent.text == pattern && recent.classic == classic &&
        std::strcmp(recent.entry->pattern.c_str(), pattern) == 0) {
      entry = recent.entry;
    } else {
      const uint32_t options = PatternOptions(classic);
      auto found = index_.find(Key{std::string_view(pattern), options});
      entry = found != index_.end() ? found->second : Compile(pattern, options);
    }
    recent = Recent{pattern, classic, entry};
    if (entry != entries_.begin()) entries_.splice(entries_.begin(), entries_, entry);
    if (++entry->uses == 2 && entry->code && pcre2_jit_compile(entry->code, PCRE2_JIT_COMPLETE) == 0) {
      Account(*entry, Info(entry->code, PCRE2_INFO_JITSIZE));
      // A "(*NO_JIT)" pattern passes the JIT compile without machine code.
      entry->jitted =
          Info(entry->code, PCRE2_INFO_JITSIZE) > 0 && (Info32(entry->code, PCRE2_INFO_ALLOPTIONS) & PCRE2_UTF) == 0;
    }
    jitted = entry->jitted;
    return entry->code;
  }

  PatternRunner& runner() { return runner_; }

private:
  struct Entry {
    std::string pattern;
    uint32_t options;
    pcre2_code* code;
    int uses;
    size_t bytes;
    bool jitted;
  };
  // A pattern and its options; the index's keys view their entry's text.
  struct Key {
    std::string_view pattern;
    uint32_t options;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<std::string_view>()(key.pattern) ^ (static_cast<size_t>(key.options) * 0x9E3779B97F4A7C15ull);
    }
  };
  static Key KeyOf(const Entry& entry) { return Key{entry.pattern, entry.options}; }
  using Entries = std::list<Entry>;

  // Where a caller's pattern text was last found. Callers pass the same
  // text again and again (a rule's own string): one compare of it replaces
  // measuring and hashing it.
  struct Recent {
    const char* text = nullptr;
    int classic = 0;
    Entries::iterator entry;
  };
  static constexpr size_t kRecent = 64;
  static size_t RecentSlot(const char* text) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(text) * 0x9E3779B97F4A7C15ull) >> 58);
  }

  // A new entry, not yet used, at the front.
  Entries::iterator Compile(const char* pattern, uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
    entries_.push_front(Entry{std::string(pattern), options, code, 0, 0, false});
    Entry& entry = entries_.front();
    index_.emplace(KeyOf(entry), entries_.begin());
    Account(entry, 2 * (entry.pattern.size() + sizeof options) + kEntryOverhead + Info(code, PCRE2_INFO_SIZE));
    return entries_.begin();
  }

  static size_t Info(const pcre2_code* code, uint32_t what) {
    size_t value = 0;
    if (code) pcre2_pattern_info(code, what, &value);
    return value;
  }
  static uint32_t Info32(const pcre2_code* code, uint32_t what) {
    uint32_t value = 0;
    if (code) pcre2_pattern_info(code, what, &value);
    return value;
  }

  // Adds to an entry's size, then drops the least recently used entries
  // (never the one in hand) until the cache fits its budget.
  void Account(Entry& entry, size_t bytes) {
    entry.bytes += bytes;
    bytes_ += bytes;
    while (bytes_ > kCacheBytes && entries_.size() > 1) {
      Entry& oldest = entries_.back();
      for (Recent& recent : recent_) {
        if (recent.text != nullptr && &*recent.entry == &oldest) recent = Recent{};
      }
      bytes_ -= oldest.bytes;
      pcre2_code_free(oldest.code);
      index_.erase(KeyOf(oldest));
      entries_.pop_back();
    }
  }

  Entries entries_;  // most recently used first
  std::unordered_map<Key, Entries::iterator, KeyHash> index_;
  std::array<Recent, kRecent> recent_;
  PatternRunner& runner_;
  size_t bytes_ = 0;
};

// One match of a pattern on a subject: the groups it found, read before the
// next match on this thread.
class PatternMatch {
public:
  PatternMatch(const char* pattern, int options, const char* subject, size_t length) : subject_(subject) {
    PatternCache& cache = PatternCache::ForThisThread();
    bool jitted = false;
    const pcre2_code* code = cache.Get(pattern, options, jitted);
    if (!code) return;
    PatternRunner& runner = cache.runner();
    const int rc = jitted ? runner.MatchJitted(code, subject, length) : runner.Match(code, subject, length);
    if (rc < 0) return;
    // A full offset vector still holds the whole match and 9 groups.
    groups_ = rc == 0 ? static_cast<int>(PatternRunner::kPairs) : rc;
    offsets_ = runner.Offsets();
  }
  bool matched() const { return groups_ > 0; }
  int groups() const { return groups_; }
  // A group that took no part reads as the empty text.
  const char* start(int group) const {
    const PCRE2_SIZE from = offsets_[2 * group];
    return from == PCRE2_UNSET ? subject_ : subject_ + from;
  }
  int size(int group) const {
    const PCRE2_SIZE from = offsets_[2 * group], to = offsets_[2 * group + 1];
    return (from == PCRE2_UNSET || to <= from) ? 0 : static_cast<int>(to - from);
  }

private:
  const char* subject_;
  const PCRE2_SIZE* offsets_ = nullptr;
  int groups_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- lifecycle

String::String() = default;

String::String(const char* s) { append(s); }

String::String(const String& s) { append(s.data, s.length); }

String::String(char c) { printf("%c", c); }

String::String(int n) { printf("%d", n); }

String::String(float f) { printf("%g", static_cast<double>(f)); }

String::~String() { FreeExtra(); }

// ---------------------------------------------------------------- assignment

String& String::operator=(const char* s) {
  // append moves the bytes, so s may point into this string's own storage.
  length = 0;
  real_buffer_size = 0;
  append(s);
  return *this;
}

String& String::operator=(char c) {
  length = 0;
  real_buffer_size = 0;
  printf("%c", c);
  return *this;
}

String& String::operator=(const String& s) {
  if (&s == this) return *this;
  length = 0;
  real_buffer_size = 0;
  if (s.real_buffer_size >= 1) {
    // Raw content: copy the raw bytes, or the text when it is longer, but
    // never more than the other string really holds.
    int n = std::max(s.real_buffer_size, s.data ? TextLength(s.data) : 0);
    n = std::min(n, s.capacity);
    real_buffer_size = n;
    append(s.data, n);
  } else {
    append(s.data, s.length);
  }
  return *this;
}

String String::operator+(char c) const {
  String r(*this);
  r.append(c);
  return r;
}

String String::operator+(const char* s) const {
  String r(*this);
  r.append(s);
  return r;
}

String String::operator+(const String& s) const {
  String r(*this);
  r.append(s);
  return r;
}

String& String::operator+=(char c) {
  append(c);
  return *this;
}

String& String::operator+=(const char* s) {
  append(s);
  return *this;
}

String& String::operator+=(const String& s) {
  append(s);
  return *this;
}

// ---------------------------------------------------------------- append

void String::append(char c) { append(&c, 1); }

void String::append(const char* s) {
  if (s) append(s, TextLength(s));
}

void String::append(const String& s) { append(s.data, s.length); }

void String::append(const char* s, int s_length) {
  if (!s || s_length < 0) s_length = 0;
  if (s_length > kMaxLength - length) throw std::bad_alloc();
  const int new_length = length + s_length;
  if (!data || capacity <= new_length) {
    const int new_capacity = 2 * new_length + 1;
    char* grown = AllocRaw(new_capacity);
    if (data) std::memcpy(grown, data, static_cast<size_t>(length));
    // s may lie in the old storage: copy it before that is freed.
    if (s_length) std::memcpy(grown + length, s, static_cast<size_t>(s_length));
    std::free(data);
    data = grown;
    capacity = new_capacity;
  } else if (s_length) {
    std::memmove(data + length, s, static_cast<size_t>(s_length));
  }
  length = new_length;
  data[length] = '\0';
}

// ---------------------------------------------------------------- comparison

int String::operator==(const char* s) const {
  if (!data || !s) return 0;
  return std::strcmp(data, s) == 0;
}

int String::operator==(const String& s) const { return *this == s.data; }

int String::operator!=(const char* s) const { return !(*this == s); }

int String::operator!=(const String& s) const { return !(*this == s); }

int String::operator<(const char* s) const { return std::strcmp(data ? data : "", s ? s : "") < 0; }

int String::operator<(const String& s) const { return *this < s.data; }

int String::operator>(const char* s) const { return std::strcmp(data ? data : "", s ? s : "") > 0; }

int String::operator>(const String& s) const { return *this > s.data; }

int String::MyCompare(const char* dst, const char* src) {
  auto fold = [](unsigned char c) -> int { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  const unsigned char* a = reinterpret_cast<const unsigned char*>(dst ? dst : "");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(src ? src : "");
  int fa, fb;
  do {
    fa = fold(*a++);
    fb = fold(*b++);
  } while (fa && fa == fb);
  return (fa > fb) - (fa < fb);
}

int String::CompareNoCase(const char* s) const { return MyCompare(data, s); }

// ---------------------------------------------------------------- storage

void String::clear() {
  length = 0;
  real_buffer_size = 0;
  if (data) std::memset(data, 0, static_cast<size_t>(capacity));
}

void String::Empty() { clear(); }

void String::FreeExtra() {
  std::free(data);
  std::free(m_res);
  data = nullptr;
  m_res = nullptr;
  m_res_size = 0;
  length = 0;
  capacity = 0;
  real_buffer_size = 0;
}

void String::Allocate(int s_length) {
  if (s_length < 0 || s_length + 1 <= capacity) return;
  if (s_length > kMaxLength) throw std::bad_alloc();
  char* grown = AllocZeroed(s_length + 1);
  if (data) std::memcpy(grown, data, static_cast<size_t>(length));
  std::free(data);
  data = grown;
  capacity = s_length + 1;
}

int String::GetCapacity() const { return capacity - 1; }

char* String::GetBuffer(int pos) const {
  if (!data) return nullptr;
  return data + std::clamp(pos, 0, capacity - 1);
}

char* String::GetData() const { return data; }

String::operator const char*() const { return data; }

String::operator const char*() { return data; }

String* String::GetPointer() { return this; }

void* String::GetPointerB() const { return data; }

int String::size() const { return length; }

int String::GetLength() const { return TextLength(data); }

bool String::IsEmpty() const { return length <= 0; }

char& String::operator[](int i) { return data[i]; }

char String::GetAt(int i) const {
  const int held = std::min(std::max(length, real_buffer_size), capacity);
  return (i >= 0 && i < held) ? data[i] : '\0';
}

void String::SetLenAftherSetBuffer() {
  length = TextLength(data);
  real_buffer_size = length;
}

void String::SetLenAftherSetBuffer(int n) { real_buffer_size = n; }

void String::SetBuffer(const char* s, int s_length) {
  if (!s || s_length < 0) s_length = 0;
  StableArg arg(s, s_length, Holds(s));
  FreeExtra();
  real_buffer_size = s_length;
  append(arg.get(), s_length);
}

void String::AppendBuffer(const char* s, int s_length) {
  if (!s || s_length < 0) s_length = 0;
  real_buffer_size += s_length;
  append(s, s_length);
}

int String::GetRealBufferSize() const { return real_buffer_size; }

bool String::Holds(const char* p) const {
  auto inside = [p](const char* base, int size) { return base && p >= base && p < base + size; };
  return p && (inside(data, capacity) || inside(m_res, m_res_size));
}

// The raw byte count, bounded by what the storage really holds.
int String::RawSize() const { return std::clamp(real_buffer_size, 0, capacity); }

// ---------------------------------------------------------------- formatting

// Hands out a zero-filled scratch of `size` bytes; the old one is reused when
// it is large enough (its previous result is invalid from now on either way).
char* String::NewScratch(int size) {
  if (m_res && m_res_size >= size) {
    std::memset(m_res, 0, static_cast<size_t>(size));
  } else {
    char* fresh = AllocZeroed(size);
    std::free(m_res);
    m_res = fresh;
    m_res_size = size;
  }
  return m_res;
}

// Formats first, then touches the scratch and the storage: the format and its
// arguments may point into either.
void String::FormatIntoScratch(bool replace, const char* format, va_list args) {
  if (!format) return;
  char text[kFormatLimit];
  int n = std::vsnprintf(text, sizeof text, format, args);
  n = std::clamp(n, 0, kFormatLimit - 1);
  char* scratch = NewScratch(kFormatLimit + 1);
  std::memcpy(scratch, text, static_cast<size_t>(n));
  if (replace) clear();
  append(scratch);
}

void String::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatIntoScratch(false, format, args);
  va_end(args);
}

void String::vprintf(const char* format, va_list args) { FormatIntoScratch(false, format, args); }

void String::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (format) {
    FormatIntoScratch(true, format, args);
  } else {
    clear();
  }
  va_end(args);
}

// ---------------------------------------------------------------- search

int String::Find(const char* search, int pos) const {
  pos = std::max(pos, 0);
  const int n = TextLength(search);
  if (!data || n == 0 || length <= 0 || length < pos || length < n) return -1;
  for (int i = pos; i <= length - n; ++i) {
    if (data[i] == '\0') break;
    if (std::memcmp(data + i, search, static_cast<size_t>(n)) == 0) return i;
  }
  return -1;
}

int String::FindInTheBuffer(const char* search, int pos) const {
  pos = std::max(pos, 0);
  const int n = TextLength(search);
  const int raw = RawSize();
  if (!data || n == 0 || raw <= 0 || raw < pos || raw < n) return -1;
  for (int i = pos; i <= raw - n; ++i) {
    if (std::memcmp(data + i, search, static_cast<size_t>(n)) == 0) return i;
  }
  return -1;
}

char* String::StringFindString(char* pszStart, const char* search) {
  if (!pszStart || !search) return nullptr;
  return std::strstr(pszStart, search);
}

// ---------------------------------------------------------------- substrings

// Copies count bytes from first, bounded by total, into a fresh scratch; the
// whole content is returned as the storage itself.
const char* String::CopyToScratch(int first, int count, int total) {
  first = std::max(first, 0);
  count = std::max(count, 0);
  count = first > total ? 0 : std::min(count, total - first);
  if (first == 0 && count == total) return data;
  char* scratch = NewScratch(count + 1);
  if (count) std::memcpy(scratch, data + first, static_cast<size_t>(count));
  return scratch;
}

const char* String::Mid(int iFirst, int nCount) { return CopyToScratch(iFirst, nCount, length); }

const char* String::MidBuffer(int iFirst, int nCount) { return CopyToScratch(iFirst, nCount, RawSize()); }

const char* String::Left(int count) { return Mid(0, count); }

const char* String::Right(int count) { return Mid(length - count, count); }

// ---------------------------------------------------------------- editing

int String::Insert(int iIndex, const char* ch) {
  if (!ch) return length;
  const int n = TextLength(ch);
  if (n == 0) return length;
  iIndex = std::clamp(iIndex, 0, length);
  StableArg arg(ch, n, Holds(ch));
  Allocate(length + n);
  std::memmove(data + iIndex + n, data + iIndex, static_cast<size_t>(length - iIndex + 1));
  std::memcpy(data + iIndex, arg.get(), static_cast<size_t>(n));
  length += n;
  return length;
}

int String::Replace(const char* pszOld, const char* pszNew) {
  const int old_n = TextLength(pszOld);
  if (!pszNew || old_n == 0 || !data) return 0;
  const int new_n = TextLength(pszNew);

  // Built aside (the arguments may point into this string). The text may hold
  // NULs before `length`: each NUL-terminated stretch is searched in turn and
  // the bytes between are kept.
  String result;
  int count = 0;
  for (int pos = 0; pos < length;) {
    const char* hit = std::strstr(data + pos, pszOld);
    const int stop = hit ? static_cast<int>(hit - data) : pos + TextLength(data + pos) + 1;
    const int keep = std::min(stop, length) - pos;
    result.append(data + pos, keep);
    pos += keep;
    if (hit) {
      result.append(pszNew, new_n);
      pos += old_n;
      ++count;
    }
  }
  if (count == 0) return 0;

  Allocate(result.length);
  std::memcpy(data, result.data, static_cast<size_t>(result.length));
  length = result.length;
  data[length] = '\0';
  return count;
}

void String::TrimRight() {
  if (length <= 0 || !data) return;
  for (int i = length - 1; i >= 0 && data[i] == ' '; --i) data[i] = '\0';
  length = TextLength(data);
}

void String::TrimLeft() {
  if (length <= 0 || !data) return;
  int blanks = 0;
  while (data[blanks] == ' ') ++blanks;
  if (blanks == 0) return;
  String rest(data + blanks);
  clear();
  *this = rest;
}

void String::Trim() {
  TrimRight();
  TrimLeft();
}

const char* String::MakeUpper() {
  for (int i = 0; i < length; ++i) {
    if (data[i] >= 'a' && data[i] <= 'z') data[i] = static_cast<char>(data[i] - ('a' - 'A'));
  }
  return data;
}

const char* String::MakeLower() {
  for (int i = 0; i < length; ++i) {
    if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] + ('a' - 'A'));
  }
  return data;
}

// ---------------------------------------------------------------- FORMAT

const char* FORMAT(String& res, const char* text, ...) {
  // Formatted aside first: an argument may point into res.
  constexpr int kLimit = 1024;
  char formatted[kLimit];
  formatted[0] = '\0';
  if (text) {
    va_list args;
    va_start(args, text);
    std::vsnprintf(formatted, sizeof formatted, text, args);
    va_end(args);
  }
  res.FreeExtra();
  res.Allocate(kLimit);
  std::memcpy(res.GetBuffer(0), formatted, std::strlen(formatted) + 1);
  res.SetLenAftherSetBuffer();
  return res.GetData();
}

// ---------------------------------------------------------------- patterns

unsigned int PatternOptions(int classic) {
  static constexpr struct {
    int classic;
    uint32_t pcre2;
  } kMap[] = {
      {0x1, PCRE2_CASELESS},   {0x2, PCRE2_MULTILINE}, {0x4, PCRE2_DOTALL},
      {0x8, PCRE2_EXTENDED},   {0x10, PCRE2_ANCHORED}, {0x20, PCRE2_DOLLAR_ENDONLY},
      {0x200, PCRE2_UNGREEDY}, {0x800, PCRE2_UTF},     {0x1000, PCRE2_NO_AUTO_CAPTURE},
  };
  uint32_t options = 0;
  for (const auto& m : kMap) {
    if (classic & m.classic) options |= m.pcre2;
  }
  return options;
}

int String::eq(const char* pattern, int options) {
  if (length <= 0 || !pattern) {
    m_result.RemoveAll();
    return 0;
  }
  // The pattern is read before the old captures go: it may be one of them.
  PatternMatch match(pattern, options, data, static_cast<size_t>(GetLength()));
  if (!match.matched()) {
    m_result.RemoveAll();
    return 0;
  }
  // The captures overwrite the previous ones in place, reusing their
  // storage; each reads as a fresh string.
  const int captures = match.groups() - 1;
  m_result.SetSize(captures);
  for (int group = 1; group <= captures; ++group) {
    String& text = m_result.ElementAt(group - 1);
    text.m_result.RemoveAll();
    text.length = 0;
    text.real_buffer_size = 0;
    text.append(match.start(group), std::min(match.size(group), kFormatLimit - 1));
  }
  return 1;
}

int String::ReplaceRE(const char* pattern, const char* with, int options) {
  String expanded(with);  // copied first: `with` may be one of the captures eq replaces
  if (!eq(pattern, options)) return 0;
  int used = 0;
  int last_used = 0;
  for (int k = 1; k <= m_result.GetSize(); ++k) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "$%d", k);
    if (expanded.Find(tag) < 0) continue;
    expanded.Replace(tag, m_result.GetAt(k - 1));
    ++used;
    last_used = k;
  }
  if (used == 1 && TextLength(with) > 2) {
    Replace(m_result.GetAt(last_used - 1), expanded);
  } else {
    Format("%s", expanded.GetData() ? expanded.GetData() : "");
  }
  return 0;
}
