/*
 * Runs a small HTTPS server on loopback inside the test process and generates large, repeatable
 * bodies with their digests. One thread accepts connections and gives each a session thread, which
 * does the TLS handshake, reads one request, looks up its answer, sends it and hangs up. Tests set
 * answers and read back the recorded requests while sessions run, so both sides share the state
 * under one mutex. Shutdown stops the acceptor first, then unblocks and joins the sessions, and
 * only then frees what they used.
 */
#include "tests/host/support/update_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "common/crypto.hpp"
#include "tests/support/test_certificates.hpp"

namespace host::test {
namespace {

constexpr qint64 kBlock = 64 * 1024;

// A xorshift sequence from a fixed seed, so the bytes are the same in every run. It is built once,
// on first use; initialization of a local static is thread-safe, which matters because several
// sessions may ask for it together.
const std::array<unsigned char, kBlock>& baseBlock() {
  static const auto block = [] {
    std::array<unsigned char, kBlock> bytes{};
    quint32 x = 0x9E3779B9u;
    for (auto& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<unsigned char>(x);
    }
    return bytes;
  }();
  return block;
}

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Clients go by the number, so a status without an entry here still gets a well-formed status
// line.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Port 0 lets the system choose a free one; `boundPort` then tells which. Returns -1 on failure,
// with no descriptor left open.
int listenOn(int family, int port) {
  // Close-on-exec keeps programs started by a test from inheriting the listener and holding its
  // port.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

}  // namespace

// Each byte depends only on its absolute offset, so a body cut into pieces of any size, or resumed
// midway, matches the digest of the whole. Offset 70000 with size 100000 starts 4464 bytes into
// block 1, copies 61072 bytes up to offset 131072, then takes the remaining 38928 from block 2.
QByteArray generatedBytes(qint64 offset, qint64 size) {
  QByteArray out(size, Qt::Uninitialized);
  char* to = out.data();
  const auto& block = baseBlock();
  for (qint64 done = 0; done < size;) {
    const qint64 at = offset + done;
    const qint64 within = at % kBlock;
    const qint64 n = qMin(kBlock - within, size - done);
    // Each block differs from the last, so a shifted or repeated piece changes the digest.
    const auto salt = static_cast<unsigned char>(at / kBlock);
    for (qint64 i = 0; i < n; ++i) {
      to[done + i] = static_cast<char>(block[static_cast<size_t>(within + i)] ^ salt);
    }
    done += n;
  }
  return out;
}

// Hashes block by block, so memory use stays at one piece however large the size is.
QString generatedSha256(qint64 size) {
  lumivexora::crypto::Sha256 digest;
  for (qint64 offset = 0; offset < size; offset += kBlock) {
    const QByteArray piece = generatedBytes(offset, qMin(kBlock, size - offset));
    digest.update(std::string_view(piece.constData(), static_cast<size_t>(piece.size())));
  }
  return QString::fromStdString(digest.final_hex());
}

// An empty result means the file could not be opened or a read failed; an empty file still gives
// the digest of no bytes.
QString sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
  constexpr qint64 kChunk = 1024 * 1024;
  const auto buffer = std::make_unique<char[]>(kChunk);
  lumivexora::crypto::Sha256 digest;
  while (true) {
    const qint64 read = file.read(buffer.get(), kChunk);
    if (read < 0) return {};
    if (read == 0) break;
    digest.update(std::string_view(buffer.get(), static_cast<size_t>(read)));
  }
  return QString::fromStdString(digest.final_hex());
}

ServedAnswer ServedAnswer::json(const QByteArray& body, int status) {
  ServedAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = body;
  return answer;
}

// Only the size is kept here; `serveOne` makes the bytes as it sends them. Without an announced
// length the body goes out chunked, so the client cannot know its size beforehand.
ServedAnswer ServedAnswer::generated(qint64 size, bool announceLength) {
  ServedAnswer answer;
  answer.headers = {{"Content-Type", "application/vnd.debian.binary-package"}};
  answer.generatedSize = size;
  answer.announceLength = announceLength;
  return answer;
}

// The first match wins, and names compare without regard to case, as HTTP requires. An absent
// header and one with an empty value both come back empty.
QByteArray ServedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// The listeners, the wake pipe and the TLS context are set before the acceptor starts and released
// after every thread is joined, so threads read them without a lock.
struct UpdateServer::State {
  QTemporaryDir folder;
  QString error;
  int port = 0;
  std::vector<int> listeners;
  int wake[2] = {-1, -1};
  SSL_CTX* context = nullptr;
  std::thread acceptor;
  // Atomic because sessions and the acceptor read it without holding the mutex.
  std::atomic<bool> stopping{false};

