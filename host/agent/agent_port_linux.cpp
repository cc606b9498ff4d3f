#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFileInfo>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/agent/agent_port.h"

// The kernel's socket diagnostics (or the tables of /proc/net) and the descriptors of
// /proc/<pid>/fd: a listening socket's inode names it in both.
namespace host::agent_port {
namespace {

struct Socket {
  unsigned long long inode = 0;
  unsigned uid = 0;
};

std::optional<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
  }
}

std::string readLink(const std::string& path) {
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
  return n > 0 ? std::string(target.data(), static_cast<size_t>(n)) : std::string();
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find(' ', start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// The address of a table line in the bytes of the network order: the table prints it as 32-bit
// words in this machine's order.
std::optional<std::vector<unsigned char>> addressBytes(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (size_t word = 0; word < hex.size(); word += 8) {
    const std::string digits(hex.substr(word, 8));
    char* end = nullptr;
    const auto value = static_cast<uint32_t>(std::strtoul(digits.c_str(), &end, 16));
    if (end != digits.c_str() + 8) return std::nullopt;
    unsigned char raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
  }
  return bytes;
}

bool allZero(const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104 and the wildcards (0.0.0.0, ::, ::ffff:0.0.0.0): the
// addresses a connection to "localhost" or 127.0.0.1 may reach.
bool reachesTheHost(const std::vector<unsigned char>& a) {
  if (a.size() == 4) return a[0] == 127 || allZero(a.data(), 4);
  if (allZero(a.data(), 16)) return true;
  if (allZero(a.data(), 15) && a[15] == 1) return true;
  const bool mapped = allZero(a.data(), 10) && a[10] == 0xff && a[11] == 0xff;
  return mapped && (a[12] == 127 || allZero(a.data() + 12, 4));
}

// Listening sockets on `port` as the kernel's socket diagnostics report them: only the table of
// listening sockets is walked, a few microseconds where reading /proc/net/tcp walks every
// connection slot (milliseconds on a large machine, at every poll). nullopt when the kernel
// does not answer.
std::optional<std::vector<Socket>> listenersFromKernel(int port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  std::vector<Socket> found;
  bool answered = true;
  for (const int family : {AF_INET, AF_INET6}) {
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = static_cast<__u8>(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1U << TCP_LISTEN;
    if (::send(fd, &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query)) {
      answered = false;
      break;
    }
    bool done = false;
    alignas(nlmsghdr) char buffer[32 * 1024];
    while (!done) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        answered = false;
        break;
      }
      auto length = static_cast<unsigned>(n);
      for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
           message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type == NLMSG_DONE) {
          done = true;
          break;
        }
        if (message->nlmsg_type == NLMSG_ERROR) {
          // No IPv6 where it is off; anything else is no answer.
          if (family == AF_INET) answered = false;
          done = true;
          break;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        if (ntohs(socket->id.idiag_sport) != port) continue;
        std::vector<unsigned char> address(family == AF_INET ? 4 : 16);
        std::memcpy(address.data(), socket->id.idiag_src, address.size());
        if (reachesTheHost(address)) found.push_back({socket->idiag_inode, socket->idiag_uid});
      }
    }
    if (!answered) break;
  }
  ::close(fd);
  if (!answered) return std::nullopt;
  return found;
}

// The same from the text tables; nullopt when the IPv4 table cannot be read (the IPv6 one is
// missing where IPv6 is off).
std::optional<std::vector<Socket>> listenersFromTables(int port) {
  std::vector<Socket> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const std::optional<std::string> text = readFile(table);
    if (!text) {
      if (std::string_view(table) == "/proc/net/tcp") return std::nullopt;
      continue;
    }
    std::string_view rest(*text);
    rest.remove_prefix(std::min(rest.find('\n') + 1, rest.size()));  // the heading
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      const std::vector<std::string_view> f = fields(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      if (f.size() < 10 || f[3] != "0A") continue;  // 0A: listening
      const size_t colon = f[1].find(':');
      if (colon == std::string_view::npos) continue;
      if (std::strtol(std::string(f[1].substr(colon + 1)).c_str(), nullptr, 16) != port) continue;
      const auto address = addressBytes(f[1].substr(0, colon));
      if (!address || !reachesTheHost(*address)) continue;
      found.push_back(
          {std::strtoull(std::string(f[9]).c_str(), nullptr, 10),
           static_cast<unsigned>(std::strtoul(std::string(f[7]).c_str(), nullptr, 10))});
    }
  }
  return found;
}

