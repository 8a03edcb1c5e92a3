/*
 * Turns a requested page name into a file under the document root and reads it. The name is first
 * rewritten as plain text. WebOpenablePath then refuses ".." segments and control bytes, resolves
 * root and file with realpath and accepts only a regular file inside the root. ReadWebFile reads a
 * file only after that check has approved its path.
 */
#include "servers/web/web_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/kfile.h"
#include "base/utility.h"

namespace {

// Each rewrite is one left-to-right pass, as a page's links rely on it.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  size_t start = 0;
  // Each search resumes after the last match, so text added by `to` is never searched again. For
  // example, one pass of "../" over "....//" leaves "..//".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text = out;
}

std::string RewrittenPage(const char* page) {
  std::string text = page != nullptr ? page : "";
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
  ReplaceAll(text, "%2F", "");
  ReplaceAll(text, "../", "/");
  ReplaceAll(text, "~", "/");
  for (const char* gone : {">", "<", "&"}) ReplaceAll(text, gone, "");
  return text;
}

bool HasParentSegment(const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    // "a/../b" and ".." have a ".." segment; "a..b" and "..." do not.
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

bool HasControlByte(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Empty when realpath fails, for example for a missing file, which the caller treats as not
  // openable.
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

String WebPagePath(const char* root, const char* page) {
  const std::string name = RewrittenPage(page);
  String path;
  // A given root is joined as it stands, with no '/' added before the page.
  if (root == nullptr || *root == '\0') {
    MakeAppPath(path, "");
    path += "/";
    path += name.c_str();
  } else {
    path = root;
    path += name.c_str();
  }
  return path;
}

bool WebOpenablePath(const char* root, const char* page, String& real_path) {
  real_path.Empty();
  const std::string name = RewrittenPage(page);
  if (HasParentSegment(name) || HasControlByte(name)) return false;
  const String path = WebPagePath(root, page);
  if (path.GetLength() > CKFile::kMaxNameLength) return false;
  String root_text = WebPagePath(root, "");
  const std::string real_root = RealPath(root_text.GetData());
  const std::string real = RealPath(path.GetData());
  if (real_root.empty() || real.empty()) return false;
  // The trailing '/' keeps a sibling such as "/srv/www2" from passing as inside "/srv/www"; a root
  // of "/" already ends in one.
  const std::string inside = real_root == "/" ? real_root : real_root + "/";
  if (real.compare(0, inside.size(), inside) != 0) return false;
  struct stat info;
  if (stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  real_path = real.c_str();
  return true;
}

WebFileRead ReadWebFile(const char* root, const char* page, long max_bytes, String& out) {
  out.Empty();
  String real;
  if (!WebOpenablePath(root, page, real)) return WebFileRead::kMissing;
  CKFile file;
  if (!file.Open(real.GetData(), CKFile::modeRead | CKFile::typeBinary)) return WebFileRead::kMissing;
  const unsigned long size = file.GetLength();
  if (size > static_cast<unsigned long>(max_bytes)) {
    file.Close();
    return WebFileRead::kTooLarge;
  }
  out.Allocate(static_cast<int>(size) + 1);
  const unsigned int got = size > 0 ? file.Read(out.GetData(), static_cast<unsigned int>(size)) : 0;
  file.Close();
  out.SetLenAftherSetBuffer(static_cast<int>(got));
  // A short read counts as missing, so kRead always means the whole file was read.
  return got == size ? WebFileRead::kRead : WebFileRead::kMissing;
}