  // Guards the members below it: answers, recorded requests, session threads and open descriptors.
  mutable std::mutex mutex;
  QMap<QByteArray, ServedAnswer> answers;
  QList<ServedRequest> seen;
  std::vector<std::thread> sessions;
  std::set<int> open;

  void acceptLoop();
  void session(int fd);
  // Sleeps, but no longer than the server lives.
  void nap(int ms) const;
  void serveOne(SSL* ssl, int fd);
};

// Failures in making certificates or taking the IPv4 port are kept as text for `startError`, and
// the acceptor is not started.
UpdateServer::UpdateServer(int port) : state_(std::make_unique<State>()) {
  State& s = *state_;
  // A client that hangs up mid-body must show as a failed write, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    // The names cover localhost and both loopback addresses, so a client that trusts the CA file
    // can verify the host whichever of them it uses.
    const lumivexora::test::TestCertificates made = lumivexora::test::make_test_certificates(
        "Update test CA", "localhost", "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1");
    const QByteArray caPem = QByteArray::fromStdString(made.ca_pem);
    const QByteArray certificatePem = QByteArray::fromStdString(made.server_pem);
    const QByteArray keyPem = QByteArray::fromStdString(made.server_key_pem);
    QFile ca(s.folder.filePath(QStringLiteral("ca.pem")));
    require(ca.open(QIODevice::WriteOnly) && ca.write(caPem) == caPem.size(), "CA file");
    // Closing flushes the certificate to disk, where a client can then read it.
    ca.close();
    s.context = SSL_CTX_new(TLS_server_method());
    require(s.context != nullptr, "SSL_CTX_new");
    SSL_CTX_set_min_proto_version(s.context, TLS1_2_VERSION);
    BIO* certificate =
        BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size()));
    X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
    BIO_free(certificate);
    BIO* key = BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size()));
    EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    BIO_free(key);
    require(SSL_CTX_use_certificate(s.context, x509) == 1, "server certificate");
    require(SSL_CTX_use_PrivateKey(s.context, privateKey) == 1, "server key");
    // The context holds its own references by now, so the local ones can go.
    X509_free(x509);
    EVP_PKEY_free(privateKey);
  } catch (const std::exception& e) {
    s.error = QString::fromUtf8(e.what());
    return;
  }
  const int v4 = listenOn(AF_INET, port);
  if (v4 < 0) {
    s.error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(errno);
    return;
  }
  // The actual port is needed when 0 was asked for, and the IPv6 listener must take the same
  // number.
  s.port = boundPort(v4);
  s.listeners.push_back(v4);
  // ::1 as well where the machine has IPv6: "localhost" may resolve to either.
  if (const int v6 = listenOn(AF_INET6, s.port); v6 >= 0) s.listeners.push_back(v6);
  // The pipe must exist before the thread starts, because `acceptLoop` puts its read end into the
  // poll set once, at the beginning.
  require(::pipe2(s.wake, O_CLOEXEC) == 0, "pipe");
  s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

// The acceptor is joined first so that no session can be added after the list is taken.
UpdateServer::~UpdateServer() {
  State& s = *state_;
  s.stopping = true;
  if (s.acceptor.joinable()) {
    const char byte = 0;
    (void)::write(s.wake[1], &byte, 1);
    s.acceptor.join();
  }
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(s.mutex);
    // Shutting the sockets down ends reads and writes that a session is blocked in; the session
    // itself closes the descriptor.
    for (const int fd : s.open) ::shutdown(fd, SHUT_RDWR);
    sessions.swap(s.sessions);
  }
  // Joined without the mutex, since each session needs it to finish.
  for (auto& t : sessions) t.join();
  for (const int fd : s.listeners) ::close(fd);
  for (const int fd : s.wake) {
    if (fd >= 0) ::close(fd);
  }
  if (s.context) SSL_CTX_free(s.context);
}

bool UpdateServer::started() const {
  return state_->acceptor.joinable();
}
QString UpdateServer::startError() const {
  return state_->error;
}
int UpdateServer::port() const {
  return state_->port;
}
QString UpdateServer::caFile() const {
  return state_->folder.filePath(QStringLiteral("ca.pem"));
}

void UpdateServer::serve(const QByteArray& target, const ServedAnswer& answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers.insert(target, answer);
}

// A target that was never set gives a default answer here, whereas a client asking for it gets a
// 404.
ServedAnswer UpdateServer::answer(const QByteArray& target) const {
  std::lock_guard lock(state_->mutex);
  return state_->answers.value(target);
}

QList<ServedRequest> UpdateServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

// A connection leaves the open set only after its request record is final, so after true the
// results of the accepted requests can be read. The state is checked at least once, even with a
// timeout of 0.
bool UpdateServer::waitIdle(int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  while (true) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->open.empty()) return true;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
}

