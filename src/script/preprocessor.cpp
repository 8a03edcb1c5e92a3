// The script preprocessor: turns a script file into one self-contained text
// (comments removed, conditional regions dropped, included files spliced in,
// defined names replaced) and collects the script's #import list.
//
// Both passes append to a fresh output, so the work is linear in the text.
// "__FILE__" and "__LINE__" follow the position of the last ordinary
// character; they are written into the definitions only when something can
// observe them (a directive, a lookup of one of the two names, the end of
// the file), which gives the same results as updating them at every
// character.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/utility.h"
#include "script/interpreter.h"

namespace {

constexpr char kDelimiters[] = " \n,.=:;()[]{}<>+-*/%!&|^\"'";

bool is_delimiter(char c) { return c != '\0' && std::strchr(kDelimiters, c) != nullptr; }

// Position just after the string literal whose opening quote is at p: a
// double quote ends it unless a backslash stands right before it. An
// unterminated literal runs to the end of the text.
const char* literal_end(const char* p) {
  const char* q = p + 1;
  while (*q && !(*q == '"' && q[-1] != '\\')) ++q;
  return *q ? q + 1 : q;
}

// Length of a character literal at p: 4 for quote, backslash, character,
// quote; 3 for quote, character, quote; 0 for anything else.
int char_literal_length(const char* p) {
  if (p[0] != '\'') return 0;
  if (p[1] == '\\' && p[2] != '\0' && p[3] == '\'') return 4;
  if (p[1] != '\0' && p[2] == '\'') return 3;
  return 0;
}

// The whole file, or false when it cannot be opened or read. Only regular
// files count: a device or a pipe named by an #include could block or never
// end.
bool read_file(const char* path, std::string& text) {
  struct stat info;
  if (!path || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rbe"), &std::fclose);
  if (!file) return false;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
  return !std::ferror(file.get());
}

// Stands for a newline of a block comment after the first pass: kept in the
// text so that its lines stay those of the file, not counted by __LINE__.
// Carriage returns outside string literals are gone by then.
constexpr char kCommentLineEnd = '\r';

// First pass: comments removed (a line comment leaves its newline, a block
// comment kCommentLineEnd for each of its newlines), string literals kept as
// they are, carriage returns dropped, tabs made blanks.
std::string strip_comments(const char* in) {
  std::string out;
  out.reserve(std::strlen(in));
  const char* p = in;
  while (*p) {
    if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      const char* after = end ? end + 2 : p + std::strlen(p);
      out.append(static_cast<size_t>(std::count(p, after, '\n')), kCommentLineEnd);
      p = after;
    } else if (*p == '"') {
      const char* end = literal_end(p);
      out.append(p, end);
      p = end;
    } else {
      if (*p != '\r') out += *p == '\t' ? ' ' : *p;
      ++p;
    }
  }
  return out;
}

// Files spliced in by one preprocessing run, at every level together: a few
// files that include one another more than once multiply with each level,
// and the depth limit alone would let that run for hours.
constexpr int kMaxIncludes = 4096;

char* preprocess_file(Interpreter* engine, const char* path, int depth, int& includes);

// Second pass over one file, with its own condition stack, line counter and
// directory; definitions and imports belong to the engine.
class FileRun {
public:
  FileRun(Interpreter* engine, const char* path, int depth, int& includes)
      : engine_(engine), path_(path), depth_(depth), includes_(includes) {
    std::string full(path, strnlen(path, 1024));
    size_t cut = full.find_last_of("/\\");
    has_directory_ = cut != std::string::npos;
    if (has_directory_) directory_ = full.substr(0, cut);
  }

