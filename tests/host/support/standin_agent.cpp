// A stand-in for the agent program in host tests: it exits, sleeps or answers HTTP as told by
// STANDIN_MODE, and writes what it saw to the file STANDIN_RECORD.
//   exit:<code>          end at once with that code
//   sleep                wait for a signal (SIGTERM is recorded before ending)
//   health:<version>     answer every request with a ready health document of that version
//   redirect             answer every request with a 302 to /elsewhere on the same port
//   body:<status>:<file> answer every request with that status and the file's bytes
//   reply:<file>         answer every request with the file: its first line is the status, the
//                        rest the body
//   app:<version>:<file>  a ready agent of that version with no printers, whose host-only
//                        routes (POST) answer with the file: its first line is the status, the
//                        rest the body; STANDIN_POST_DELAY_MS holds those answers back while
//                        other requests are answered; STANDIN_SIGNING is the health
//                        document's `signing` member (JSON; null when unset)
//   raw:<file>           write the file's bytes as they are (no HTTP head), then hang up
//   mute                 take every connection and its request, and never answer
//   relay:<port>         hand every connection on to 127.0.0.1:<port> and back, byte for byte
//                        (the agent's server of a test process behind the agent's process)
//   sleep-through-term   wait, ignoring SIGTERM (only SIGKILL ends it)
// STANDIN_ADDRESS is the address to listen on (IPv4 or IPv6 text; 127.0.0.1 when unset);
// with STANDIN_BIND_RETRY set it tries to bind every millisecond until the port is free.
// With STANDIN_DIE_ON_POST set, an app:… stand-in that gets a POST stops listening, waits until
// another program listens on the port and ends without answering (an agent that died while a
// host-only request was on its way, its port taken at once).
// The file is read again for every request, so a test may change the answer between requests.
// Once it listens it records "listening". Every request line is recorded as "request <line>",
// a body, when one came, as "body <bytes>", and for a POST whether it carried the secret and
// the media type of the host's requests: "app secret=<yes|no> json=<yes|no>", and the secret
// header's value as it came: "secret-header <value>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void record(const std::string& line) {
  const std::string path = env("STANDIN_RECORD");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << '\n';
}

extern "C" void onTerm(int) {
  record("signal TERM");
  _exit(0);
}

// Reads one request: head and, when announced, the body.
std::string readRequest(int fd) {
  std::string data;
  char buffer[4096];
  size_t bodyStart = std::string::npos;
  size_t length = 0;
  while (true) {
    if (bodyStart != std::string::npos && data.size() >= bodyStart + length) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (bodyStart == std::string::npos) {
      const size_t end = data.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      bodyStart = end + 4;
      std::string head = data.substr(0, end);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("content-length:");
      if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
  }
  return data;
}

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

void answer(int fd, int status, const std::string& headers, const std::string& body) {
  std::ostringstream out;
  out << "HTTP/1.0 " << status << " X\r\nContent-Length: " << body.size()
      << "\r\nConnection: close\r\n"
      << headers << "\r\n"
      << body;
  sendAll(fd, out.str());
}

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string healthDocument(const std::string& version) {
  return "{\"ok\":true,\"name\":\"Агент OSTRIVEL\",\"version\":\"" + version +
         "\",\"platform\":\"Linux\",\"architecture\":\"x86_64\",\"deviceId\":\"standin\","
         "\"formats\":[\"tspl\"],\"signing\":" +
         (env("STANDIN_SIGNING").empty() ? std::string("null") : env("STANDIN_SIGNING")) + "}";
}

// The listening socket on `port` at STANDIN_ADDRESS; -1 when it cannot be had.
int listenOn(int port) {
  const std::string text = env("STANDIN_ADDRESS").empty() ? "127.0.0.1" : env("STANDIN_ADDRESS");
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET;
  if (text.find(':') != std::string::npos) {
    family = AF_INET6;
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, text.c_str(), &six->sin6_addr);
    length = sizeof *six;
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, text.c_str(), &four->sin_addr);
    length = sizeof *four;
  }
  const bool retry = !env("STANDIN_BIND_RETRY").empty();
  while (true) {
    const int server = ::socket(family, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (family == AF_INET6) ::setsockopt(server, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(server, 64) == 0) {
      return server;
    }
    ::close(server);
    if (!retry) return -1;
    ::usleep(1000);
  }
}

