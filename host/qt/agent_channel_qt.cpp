/*
 * Sends HTTP requests to the agent on the loopback address, each over a connection of its own, and
 * hands back the reply. The channel's calls build the request text and give it to an exchange,
 * which connects, asks the peer check which process holds the other end, and writes the request
 * only after that. Answer bytes go to a reader until it reports a whole answer or a failure.
 * Success, failure and timeout all end in finish, which closes the socket and queues the
 * completion.
 */
#include "host/qt/agent_channel_qt.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "contract/agent_contract.hpp"
#include "host/core/http_exchange.h"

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
constexpr int kLongestPeerWaitMs = 50;

using Recipient = AgentRecipient;

// One request and its reply. It is a child of the channel and deletes itself once done; if the
// channel is destroyed first, the completion is not called.
class AgentExchange final : public QObject {
 public:
  AgentExchange(std::string request, Recipient recipient, const core::RequestLimits& limits,
                PeerCheck peerCheck, QObject* context, core::ReplyHandler done)
      : QObject(context),
        request_(std::move(request)),
        recipient_(recipient),
        peerCheck_(std::move(peerCheck)),
        done_(std::move(done)),
        reader_(limits.maximumBodyBytes),
        socket_(new QTcpSocket(this)) {
    const auto timer = [this](int ms, bool singleShot) {
      auto* t = new QTimer(this);
      t->setSingleShot(singleShot);
      t->setInterval(ms);
      connect(t, &QTimer::timeout, this, [this] { fail(kTimedOut); });
      return t;
    };
    // This limit is never restarted, so it bounds the whole exchange even when bytes keep
    // trickling in and renew the idle limit.
    timer(limits.totalMs, true)->start();
    idle_ = timer(limits.idleMs, true);
    idle_->start();
    if (limits.sendMs > 0) {
      sending_ = timer(limits.sendMs, true);
      sending_->start();
    }
    peerWait_ = new QTimer(this);
    peerWait_->setSingleShot(true);
    connect(peerWait_, &QTimer::timeout, this, &AgentExchange::identifyPeer);

    connect(socket_, &QTcpSocket::connected, this, &AgentExchange::identifyPeer);
    connect(socket_, &QTcpSocket::readyRead, this, &AgentExchange::readAnswer);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
      idle_->start();
      // The send limit covers connecting, identifying the peer and writing. It stops once the
      // socket's buffer is empty, and the wait for the answer falls to the other two.
      if (sending_ && socket_->bytesToWrite() == 0) sending_->stop();
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
      if (error == QAbstractSocket::RemoteHostClosedError) {
        // The peer closing the connection is no error in itself: the reader decides whether the
        // answer was whole by then.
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
  // Runs on connecting and again after each wait. No result from the peer check means that no
  // process has taken the connection yet. The waits are 0, 1, 2, 4, 8, 16 and 32 ms, 63 ms in all,
  // and 50 ms each from then on.
  void identifyPeer() {
    if (finished_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    const std::optional<core::PortHolder> peer =
        peerCheck_(socket_->localAddress().toIPv4Address(), socket_->localPort(),
                   socket_->peerAddress().toIPv4Address(), socket_->peerPort());
    if (!peer) {
      // Looked at again shortly; the send limit (or the whole exchange's) ends the wait.
      const int step = peerLooks_ < static_cast<int>(std::size(kPeerWaitsMs))
                           ? kPeerWaitsMs[peerLooks_]
                           : kLongestPeerWaitMs;
      ++peerLooks_;
      peerWait_->start(step);
      return;
    }
    reply_.peer = *peer;
    if (recipient_ == Recipient::agentOnly && peer->holder != core::Holder::agent) {
      // The request, with any secret in it, has not been written at this point and is dropped. The
      // reply still names the peer that was found.
      reply_.withheld = true;
      finish();
      return;
    }
    idle_->start();
    socket_->write(request_.data(), static_cast<qint64>(request_.size()));
    // The socket has its own copy in its write buffer, so the text need not be kept.
    request_.clear();
  }

  void readAnswer() {
    if (finished_) return;
    idle_->start();
    const QByteArray bytes = socket_->readAll();
    if (!written()) return;  // nothing is taken from a peer not yet told
    reader_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    settle();
  }

  void endOfAnswer() {
    if (finished_) return;
    if (!written()) {
      fail(kClosed);
      return;
    }
    // Bytes that arrived together with the close are fed before end, so that the reader judges the
    // complete answer.
    if (socket_->bytesAvailable() > 0) {
      const QByteArray bytes = socket_->readAll();
      reader_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    reader_.end();
    settle();
  }

  // Uses the stored peer as the mark: identifyPeer sets it just before it writes the request.
  bool written() const { return reply_.peer.holder != core::Holder::nobody; }

  // Called after each feed; does nothing final until the reader has failed or is complete. The
  // status is copied first, so an answer that is too large keeps its HTTP status beside the error,
  // while a malformed one is reset to 0.
  void settle() {
    reply_.status = reader_.status();
    if (const auto& failure = reader_.failure()) {
      switch (*failure) {
        case core::http::ReplyReader::Failure::malformed:
          reply_.status = 0;
          fail(kNotHttp);
          return;
        case core::http::ReplyReader::Failure::tooLarge:
          fail(kTooLarge);
          return;
        case core::http::ReplyReader::Failure::cutShort:
          // An answer of 400 or more that ends early is still that answer, its body spoiled;
          // below that the exchange broke.
          if (reply_.status >= 400) {
            // An empty body, not a missing one: a 503 cut short arrives as 503 with no error, a
            // 200 cut short as an error without a body.
            reply_.body = std::string();
            finish();
          } else {
            fail(kClosed);
          }
          return;
      }
    }
    if (!reader_.complete()) return;
    reply_.body = reader_.body();
    finish();
  }

  // The code goes out as text, for instance "QNetworkReply:4" for a timeout. A call after the end
  // is ignored, which covers the timers that are still running.
  void fail(int code) {
    if (finished_) return;
    reply_.error = "QNetworkReply:" + std::to_string(code);
    reply_.body.reset();
    finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    // Disconnected before the abort, whose own disconnected signal would otherwise call
    // endOfAnswer.
    socket_->disconnect(this);
    socket_->abort();
    // From the event loop: the completion may open a modal alert, which must not run inside
    // the socket's own signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Both are moved into locals, so they outlive this object should the completion destroy
          // the channel that owns it.
          const auto done = std::move(done_);
          core::AgentReply reply = std::move(reply_);
          deleteLater();
          done(std::move(reply));
        },
        Qt::QueuedConnection);
  }

  std::string request_;
  Recipient recipient_;
  PeerCheck peerCheck_;
  core::ReplyHandler done_;
  core::http::ReplyReader reader_;
  QTcpSocket* socket_;
  QTimer* idle_ = nullptr;
  QTimer* sending_ = nullptr;
  QTimer* peerWait_ = nullptr;
  int peerLooks_ = 0;
  core::AgentReply reply_;
  bool finished_ = false;
};

}  // namespace

QtAgentChannel::QtAgentChannel(int port, std::string appSecret, PeerCheck peerCheck,
                               QObject* parent)
    : QObject(parent),
      port_(static_cast<quint16>(port)),
      appSecret_(std::move(appSecret)),
      peerCheck_(std::move(peerCheck)) {}

// Each exchange gets its own copy of the peer check, and several may run at once. None of them
// blocks the caller.
void QtAgentChannel::send(std::string request, AgentRecipient recipient,
                          const core::RequestLimits& limits, core::ReplyHandler done) {
  auto* exchange =
      new AgentExchange(std::move(request), recipient, limits, peerCheck_, this, std::move(done));
  exchange->start(port_);
}

std::string QtAgentChannel::hostHeader() const {
  return "127.0.0.1:" + std::to_string(port_);
}

// Open to any peer, because the request carries no secret; the reply's peer field tells the caller
// who answered.
void QtAgentChannel::health(core::ReplyHandler done) {
  send(core::http::requestText("GET", lumivexora::contract::path::HEALTH, hostHeader(), {}, {}),
       Recipient::anyone, core::kPollLimits, std::move(done));
}

void QtAgentChannel::printers(core::ReplyHandler done) {
  // No secret goes with it, but only the agent's own list is ever shown.
  send(core::http::requestText("GET", lumivexora::contract::path::PRINTERS, hostHeader(), {}, {}),
       Recipient::agentOnly, core::kPollLimits, std::move(done));
}

// The one call here that carries the app secret. With agentOnly it is written only after the peer
// check has named the agent as holder of the connection.
void QtAgentChannel::hostOnly(std::string_view path, std::string body, core::ReplyHandler done) {
  const core::http::Headers headers{{"Content-Type", "application/json"},
                                    {lumivexora::contract::APP_SECRET_HEADER, appSecret_}};
  send(core::http::requestText("POST", path, hostHeader(), headers, body), Recipient::agentOnly,
       core::kHostOnlyLimits, std::move(done));
}

}  // namespace host
