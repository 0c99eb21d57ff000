#include "core/processes/ProcessInfo.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace lh::ProcessInfo {

namespace {

std::filesystem::path procFolder(pid_t pid) {
  return std::filesystem::path("/proc") / std::to_string(pid);
}

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Inodes of the TCP sockets that listen on `port`, from one /proc/net table. Each line reads
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...", with the
// local address as HEXADDR:HEXPORT and the state 0A for LISTEN.
void collectListeningInodes(const std::filesystem::path& table, std::uint16_t port,
                            std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (state != "0A") continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned long localPort = 0;
    try {
      localPort = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (localPort == port) inodes.insert(inode);
  }
}

}  // namespace

bool exists(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<std::uint64_t> startTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto stat = readSmallFile(procFolder(pid) / "stat");
  if (!stat) return std::nullopt;
  // The second field is the command name in parentheses and may itself hold blanks and
  // parentheses: count the fields from the last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isSameProcess(pid_t pid, std::uint64_t recordedStartTime) {
  const auto live = startTime(pid);
  return live && *live == recordedStartTime;
}

std::string executablePath(pid_t pid) {
  if (pid <= 0) return "";
  std::error_code error;
  std::string path = std::filesystem::read_symlink(procFolder(pid) / "exe", error).string();
  if (error) return "";
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) {
    path.resize(path.size() - deleted.size());
  }
  if (path.size() > 4096) return "";
  return path;
}

std::string bootId() {
  auto text = readSmallFile("/proc/sys/kernel/random/boot_id").value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool listensOnTcpPort(pid_t pid, std::uint16_t port) {
  std::set<std::string> inodes;
  collectListeningInodes("/proc/net/tcp", port, inodes);
  collectListeningInodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(procFolder(pid) / "fd", error)) {
    std::error_code linkError;
    const auto target = std::filesystem::read_symlink(entry.path(), linkError).string();
    if (linkError || !target.starts_with("socket:[")) continue;
    const auto inode = target.substr(8, target.size() - 9);
    if (inodes.contains(inode)) return true;
  }
  return false;
}

// glibc 2.36 declares pidfd_open without C linkage; the system call itself is what we need.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

}  // namespace lh::ProcessInfo
