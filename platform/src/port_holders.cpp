/*
 * Finds the processes using a character device and words them as text. FindPortHolders identifies
 * the device with stat, then gathers pids from two sources under /proc: open descriptors and file
 * locks. Both feed one set, so a process found twice appears once and the list runs by ascending
 * pid. DescribeHolders turns that list into text such as "process 812 (modem), process 940".
 */
#include "platform/port_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace plat {
namespace {

// Picks the process folders out of /proc: "812" passes, "self" does not.
bool IsPidName(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

std::string CommandOf(int pid) {
  // If the process has ended, the open fails and the name stays empty; DescribeHolders then prints
  // the pid alone.
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string command;
  std::getline(in, command);
  return command;
}

// Processes with a descriptor on the character device `rdev`.
void FromDescriptors(dev_t rdev, std::set<int>& pids) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* p = ::readdir(proc)) {
    if (!IsPidName(p->d_name)) continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // another user's process, or gone
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st{};
      // stat follows the descriptor's link to the open file. Comparing st_rdev, the device number,
      // also finds a process that opened the device through another node.
      if (::stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
        pids.insert(std::atoi(p->d_name));
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
}

// Holders of a lock on the node (st_dev, st_ino). A line reads
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:567 0 EOF"; waiters have "->" after
// the number and hold nothing yet.
void FromLocks(dev_t node_dev, ino_t node_ino, std::set<int>& pids) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid_text, where;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> mode >> access >> pid_text >> where)) continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
    // Locks belong to the node's inode, so this compares file system and inode, not the device
    // number: 00:05:567 is major 0, minor 5, inode 567.
    if (makedev(major_no, minor_no) != node_dev || inode != node_ino) continue;
    const int pid = std::atoi(pid_text.c_str());
    // Locks without an owning process show -1 here.
    if (pid > 0) pids.insert(pid);
  }
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& device) {
  struct stat node{};
  if (device.empty() || ::stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return {};
  std::set<int> pids;
  FromDescriptors(node.st_rdev, pids);
  FromLocks(node.st_dev, node.st_ino, pids);
  std::vector<PortHolder> holders;
  for (const int pid : pids) holders.push_back(PortHolder{pid, CommandOf(pid)});
  return holders;
}

std::string DescribeHolders(const std::vector<PortHolder>& holders) {
  std::string text;
  for (const PortHolder& h : holders) {
    if (!text.empty()) text += ", ";
    text += "process " + std::to_string(h.pid);
    if (!h.command.empty()) text += " (" + h.command + ")";
  }
  return text;
}

}  // namespace plat