  std::string expand(const char* text) {
    out_.reserve(std::strlen(text) + 64);
    const char* p = text;
    while (*p) {
      if (*p == kCommentLineEnd) {
        out_ += '\n';
        ++p;
        continue;
      }
      if (*p == '\n') ++lines_;
      p = *p == '#' ? directive_keeping_lines(p) : ordinary(p);
    }
    if (!conditions_.empty()) throw "VX_Scripting::PS() = bad processor options";
    publish_position();
    return std::move(out_);
  }

private:
  const char* ordinary(const char* p) {
    engine_->line[0] = '\0';
    position_pending_ = true;
    position_line_ = lines_;
    int literal = char_literal_length(p);
    if (!active_) {
      // A dropped region leaves its line ends: the compiler's line numbers
      // are those of the file.
      if (*p == '\n') out_ += '\n';
      // Literals are skipped whole here too, so that a "#" inside one is
      // never taken for a directive.
      if (literal) return p + literal;
      return *p == '"' ? literal_end(p) : p + 1;
    }
    if (literal) {
      out_.append(p, literal);
      return p + literal;
    }
    const char c = *p;
    out_ += c;
    if (is_delimiter(c)) substitute_word_before_last();
    if (c == '"') {
      const char* end = literal_end(p);
      out_.append(p + 1, end);
      return end;
    }
    return p + 1;
  }

  // The word that ends before the character just written, replaced by its
  // definition if it has one.
  void substitute_word_before_last() {
    const size_t end = out_.size() - 1;
    size_t start = end;
    while (start > 0 && !is_delimiter(out_[start - 1])) --start;
    if (start == end) return;
    const char* word = out_.data() + start;
    const size_t length = end - start;
    if (length == 8 && (std::memcmp(word, "__FILE__", 8) == 0 || std::memcmp(word, "__LINE__", 8) == 0))
      publish_position();
    if (engine_->defines.size() == 0) return;
    // A short word reuses one key, so that looking words up allocates nothing.
    String long_key;
    String& key = length < 256 ? key_ : long_key;
    key.Empty();
    key.append(word, static_cast<int>(length));
    auto found = engine_->defines.find(key);
    if (!found.node) return;
    const char c = out_[end];
    out_.resize(start);
    const char* text = found->data.GetData();
    if (text) out_ += text;
    out_ += c;
  }

  void publish_position() {
    if (!position_pending_) return;
    position_pending_ = false;
    char number[16];
    std::snprintf(number, sizeof number, "%d", position_line_);
    std::string file = "\"" + std::string(path_) + ":" + number + "\"";
    engine_->define("__FILE__", file.c_str());
    engine_->define("__LINE__", number);
  }

  void update_active() {
    active_ = true;
    for (int taken : conditions_) active_ = active_ && taken;
  }

  // A directive leaves the line ends it took up in the text.
  const char* directive_keeping_lines(const char* p) {
    const char* end = directive(p);
    const auto line_ends = std::count(p, end, '\n') + std::count(p, end, kCommentLineEnd);
    out_.append(static_cast<size_t>(line_ends), '\n');
    if (imported_ && *end) end = ordinary(end);
    imported_ = false;
    return end;
  }

  const char* directive(const char* p) {
    engine_->read_block(p, engine_->line, sizeof engine_->line, 0, '\n');
    if (p[1] == '!') {
      const char* newline = std::strchr(p, '\n');
      return newline ? newline + 1 : p + std::strlen(p);
    }
    publish_position();
    char word[256];
    const char* q = p + 1;
    q += engine_->read_token(q, word, sizeof word, nullptr);
    if (std::strcmp(word, "ifdef") == 0 || std::strcmp(word, "ifndef") == 0) {
      char name[256];
      q += engine_->read_name(q, name, sizeof name);
      const bool defined = engine_->ifdef(name) != 0;
      conditions_.push_back(word[2] == 'n' ? !defined : defined);
      update_active();
    } else if (std::strcmp(word, "else") == 0) {
      if (conditions_.empty()) throw "VX_Scripting::PS() = #else is before #ifdef or #ifndef";
      conditions_.back() = !conditions_.back();
      update_active();
    } else if (std::strcmp(word, "endif") == 0) {
      if (conditions_.empty()) throw "VX_Scripting::PS() = #endif is before #ifdef or #ifndef";
      conditions_.pop_back();
      update_active();
    } else if (std::strcmp(word, "define") == 0) {
      char name[256], text[1024];
      q += engine_->read_name(q, name, sizeof name);
      q += engine_->read_block(q, text, sizeof text, 0, '\n');
      *std::remove(text, text + std::strlen(text), kCommentLineEnd) = '\0';
      if (active_) engine_->define(name, text);
    } else if (std::strcmp(word, "undef") == 0) {
      char name[256];
      q += engine_->read_name(q, name, sizeof name);
      if (active_) engine_->undef(name);
    } else if (std::strcmp(word, "include") == 0) {
      const char open = engine_->get_symbol(q, "\"<");
      q += engine_->skip_spaces(q);
      char name[256];
      q += engine_->read_block(q, name, sizeof name, open, open == '"' ? '"' : '>');
      if (active_) include(name);
    } else if (std::strcmp(word, "import") == 0) {
      engine_->get_symbol(q, "(");
      q += engine_->skip_spaces(q);
      char list[256];
      q += engine_->read_block(q, list, sizeof list, '(', ')');
      record_import(list);
      // The character after the closing parenthesis is taken at once as an
      // ordinary one (by directive_keeping_lines): no line count, no
      // directive test.
      imported_ = true;
    } else {
      engine_->fail("VX_Scripting::PS() = unknown prepocessor token \"#%s\"", word);
    }
    return q;
  }

