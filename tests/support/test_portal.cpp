#include "tests/support/test_portal.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/ascii.hpp"
#include "common/crypto.hpp"

namespace lumivexora::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto io_limit = std::chrono::seconds(10);
constexpr std::size_t request_body_limit = 16 * 1024 * 1024;

// ---- Certificates (libcrypto) ----

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test portal: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "bad certificate extension");
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  require(added == 1, "cannot add certificate extension");
}

// issuer == nullptr: self-signed certificate authority.
Cert new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                     const char* subject_alt_names) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new failed");
  X509* c = cert.get();
  X509_set_version(c, 2);
  unsigned char serial[8];
  require(RAND_bytes(serial, sizeof serial) == 1, "no random serial");
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600);
  require(X509_set_pubkey(c, key) == 1, "cannot set public key");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (!issuer) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    add_extension(c, signer, NID_subject_alt_name, subject_alt_names);
  }
  require(X509_sign(c, issuer ? issuer_key : key, EVP_sha256()) > 0, "cannot sign certificate");
  return cert;
}

template <typename Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  require(bio && write(bio.get()) == 1, "cannot write PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

struct Credentials {
  std::string ca_pem;
  std::string server_chain_pem;
  std::string server_key_pem;
  std::string spki_sha256_base64;
};

Credentials make_credentials(CertificateNames names) {
  const Key ca_key = new_key();
  const Cert ca = new_certificate(ca_key.get(), "Lumivexora test CA", nullptr, nullptr, nullptr);
  const Key server_key = new_key();
  const char* alt_names =
      names == CertificateNames::loopback ? "IP:127.0.0.1,DNS:localhost" : "DNS:portal.invalid";
  const Cert server =
      new_certificate(server_key.get(), "test portal", ca.get(), ca_key.get(), alt_names);
  Credentials out;
  out.ca_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  out.server_chain_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  out.server_key_pem = to_pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  unsigned char* der = nullptr;
  const int der_length = i2d_PUBKEY(server_key.get(), &der);
  require(der_length > 0, "cannot encode public key");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digest_length = 0;
  EVP_Digest(der, static_cast<size_t>(der_length), digest, &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  out.spki_sha256_base64 =
      crypto::base64_encode(std::string_view(reinterpret_cast<char*>(digest), digest_length));
  return out;
}

std::string answer_head(const PortalAnswer& answer) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(answer.status))) +
                     "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(answer.body.size() * answer.repeat) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

std::string PortalRequest::header(std::string_view name) const {
  const std::string wanted = ascii::to_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii::to_lower(key) == wanted) return value;
  }
  return "";
}

PortalAnswer PortalAnswer::json(std::string body, unsigned status) {
  PortalAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = std::move(body);
  return answer;
}

// ---- Server ----

class TestPortalServer {
 public:
  TestPortalServer(PortalHandler handler, CertificateNames names);
  ~TestPortalServer();

  PortalAnswer handle(const PortalRequest& request, std::size_t& index);
  void mark_answered(std::size_t index);
  void session_started();
  void session_ended();

  // Declared before the io_context: sessions still queued in it are destroyed with it and
  // report their end here.
  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  PortalHandler handler;
  std::vector<PortalRequest> seen;
  std::size_t accepted = 0;
  std::size_t active = 0;

  Credentials credentials;
  std::filesystem::path folder;
  std::filesystem::path ca_path;
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  unsigned short port = 0;

 private:
  void accept_next();
  std::thread thread_;
};

namespace {

// One connection: TLS handshake, one request, the scripted answer, close.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, TestPortalServer& server)
      : server_(server), stream_(std::move(socket), server.tls), timer_(server.io) {
    server_.session_started();
  }
  ~Session() { server_.session_ended(); }