void UpdateServer::State::nap(int ms) const {
  QDeadlineTimer deadline(ms);
  while (!stopping && !deadline.hasExpired()) QThread::msleep(10);
}

void UpdateServer::State::acceptLoop() {
  std::vector<pollfd> fds;
  for (const int fd : listeners) fds.push_back({fd, POLLIN, 0});
  fds.push_back({wake[0], POLLIN, 0});
  while (!stopping) {
    if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
    // The last entry is the wake pipe, which is not a listener and is left out.
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // No test waits on a stuck peer for longer than this.
      const timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::lock_guard lock(mutex);
      // Registered under the same lock as the thread's creation, so the session cannot remove its
      // descriptor before it was added.
      open.insert(fd);
      sessions.emplace_back([this, fd] { session(fd); });
    }
  }
}

void UpdateServer::State::session(int fd) {
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) serveOne(ssl, fd);
  SSL_shutdown(ssl);
  SSL_free(ssl);
  {
    // Removed before closing: once closed, the number may be reused, and the destructor could shut
    // down a foreign descriptor.
    std::lock_guard lock(mutex);
    open.erase(fd);
  }
  ::close(fd);
  ERR_clear_error();
}

void UpdateServer::State::serveOne(SSL* ssl, int fd) {
  Q_UNUSED(fd);
  QByteArray head;
  char buffer[4096];
  while (!head.contains("\r\n\r\n")) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0 || head.size() > 64 * 1024) return;
    head.append(buffer, n);
  }
  head.truncate(head.indexOf("\r\n\r\n"));
  // Splitting at the line feed leaves a carriage return on each line, which the trimming removes.
  const QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  if (requestLine.size() < 2) return;
  ServedRequest request;
  request.method = requestLine.at(0);
  request.target = requestLine.at(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines.at(i).indexOf(':');
    if (colon > 0) {
      request.headers.append(
          {lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
  }
  ServedAnswer answer;
  qsizetype index = 0;
  {
    // The answer is copied, so a later `serve` affects new requests and not a transfer under way.
    // The target must match exactly, query included.
    std::lock_guard lock(mutex);
    answer = answers.value(request.target, ServedAnswer::json("{\"error\":\"not found\"}", 404));
    seen.append(request);
    index = seen.size() - 1;
  }
  const qint64 size = answer.generatedSize >= 0 ? answer.generatedSize : answer.body.size();
  QByteArray out =
      "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += answer.announceLength ? "Content-Length: " + QByteArray::number(size) + "\r\n"
                               : QByteArray("Transfer-Encoding: chunked\r\n");
  out += "Connection: close\r\n\r\n";
  if (SSL_write(ssl, out.constData(), static_cast<int>(out.size())) <= 0) return;
  // Trickling sends single bytes with a nap after each.
  const qint64 piece = answer.trickleEveryMs > 0 ? 1 : kBlock;
  qint64 sent = 0;
  while (!stopping) {
    // Checked before the end test, so a pause at the full size holds back the end of the answer
    // after the last body byte.
    if (sent == answer.pauseAt) nap(answer.pauseMs);
    if (sent >= size) break;
    qint64 n = qMin(piece, size - sent);
    // Cuts the piece so that `sent` lands exactly on the pause point: with a pause at 100000 and
    // 65536 sent, the next piece is 34464 bytes.
    if (answer.pauseAt > sent) n = qMin(n, answer.pauseAt - sent);
    const QByteArray data =
        answer.generatedSize >= 0 ? generatedBytes(sent, n) : answer.body.mid(sent, n);
    // A chunk is its length in hexadecimal, then the data: 65536 bytes go out under "10000". An
    // empty chunk would end the body early, but the loop leaves before a piece can be empty.
    const QByteArray frame =
        answer.announceLength ? data : QByteArray::number(n, 16) + "\r\n" + data + "\r\n";
    if (SSL_write(ssl, frame.constData(), static_cast<int>(frame.size())) <= 0) break;
    sent += n;
    {
      std::lock_guard lock(mutex);
      // Counts what was handed to TLS, which may be more than the client has read. The index stays
      // valid because requests are only ever appended.
      seen[index].bodyBytesSent = sent;
    }
    if (answer.trickleEveryMs > 0) nap(answer.trickleEveryMs);
  }
  // A server shutdown or a failed write ends here, leaving the request recorded as not completed.
  if (sent < size) return;
  if (!answer.announceLength && SSL_write(ssl, "0\r\n\r\n", 5) <= 0) return;
  std::lock_guard lock(mutex);
  seen[index].completed = true;
}

}  // namespace host::test