  // The file by its name as written, else beside the including file.
  void include(const char* name) {
    if (depth_ >= Interpreter::kMaxIncludeDepth)
      engine_->fail("VX_Scripting::PS() = include nesting too deep \"%s\"", name);
    if (++includes_ > kMaxIncludes) engine_->fail("VX_Scripting::PS() = too many included files \"%s\"", name);
    std::unique_ptr<char[]> text(preprocess_file(engine_, name, depth_ + 1, includes_));
    if (!text && has_directory_) {
      std::string beside = directory_ + "/" + name;
      text.reset(preprocess_file(engine_, beside.c_str(), depth_ + 1, includes_));
    }
    if (!text) engine_->fail("VX_Scripting::PS() = can't find \"%s\" file", name);
    out_ += text.get();
  }

  void record_import(const char* list) {
    String kind, name;
    SubString(kind, list, 0, ',');
    SubString(name, list, 1, ',');
    kind.Trim();
    name.Trim();
    const int type = kind == "class" ? 1 : kind == "lib" ? 2 : 0;
    if (engine_->FindImport(name.GetData() ? name.GetData() : "", type)) return;
    Interpreter::STR_ScriptImport entry;
    entry.m_type = type;
    entry.m_name = name;
    engine_->m_import.append(entry);
  }

  Interpreter* engine_;
  const char* path_;
  int depth_;
  int& includes_;  // shared by every file of the run
  bool has_directory_ = false;
  std::string directory_;
  std::vector<bool> conditions_;
  bool active_ = true;
  bool imported_ = false;  // the directive just handled was an #import
  int lines_ = 0;
  bool position_pending_ = false;  // an ordinary character came after the last publish
  int position_line_ = 0;
  std::string out_;
  String key_;
};

char* preprocess_file(Interpreter* engine, const char* path, int depth, int& includes) {
  std::string raw;
  if (!read_file(path, raw)) return nullptr;
  std::string stripped = strip_comments(raw.c_str());
  raw.clear();
  raw.shrink_to_fit();
  std::string expanded = FileRun(engine, path, depth, includes).expand(stripped.c_str());
  char* text = new char[expanded.size() + 1];
  std::memcpy(text, expanded.c_str(), expanded.size() + 1);
  return text;
}

}  // namespace

char* Interpreter::preprocessor(const char* path) {
  int includes = 0;
  return preprocess_file(this, path, 0, includes);
}

void Interpreter::define(const char* name, const char* text) { defines[String(name ? name : "")] = text ? text : ""; }

void Interpreter::undef(const char* name) { defines.remove(String(name ? name : "")); }

int Interpreter::ifdef(const char* name) {
  auto found = defines.find(String(name ? name : ""));
  return found.node ? 1 : 0;
}

bool Interpreter::FindImport(const char* name, int kind) {
  if (!name || kind < 1) return true;
  for (int i = 0; i < m_import.size(); ++i)
    if (m_import[i].m_type == kind && m_import[i].m_name == name) return true;
  return false;
}