std::optional<std::vector<Socket>> listeners(int port) {
  if (auto found = listenersFromKernel(port)) return found;
  return listenersFromTables(port);
}

std::string socketLink(unsigned long long inode) {
  return "socket:[" + std::to_string(inode) + "]";
}

bool holdsSocket(long long pid, const std::string& link) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (readLink(folder + "/" + entry->d_name) == link) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The process of user `uid` that holds the socket `inode`; 0 when none can be seen.
long long holderOf(unsigned long long inode, unsigned uid) {
  const std::string link = socketLink(inode);
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  long long holder = 0;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long long pid = std::strtoll(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    struct stat info {};
    const std::string folder = std::string("/proc/") + entry->d_name;
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != uid) continue;
    if (holdsSocket(pid, link)) {
      holder = pid;
      break;
    }
  }
  ::closedir(proc);
  return holder;
}

std::string executableOf(long long pid) {
  std::string path = readLink("/proc/" + std::to_string(pid) + "/exe");
  // A program replaced on disk (an update) while it runs.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) {
    path.resize(path.size() - deleted.size());
  }
  return path;
}

long long parentOf(long long pid) {
  const std::optional<std::string> stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  // "<pid> (<name>) <state> <ppid> ...": the name may hold anything but ends at the last ')'.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  const std::vector<std::string_view> f = fields(std::string_view(*stat).substr(close + 1));
  return f.size() >= 2 ? std::strtoll(std::string(f[1]).c_str(), nullptr, 10) : 0;
}

bool hasAppSecret(long long pid) {
  const std::optional<std::string> environ = readFile("/proc/" + std::to_string(pid) + "/environ");
  if (!environ) return false;
  constexpr std::string_view name = "OSTRIVEL_APP_SECRET=";
  std::string_view rest(*environ);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view entry = rest.substr(0, end);
    if (entry.starts_with(name) && entry.size() > name.size()) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

std::string canonicalProgram(const QString& program) {
  const QString canonical = QFileInfo(program).canonicalFilePath();
  return QFile::encodeName(canonical.isEmpty() ? QFileInfo(program).absoluteFilePath() : canonical)
      .toStdString();
}

// An agent of this program and this user that a host started (it carries an app secret) and
// whose host is gone: its parent is no longer a host of this program.
bool isStaleAgent(long long pid, const std::string& agentProgram) {
  struct stat info {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0 || info.st_uid != ::getuid()) {
    return false;
  }
  if (executableOf(pid) != agentProgram || !hasAppSecret(pid)) return false;
  const long long parent = parentOf(pid);
  if (parent <= 0) return false;
  const std::string parentProgram = executableOf(parent);
  const bool parentIsAHost = !parentProgram.empty() && (parentProgram == executableOf(::getpid()) ||
                                                        parentProgram.ends_with("/agent-host"));
  return !parentIsAHost;
}

}  // namespace

Listener listenerOn(int port, qint64 agentPid, const QString& agentProgram) {
  const std::optional<std::vector<Socket>> sockets = listeners(port);
  if (!sockets) return {Holder::stranger, 0, 0};
  Listener agent;
  Listener stranger;
  for (const Socket& socket : *sockets) {
    if (agentPid > 0 && holdsSocket(agentPid, socketLink(socket.inode))) {
      agent = {Holder::agent, agentPid, socket.uid};
      continue;
    }
    // Only this user's processes are looked into: another user's listener is a stranger.
    const long long pid = socket.uid == ::getuid() ? holderOf(socket.inode, socket.uid) : 0;
    if (pid > 0 && isStaleAgent(pid, canonicalProgram(agentProgram))) {
      return {Holder::staleAgent, pid, socket.uid};
    }
    stranger = {Holder::stranger, pid, socket.uid};
  }
  return stranger.holder == Holder::stranger ? stranger : agent;
}

bool stopStaleAgent(qint64 pid, const QString& agentProgram, bool force) {
  // The descriptor pins the process: once it is checked, the signal cannot reach another one
  // that got the same number.
  // (Called through syscall(): the C library's declarations of both lack C linkage in C++.)
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (process < 0) return false;
  auto signal = [process](int number) {
    return ::syscall(SYS_pidfd_send_signal, process, number, nullptr, 0) == 0;
  };
  const bool stale = isStaleAgent(pid, canonicalProgram(agentProgram)) && signal(0);
  const bool sent = stale && signal(force ? SIGKILL : SIGTERM);
  ::close(process);
  return sent;
}

}  // namespace host::agent_port
