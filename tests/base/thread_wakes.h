// How often threads wake up: the voluntary context switches (each wait that
// ended) of the threads a start call creates, read from /proc/self/task.
#pragma once

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace thread_wakes {

inline std::set<std::string> Tasks() {
  std::set<std::string> tasks;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') tasks.insert(entry->d_name);
    closedir(dir);
  }
  return tasks;
}

inline long VoluntarySwitches(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

// The threads start() creates, by task id.
inline std::set<std::string> Started(const std::function<void()>& start) {
  const std::set<std::string> before = Tasks();
  start();
  std::set<std::string> started;
  for (const std::string& task : Tasks())
    if (before.count(task) == 0) started.insert(task);
  return started;
}

// The wake-ups of `tasks` over `period`.
inline long Over(const std::set<std::string>& tasks, std::chrono::milliseconds period) {
  long total = 0;
  for (const std::string& task : tasks) total -= VoluntarySwitches(task);
  std::this_thread::sleep_for(period);
  for (const std::string& task : tasks) total += VoluntarySwitches(task);
  return total;
}

}  // namespace thread_wakes