  void start() {
    beast::get_lowest_layer(stream_).expires_after(io_limit);
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (!ec) self->read();
                            });
  }

 private:
  void read() {
    parser_.body_limit(request_body_limit);
    beast::get_lowest_layer(stream_).expires_after(io_limit);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->answer();
                     });
  }

  void answer() {
    const auto& message = parser_.get();
    PortalRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    const PortalAnswer scripted = server_.handle(request, index_);
    head_ = answer_head(scripted);
    body_ = scripted.body;
    repeat_left_ = body_.empty() ? 0 : scripted.repeat;
    timer_.expires_after(scripted.delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->write(asio::buffer(self->head_));
    });
  }

  void write(asio::const_buffer bytes) {
    beast::get_lowest_layer(stream_).expires_after(io_limit);
    asio::async_write(stream_, bytes,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec) self->written();
                      });
  }

  void written() {
    if (repeat_left_ > 0) {
      --repeat_left_;
      write(asio::buffer(body_));
      return;
    }
    server_.mark_answered(index_);
    // No TLS close_notify exchange: the answer is delimited by Content-Length.
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  TestPortalServer& server_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  std::string head_;
  std::string body_;
  std::size_t repeat_left_ = 0;
  std::size_t index_ = 0;
};

}  // namespace

TestPortalServer::TestPortalServer(PortalHandler portal_handler, CertificateNames names)
    : handler(std::move(portal_handler)), credentials(make_credentials(names)) {
  std::string templ = (std::filesystem::temp_directory_path() / "lvportal-XXXXXX").string();
  require(::mkdtemp(templ.data()) != nullptr, "mkdtemp failed");
  folder = templ;
  ca_path = folder / "portal-ca.pem";
  std::ofstream(ca_path, std::ios::binary) << credentials.ca_pem;

  tls.use_certificate_chain(asio::buffer(credentials.server_chain_pem));
  tls.use_private_key(asio::buffer(credentials.server_key_pem), ssl::context::pem);
  acceptor =
      std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port = acceptor->local_endpoint().port();
  accept_next();
  thread_ = std::thread([this] { io.run(); });
}

TestPortalServer::~TestPortalServer() {
  io.stop();
  thread_.join();
  acceptor.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void TestPortalServer::accept_next() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(mutex);
      ++accepted;
    }
    std::make_shared<Session>(std::move(socket), *this)->start();
    accept_next();
  });
}

PortalAnswer TestPortalServer::handle(const PortalRequest& request, std::size_t& index) {
  PortalHandler current;
  {
    std::lock_guard lock(mutex);
    index = seen.size();
    seen.push_back(request);
    current = handler;
  }
  try {
    return current(request);
  } catch (const std::exception& e) {
    PortalAnswer failed;
    failed.status = 599;
    failed.body = std::string("test portal handler threw: ") + e.what();
    return failed;
  }
}

void TestPortalServer::mark_answered(std::size_t index) {
  std::lock_guard lock(mutex);
  seen.at(index).answered = true;
}

void TestPortalServer::session_started() {
  std::lock_guard lock(mutex);
  ++active;
}

void TestPortalServer::session_ended() {
  std::lock_guard lock(mutex);
  --active;
  idle.notify_all();
}

TestPortal::TestPortal(PortalHandler handler, CertificateNames names)
    : server_(std::make_unique<TestPortalServer>(std::move(handler), names)) {}

TestPortal::~TestPortal() = default;

unsigned short TestPortal::port() const {
  return server_->port;
}

std::string TestPortal::origin() const {
  return "https://127.0.0.1:" + std::to_string(server_->port);
}

const std::filesystem::path& TestPortal::ca_file() const {
  return server_->ca_path;
}

std::string TestPortal::ca_pem() const {
  return server_->credentials.ca_pem;
}

std::string TestPortal::spki_sha256_base64() const {
  return server_->credentials.spki_sha256_base64;
}

void TestPortal::set_handler(PortalHandler handler) {
  std::lock_guard lock(server_->mutex);
  server_->handler = std::move(handler);
}

std::vector<PortalRequest> TestPortal::requests() const {
  std::lock_guard lock(server_->mutex);
  return server_->seen;
}

std::size_t TestPortal::connections() const {
  std::lock_guard lock(server_->mutex);
  return server_->accepted;
}

bool TestPortal::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(server_->mutex);
  return server_->idle.wait_for(lock, limit, [&] { return server_->active == 0; });
}

}  // namespace lumivexora::test
