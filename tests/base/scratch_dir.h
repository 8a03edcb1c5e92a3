#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// A fresh directory under /tmp, removed with its content at the end of the
// test, with helpers to put and read whole files.
class ScratchDir {
public:
  ScratchDir() {
    char pattern[] = "/tmp/brevant-files-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made != nullptr ? made : "";
  }
  ~ScratchDir() {
    if (!m_path.empty()) nftw(m_path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Path(const std::string& name) const { return m_path + "/" + name; }
  const std::string& Root() const { return m_path; }

  void Put(const std::string& name, const std::string& content) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0;
  }
  // Number of entries in the directory, to spot leftover temporary files.
  int Count() const {
    DIR* d = opendir(m_path.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (const struct dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    }
    closedir(d);
    return n;
  }

private:
  static int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

  std::string m_path;
};
