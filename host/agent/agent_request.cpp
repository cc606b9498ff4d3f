/*
 * Sends one prepared request to the agent's port on the IPv4 loopback address and hands back one
 * reply, but first finds out which process took the connection. Control runs from connecting,
 * through the peer check, to writing the request, then feeds incoming bytes to the reply reader
 * until it reports a complete answer or a failure. Timers and socket errors can end the exchange
 * at any point. Every ending goes through one function that lets only the first count and delivers
 * the result later from the event loop.
 */
#include "host/agent/agent_request.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "host/agent/http_exchange.h"

namespace host {
namespace {

// The transport errors, numbered as Qt's network replies number them, so that the log keeps
// the codes it always had.
constexpr int kRefused = QNetworkReply::ConnectionRefusedError;
constexpr int kClosed = QNetworkReply::RemoteHostClosedError;
constexpr int kTimedOut = QNetworkReply::TimeoutError;
constexpr int kTooLarge = QNetworkReply::UnknownContentError;
constexpr int kNotHttp = QNetworkReply::ProtocolFailure;
constexpr int kOther = QNetworkReply::UnknownNetworkError;

// Waits between two looks at a connection that no process has taken from its listener yet: the
// agent takes it within a millisecond or two; one that is stopped or hangs never does.
constexpr int kPeerWaitsMs[] = {0, 1, 2, 4, 8, 16, 32};
// Used once the seven steps above, 63 ms in all, are spent.
constexpr int kLongestPeerWaitMs = 50;

// A child of the caller's context that deletes itself once it has delivered. If the context is
// destroyed first, the exchange goes with it and the completion is never called.
class AgentExchange final : public QObject {
 public:
  AgentExchange(std::string request, Recipient recipient, const AgentRequestLimits& limits,
                PeerCheck peerCheck, QObject* context, std::function<void(AgentReply)> done)
      : QObject(context),
        request_(std::move(request)),
        recipient_(recipient),
        peerCheck_(std::move(peerCheck)),
        done_(std::move(done)),
        reader_(static_cast<std::size_t>(limits.maximumBodyBytes)),
        socket_(new QTcpSocket(this)) {
    const auto timer = [this](int ms, bool singleShot) {
      auto* t = new QTimer(this);
      t->setSingleShot(singleShot);
      t->setInterval(ms);
      connect(t, &QTimer::timeout, this, [this] { fail(kTimedOut); });
      return t;
    };
    // Never restarted, so it bounds the whole exchange, peer check included. Running out of any of
    // the three limits is reported as the same timeout code.
    timer(limits.totalTimeoutMs, true)->start();
    idle_ = timer(limits.idleTimeoutMs, true);
    idle_->start();
    // A limit of zero or less means no separate send limit. Otherwise it runs from construction
    // until the socket's write buffer is empty, so it also covers connecting and the peer check.
    if (limits.sendTimeoutMs > 0) {
      sending_ = timer(limits.sendTimeoutMs, true);
      sending_->start();
    }
    peerWait_ = new QTimer(this);
    peerWait_->setSingleShot(true);
    connect(peerWait_, &QTimer::timeout, this, &AgentExchange::identifyPeer);

    connect(socket_, &QTcpSocket::connected, this, &AgentExchange::identifyPeer);
    connect(socket_, &QTcpSocket::readyRead, this, &AgentExchange::readAnswer);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
      idle_->start();
      if (sending_ && socket_->bytesToWrite() == 0) sending_->stop();
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
      if (error == QAbstractSocket::RemoteHostClosedError) {
        endOfAnswer();
      } else if (error == QAbstractSocket::ConnectionRefusedError) {
        fail(kRefused);
      } else {
        fail(kOther);
      }
    });
    connect(socket_, &QTcpSocket::disconnected, this, &AgentExchange::endOfAnswer);
  }

  void start(quint16 port) { socket_->connectToHost(QHostAddress(QHostAddress::LocalHost), port); }

