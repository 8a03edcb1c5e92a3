#pragma once

#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A small tmpfs mounted over a folder for the scope; the folder's content
// moves onto it. Detached at the end, so a daemon killed a moment before
// does not keep it busy. Needs root.
class SmallDisk {
public:
  explicit SmallDisk(const std::string& folder) : m_folder(folder) {
    const std::string saved = folder + ".saved";
    if (std::system(("cp -a " + folder + " " + saved).c_str()) != 0) return;
    m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m,mode=0755") == 0;
    if (std::system(("cp -a " + saved + "/. " + folder + "/ && rm -rf " + saved).c_str()) != 0) {
      // The folder on the disk is then incomplete; the test's own checks fail.
    }
  }
  ~SmallDisk() {
    if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return m_mounted; }
  void Fill() const {
    if (std::system(("dd if=/dev/zero of=" + m_folder + "/filler bs=64k 2>/dev/null").c_str()) != 0) {
      // dd ends with an error once the disk is full: that is the point.
    }
  }
  void Free() const { std::remove((m_folder + "/filler").c_str()); }

private:
  std::string m_folder;
  bool m_mounted = false;
};
