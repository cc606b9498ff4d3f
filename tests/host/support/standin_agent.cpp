// A stand-in for the agent program in host tests: it exits, sleeps or answers HTTP as told by
// STANDIN_MODE, and writes what it saw to the file STANDIN_RECORD.
//   exit:<code>          end at once with that code
//   sleep                wait for a signal (SIGTERM is recorded before ending)
//   health:<version>     answer every request with a ready health document of that version
//   redirect             answer every request with a 302 to /elsewhere on the same port
//   body:<status>:<file> answer every request with that status and the file's bytes
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

void answer(int fd, int status, const std::string& headers, const std::string& body) {
  std::ostringstream out;
  out << "HTTP/1.0 " << status << " X\r\nContent-Length: " << body.size()
      << "\r\nConnection: close\r\n"
      << headers << "\r\n"
      << body;
  const std::string bytes = out.str();
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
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

  const int port = std::atoi(env("LUMIVEXORA_PRINT_PORT").c_str());
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 64) != 0) {
    std::perror("standin bind");
    return 1;
  }
  while (true) {
    const int client = ::accept(server, nullptr, nullptr);
    if (client < 0) continue;
    const std::string request = readRequest(client);
    record("request " + request.substr(0, request.find("\r\n")));
    if (mode.rfind("health:", 0) == 0) {
      answer(client, 200, "Content-Type: application/json\r\n",
             "{\"ok\":true,\"name\":\"Агент OSTRIVEL\",\"version\":\"" + mode.substr(7) +
                 "\",\"platform\":\"Linux\",\"architecture\":\"x86_64\",\"deviceId\":\"standin\","
                 "\"formats\":[\"tspl\"],\"signing\":null}");
    } else if (mode == "redirect") {
      answer(client, 302, "Location: http://127.0.0.1:" + std::to_string(port) + "/elsewhere\r\n",
             "");
    } else if (mode.rfind("body:", 0) == 0) {
      const size_t colon = mode.find(':', 5);
      std::ifstream file(mode.substr(colon + 1), std::ios::binary);
      std::stringstream body;
      body << file.rdbuf();
      answer(client, std::atoi(mode.substr(5, colon - 5).c_str()),
             "Content-Type: application/json\r\n", body.str());
    }
    ::close(client);
  }
}
