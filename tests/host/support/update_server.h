#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

// A real HTTPS update server for the host tests: its own certificate authority, a certificate
// for "localhost", 127.0.0.1 and ::1, one thread per connection, and answers scripted per path.
// Large bodies are generated while they are sent, so a 300 MiB package costs no memory.
namespace host::test {

struct ServedAnswer {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // >= 0: the body is this many bytes of generatedBytes() instead of `body`.
  qint64 generatedSize = -1;
  // false: no Content-Length; the body goes chunked.
  bool announceLength = true;
  // Once `pauseAt` bytes of the body are out (0: before the body), waits `pauseMs`.
  qint64 pauseAt = -1;
  int pauseMs = 0;
  int trickleEveryMs = 0;  // > 0: one byte at a time with this pause between them

  static ServedAnswer json(const QByteArray& body, int status = 200);
  static ServedAnswer generated(qint64 size, bool announceLength = true);
};

// What the server saw of one request.
struct ServedRequest {
  QByteArray method;
  QByteArray target;
  QList<QPair<QByteArray, QByteArray>> headers;
  qint64 bodyBytesSent = 0;
  bool completed = false;  // the whole answer went out before the client went away

  QByteArray header(const QByteArray& name) const;
};

class UpdateServer {
 public:
  // Listens on 127.0.0.1 and ::1 at `port` (0: any free port). started() tells whether it could.
  explicit UpdateServer(int port);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool started() const;
  QString startError() const;
  int port() const;
  // The PEM file of the server's certificate authority.
  QString caFile() const;

  // Answers every later request for `target` (path and query) with `answer`; unknown targets
  // get 404.
  void serve(const QByteArray& target, const ServedAnswer& answer);
  // What `target` is answered with now.
  ServedAnswer answer(const QByteArray& target) const;
  QList<ServedRequest> requests() const;
  // Waits until no connection is open any more; false after `timeoutMs`.
  bool waitIdle(int timeoutMs = 10000) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The bytes of a generated body, from `offset` on.
QByteArray generatedBytes(qint64 offset, qint64 size);
// SHA-256 of a generated body of `size` bytes, lower-case hexadecimal.
QString generatedSha256(qint64 size);
// SHA-256 of the file at `path`, read in 1 MiB chunks, lower-case hexadecimal; empty when it
// cannot be read.
QString sha256OfFile(const QString& path);

}  // namespace host::test