bool somebodyListens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Copies bytes both ways between `client` and a new connection to `port` until both ends close.
void relay(int client, int port) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(upstream);
    ::close(client);
    return;
  }
  pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  bool open[2] = {true, true};
  char buffer[16384];
  while (open[0] || open[1]) {
    if (::poll(ends, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || ends[i].revents == 0) continue;
      const ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        open[i] = false;
        ends[i].fd = -1;
        ::shutdown(i == 0 ? upstream : client, SHUT_WR);
        continue;
      }
      sendAll(i == 0 ? upstream : client, std::string(buffer, static_cast<size_t>(n)));
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace

int main() {
  ::signal(SIGTERM, onTerm);
  const std::string mode = env("STANDIN_MODE");
  record("start secret=" + env("OSTRIVEL_APP_SECRET") + " inherited=" + env("STANDIN_INHERITED"));
  if (mode.rfind("exit:", 0) == 0) return std::atoi(mode.c_str() + 5);
  if (mode == "sleep") {
    while (true) ::pause();
  }
  if (mode == "sleep-through-term") {
    ::signal(SIGTERM, SIG_IGN);
    while (true) ::pause();
  }

  const int port = std::atoi(env("LUMIVEXORA_PRINT_PORT").c_str());
  int server = listenOn(port);
  if (server < 0) {
    std::perror("standin bind");
    return 1;
  }
  record("listening");
  while (true) {
    const int client = ::accept(server, nullptr, nullptr);
    if (client < 0) continue;
    if (mode.rfind("relay:", 0) == 0) {
      std::thread(relay, client, std::atoi(mode.c_str() + 6)).detach();
      continue;
    }
    // A client that connects and says nothing must not hold up every other one.
    timeval limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = readRequest(client);
    const std::string line = request.substr(0, request.find("\r\n"));
    record("request " + line);
    const size_t bodyAt = request.find("\r\n\r\n");
    if (bodyAt != std::string::npos && bodyAt + 4 < request.size()) {
      record("body " + request.substr(bodyAt + 4));
    }
    if (line.rfind("POST ", 0) == 0) {
      const std::string head = request.substr(0, bodyAt) + "\r\n";
      const std::string secret = env("OSTRIVEL_APP_SECRET");
      const bool withSecret = !secret.empty() && head.find("\r\nX-Ostrivel-App: " + secret +
                                                           "\r\n") != std::string::npos;
      const bool json = head.find("\r\nContent-Type: application/json\r\n") != std::string::npos;
      record(std::string("app secret=") + (withSecret ? "yes" : "no") +
             " json=" + (json ? "yes" : "no"));
      std::string lower = head;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = lower.find("\r\nx-ostrivel-app:");
      if (at != std::string::npos) {
        const size_t from = head.find_first_not_of(' ', at + 18);
        record("secret-header " + head.substr(from, head.find("\r\n", from) - from));
      }
    }
    if (mode == "mute") {
      // Held open, never answered, until the other end gives up.
      std::thread([client] {
        char byte;
        while (true) {
          const ssize_t n = ::recv(client, &byte, 1, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        }
        ::close(client);
      }).detach();
      continue;
    }
    if (mode.rfind("health:", 0) == 0) {
      answer(client, 200, "Content-Type: application/json\r\n", healthDocument(mode.substr(7)));
    } else if (mode.rfind("app:", 0) == 0) {
      const size_t colon = mode.find(':', 4);
      if (line.rfind("POST ", 0) == 0 && !env("STANDIN_DIE_ON_POST").empty()) {
        ::close(server);
        server = -1;
        while (!somebodyListens(port)) ::usleep(1000);
        record("died");
        _exit(1);
      }
      if (line.rfind("POST ", 0) == 0) {
        const int delay = std::atoi(env("STANDIN_POST_DELAY_MS").c_str());
        // Answered on a thread of its own, so polls meanwhile are answered.
        std::thread([client, delay, path = mode.substr(colon + 1)] {
          if (delay > 0) ::usleep(static_cast<useconds_t>(delay) * 1000);
          const std::string file = fileText(path);
          const size_t newline = file.find('\n');
          answer(client, std::atoi(file.substr(0, newline).c_str()),
                 "Content-Type: application/json\r\n",
                 newline == std::string::npos ? "" : file.substr(newline + 1));
          ::close(client);
        }).detach();
        continue;
      } else if (line.rfind("GET /v1/printers ", 0) == 0) {
        answer(client, 200, "Content-Type: application/json\r\n", "{\"ok\":true,\"printers\":[]}");
      } else {
        answer(client, 200, "Content-Type: application/json\r\n",
               healthDocument(mode.substr(4, colon - 4)));
      }
    } else if (mode.rfind("reply:", 0) == 0) {
      const std::string file = fileText(mode.substr(6));
      const size_t newline = file.find('\n');
      answer(client, std::atoi(file.substr(0, newline).c_str()),
             "Content-Type: application/json\r\n",
             newline == std::string::npos ? "" : file.substr(newline + 1));
    } else if (mode.rfind("raw:", 0) == 0) {
      sendAll(client, fileText(mode.substr(4)));
    } else if (mode == "redirect") {
      answer(client, 302, "Location: http://127.0.0.1:" + std::to_string(port) + "/elsewhere\r\n",
             "");
    } else if (mode.rfind("body:", 0) == 0) {
      const size_t colon = mode.find(':', 5);
      answer(client, std::atoi(mode.substr(5, colon - 5).c_str()),
             "Content-Type: application/json\r\n", fileText(mode.substr(colon + 1)));
    }
    ::close(client);
  }
}