 private:
  void identifyPeer() {
    // Also entered from the wait timer, when the connection may already be gone.
    if (finished_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    const std::optional<agent_port::Listener> peer =
        peerCheck_(socket_->localAddress().toIPv4Address(), socket_->localPort(),
                   socket_->peerAddress().toIPv4Address(), socket_->peerPort());
    // These looks don't restart the idle timer, so a connection nobody takes can't hold the
    // exchange open.
    if (!peer) {
      // Looked at again shortly; the send limit (or the whole exchange's) ends the wait.
      const int step = peerLooks_ < static_cast<int>(std::size(kPeerWaitsMs))
                           ? kPeerWaitsMs[peerLooks_]
                           : kLongestPeerWaitMs;
      ++peerLooks_;
      peerWait_->start(step);
      return;
    }
    // Recorded before the recipient test, so a withheld reply still names who holds the port.
    reply_.peer = *peer;
    if (recipient_ == Recipient::agentOnly && peer->holder != agent_port::Holder::agent) {
      reply_.withheld = true;
      finish();
      return;
    }
    idle_->start();
    socket_->write(request_.data(), static_cast<qint64>(request_.size()));
    request_.clear();
  }

  void readAnswer() {
    if (finished_) return;
    idle_->start();
    const QByteArray bytes = socket_->readAll();
    // Bytes that arrive before the request is written have been read already and are dropped here,
    // so they can't pass for the start of the answer.
    if (!written()) return;  // nothing is taken from a peer not yet told
    reader_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    settle();
  }

  // A close by the peer can arrive both as an error and as a disconnect; the second call stops at
  // the finished check.
  void endOfAnswer() {
    if (finished_) return;
    if (!written()) {
      fail(kClosed);
      return;
    }
    if (socket_->bytesAvailable() > 0) {
      const QByteArray bytes = socket_->readAll();
      reader_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    reader_.end();
    settle();
  }

  // Rests on identifyPeer recording the peer in the same run that hands the request to the socket.
  // It doesn't mean the bytes were delivered.
  bool written() const { return reply_.peer.holder != agent_port::Holder::nobody; }

  void settle() {
    // Copied before the failures are looked at, so an answer that is too large keeps its status
    // code beside the error.
    reply_.statusCode = reader_.status();
    if (const auto& failure = reader_.failure()) {
      switch (*failure) {
        case http::ReplyReader::Failure::malformed:
          reply_.statusCode = 0;
          fail(kNotHttp);
          return;
        case http::ReplyReader::Failure::tooLarge:
          fail(kTooLarge);
          return;
        case http::ReplyReader::Failure::cutShort:
          // An answer of 400 or more that ends early is still that answer, its body spoiled;
          // below that the exchange broke.
          if (reply_.statusCode >= 400) {
            // A 500 cut short ends as status 500 with an empty body and no error; a 200 cut short
            // ends as a closed connection with no body.
            reply_.body = QByteArray();
            finish();
          } else {
            fail(kClosed);
          }
          return;
      }
    }
    if (!reader_.complete()) return;
    reply_.body = QByteArray::fromStdString(reader_.body());
    finish();
  }

  void fail(int code) {
    if (finished_) return;
    reply_.error = QStringLiteral("QNetworkReply:%1").arg(code);
    reply_.body.reset();
    finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    // Comes before abort(), whose own signals would otherwise call back into this object.
    socket_->disconnect(this);
    socket_->abort();
    // From the event loop: the completion may open a modal alert, which must not run inside
    // the socket's own signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Moved into locals because the completion may destroy the context, and this object with
          // it.
          const auto done = std::move(done_);
          AgentReply reply = std::move(reply_);
          deleteLater();
          done(std::move(reply));
        },
        Qt::QueuedConnection);
  }

  std::string request_;
  Recipient recipient_;
  PeerCheck peerCheck_;
  std::function<void(AgentReply)> done_;
  http::ReplyReader reader_;
  QTcpSocket* socket_;
  QTimer* idle_ = nullptr;
  QTimer* sending_ = nullptr;
  QTimer* peerWait_ = nullptr;
  int peerLooks_ = 0;
  AgentReply reply_;
  bool finished_ = false;
};

}  // namespace

// A withheld request sets no error either, so it also reads "none:0".
QString errorForDiagnostic(const AgentReply& reply) {
  return reply.error.value_or(QStringLiteral("none:0"));
}

// The completion never runs before this returns, even on an immediate failure, and needs a running
// event loop.
void sendAgentRequest(quint16 port, std::string request, Recipient recipient,
                      const AgentRequestLimits& limits, PeerCheck peerCheck, QObject* context,
                      std::function<void(AgentReply)> done) {
  auto* exchange = new AgentExchange(std::move(request), recipient, limits, std::move(peerCheck),
                                     context, std::move(done));
  exchange->start(port);
}

}  // namespace host
