#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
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
#include <string>
#include <string_view>
#include <vector>

#include "host/platform/agent_port.h"

// The kernel's socket diagnostics and the descriptors of /proc/<pid>/fd: a socket's inode names
// it in both.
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

// The socket of the TCP connection from `source`:`sourcePort` to `destination`:`destinationPort`
// (IPv4, host order) as the kernel's socket diagnostics report it: one exact lookup. The inode is
// 0 while no process has taken the connection from its listener; the owner is then the
// listener's. nullopt when the kernel knows no such connection.
std::optional<Socket> connectionEnd(quint32 source, quint16 sourcePort, quint32 destination,
                                    quint16 destinationPort) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0U;
  query.request.id.idiag_sport = htons(sourcePort);
  query.request.id.idiag_dport = htons(destinationPort);
  query.request.id.idiag_src[0] = htonl(source);
  query.request.id.idiag_dst[0] = htonl(destination);
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::optional<Socket> found;
  if (::send(fd, &query, sizeof query, 0) == static_cast<ssize_t>(sizeof query)) {
    alignas(nlmsghdr) char buffer[8 * 1024];
    ssize_t n = -1;
    do {
      n = ::recv(fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    auto length = static_cast<unsigned>(n > 0 ? n : 0);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      found = Socket{socket->idiag_inode, socket->idiag_uid};
      break;
    }
  }
  ::close(fd);
  return found;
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

std::optional<core::PortHolder> peerOf(quint32 localAddress, quint16 localPort,
                                       quint32 remoteAddress, quint16 remotePort, qint64 agentPid,
                                       const QString& agentProgram) {
  const std::optional<Socket> peer =
      connectionEnd(remoteAddress, remotePort, localAddress, localPort);
  if (!peer) return std::nullopt;
  // Another user's: whoever holds it there, it is not this host's agent.
  if (peer->uid != ::getuid()) return core::PortHolder{core::Holder::stranger, 0, peer->uid};
  if (peer->inode == 0) return std::nullopt;
  if (agentPid > 0 && holdsSocket(agentPid, socketLink(peer->inode))) {
    return core::PortHolder{core::Holder::agent, agentPid, peer->uid};
  }
  const long long pid = holderOf(peer->inode, peer->uid);
  if (pid > 0 && isStaleAgent(pid, canonicalProgram(agentProgram))) {
    return core::PortHolder{core::Holder::staleAgent, pid, peer->uid};
  }
  return core::PortHolder{core::Holder::stranger, pid, peer->uid};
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
