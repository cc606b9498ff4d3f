/*
 * Drives PortalClient against local TestPortal servers and checks both what the portal receives
 * and what the caller gets back. A test sets the portal's answer, posts a request, then reads the
 * recorded requests or the connection count to tell a refusal made before connecting from one made
 * on the answer. Failures come in four kinds that must stay distinct: std::invalid_argument for an
 * unusable token, SigningError with a code for a refused origin or answer, json::ParseError for a
 * body that is not JSON, and PortalTransportError when no answer could be obtained. The fixture
 * shares one portal and one client within a test.
 */
#include "agent/signing/portal/portal_client.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "agent/signing/signing_error.hpp"
#include "common/json.hpp"
#include "tests/support/seller_message.hpp"
#include "tests/support/test_portal.hpp"

namespace lumivexora::signing {
namespace {

using test::CertificateNames;
using test::PortalAnswer;
using test::PortalRequest;
using test::TestPortal;
using namespace std::chrono_literals;

const std::string device_token(64, 'T');

PortalAnswer ok_answer(const PortalRequest&) {
  return PortalAnswer::json("{\"ok\": true}");
}

// A JSON object {"error": <message>, "pad": "xxx…"} of exactly `size` bytes.
std::string padded_object(std::size_t size, const std::string& member, const std::string& value) {
  // Sizes are in bytes, so Cyrillic letters count twice. For "error" with "Ключ отозван" the head
  // takes 45 bytes and the tail 2, which leaves 16337 bytes of padding in a 16384-byte object.
  // `size` must be at least head plus tail, because the subtraction is unsigned.
  const std::string head = "{\"" + member + "\": \"" + value + "\", \"pad\": \"";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The SigningError `call` fails with; a test failure when it returns or fails otherwise.
template <typename Call>
SigningError signing_error_of(Call call) {
  // Only SigningError is caught here; any other exception passes through to the test framework,
  // which reports it as a failure of the running test.
  try {
    call();
  } catch (const SigningError& e) {
    return e;
  }
  // ADD_FAILURE records the failure without leaving the function, so a placeholder error must
  // still be returned, and the caller's own checks run on it.
  ADD_FAILURE() << "no SigningError";
  return SigningError("");
}

class PortalClientTest : public ::testing::Test {
 protected:
  // Every request is answered with `answer`.
  void answer_with(PortalAnswer answer) {
    // The handler holds its own copy of the answer, so callers may pass a local or change theirs
    // afterwards. A later call replaces the answer for the requests that follow.
    portal.set_handler([answer](const PortalRequest&) { return answer; });
  }
  // Posts to the portal's own origin with a valid token, so the origin and token checks pass and
  // the error comes from the answer.
  SigningError refusal_of(const boost::json::object& request) {
    return signing_error_of([&] { client.post(portal.origin(), request, device_token); });
  }

  // The portal must be declared before the client: members are built in declaration order, and the
  // client's initializer reads the portal's origin and CA file.
  TestPortal portal{ok_answer};
  PortalClient client{portal.origin(), portal.ca_file().string(), 10s};
};

TEST_F(PortalClientTest, Answer_SentInPortalLayoutAndReturnedAsObject) {
  // Arrange
  answer_with(PortalAnswer::json("{\"token\": \"abc\", \"config\": {\"name\": \"ООО \\u0420\"}}"));
  // The registration number mixes Cyrillic, quotes and a character beyond U+FFFF, which exercises
  // every kind of escaping the expected body below contains.
  const auto request = claim_request("P" + std::string(63, 'p'), "device-1",
                                     "0123456789ABCDEF0123456789ABCDEF01234567", "Рег 7 \"😀\"");

  // Act
  const boost::json::object answer = client.post(portal.origin(), request, std::nullopt);

  // Assert
  EXPECT_EQ(answer.at("config").at("name").as_string(), "ООО Р");
  const auto seen = portal.requests();
  // ASSERT rather than EXPECT, since the lines below index seen[0] and must not run on an empty
  // list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/ostrivel-agent");
  EXPECT_EQ(seen[0].body, "{\"action\": \"claim\", \"pairingToken\": \"P" + std::string(63, 'p') +
                              "\", \"deviceId\": \"device-1\", \"certificateThumbprint\": "
                              "\"0123456789ABCDEF0123456789ABCDEF01234567\", "
                              "\"certificateRegistrationNumber\": "
                              "\"\\u0420\\u0435\\u0433 7 \\\"\\ud83d\\ude00\\\"\"}");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "OSTRIVEL-Agent/Linux");
  // The length must count the escaped bytes actually sent, not the characters of the original
  // text.
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(seen[0].body.size()));
  EXPECT_EQ(seen[0].header("Authorization"), "");
  EXPECT_EQ(seen[0].header("Expect"), "");
}

TEST_F(PortalClientTest, Token_SentAsBearerOnlyWhenGiven) {
  // Act
  client.post(portal.origin(), poll_request(), device_token);
  // Reuses the client that has just sent a token, which shows that the Authorization header does
  // not carry over to a request without one.
  client.post(portal.origin(), pairing_preview_request("x"), std::nullopt);

  // Assert
  const auto seen = portal.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, "{\"action\": \"poll\"}");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + device_token);
  EXPECT_EQ(seen[1].header("Authorization"), "");
}

TEST_F(PortalClientTest, TokenWithHeaderBreak_RefusedBeforeAnyConnection) {
  // The four tokens hold a line break, a space, nothing at all, and a non-ASCII first letter. Each
  // must be rejected before it can become part of a header line.
  for (const std::string token : {"abc\r\nX-Injected: 1", "abc def", "", "тoken"}) {
    EXPECT_THROW(client.post(portal.origin(), poll_request(), token), std::invalid_argument)
        << token;
  }
  // Checked after the loop, so one count covers all four tokens.
  EXPECT_EQ(portal.connections(), 0u);
}

// Compares request_text with literal JSON, so a reordered, renamed or missing member fails even
// where the JSON would mean the same. An empty registration number is still sent as "", whereas
// begin_control without a settings change leaves out both settings and expectedRevision.
TEST(PortalRequests, EachAction_MembersInPortalOrder) {
  // boost::json::object keeps insertion order, so autoSign set before fiasId is also written
  // first.
  boost::json::object settings;
  settings["autoSign"] = true;
  // An explicit null must survive into the text as "fiasId": null instead of being dropped.
  settings["fiasId"] = nullptr;
  const struct {
    boost::json::object request;
    const char* text;
  } cases[] = {
      {claim_request("t", "d", "C", "R"),
       R"({"action": "claim", "pairingToken": "t", "deviceId": "d", "certificateThumbprint": "C", "certificateRegistrationNumber": "R"})"},
      {pairing_preview_request("t"), R"({"action": "pairing_preview", "pairingToken": "t"})"},
      {pairing_challenge_request("t", "d"),
       R"({"action": "pairing_challenge", "pairingToken": "t", "deviceId": "d"})"},
      {pairing_complete_request("t", "d", "c", "S", ""),
       R"({"action": "pairing_complete", "pairingToken": "t", "deviceId": "d", "controlId": "c", "signature": "S", "certificateRegistrationNumber": ""})"},
      {begin_control_request(false, "C"),
       R"({"action": "begin_control", "enabled": false, "certificateThumbprint": "C"})"},
      {begin_control_request(true, "C", ControlSettingsChange{settings, 3}),
       R"({"action": "begin_control", "enabled": true, "certificateThumbprint": "C", "settings": {"autoSign": true, "fiasId": null}, "expectedRevision": 3})"},
      {complete_control_request("c", "S"),
       R"({"action": "complete_control", "controlId": "c", "signature": "S"})"},
      {poll_request(), R"({"action": "poll"})"},
      {complete_request("j", "h", "S", 7),
       R"({"action": "complete", "jobId": "j", "sha256": "h", "signature": "S", "controlRevision": 7})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_text(c.request), c.text);
  }
}

TEST_F(PortalClientTest, RedirectToOtherHost_RefusedAndTargetNeverContacted) {
  // Arrange
  TestPortal other(ok_answer);
  // `other` lives outside the loop, so its counters cover all five statuses. Its address is a
  // working one, and a followed redirect would therefore show up as a connection.
  for (const unsigned status : {301u, 302u, 303u, 307u, 308u}) {
    PortalAnswer redirect;
    redirect.status = status;
    redirect.headers = {{"Location", other.origin() + "/api/ostrivel-agent"}};
    redirect.body = "moved";
    answer_with(redirect);

    // Act
    const SigningError error = refusal_of(poll_request());

    // Assert
    EXPECT_EQ(to_string(error.code()), "untrusted_server") << status;
    EXPECT_STREQ(error.what(), "Сервер попытался перенаправить запрос агента") << status;
  }
  EXPECT_EQ(other.connections(), 0u);
  EXPECT_TRUE(other.requests().empty());
}

// The code depends on the status and, for 400, on the action: a refused "complete" gives
// invalid_job, while the same body for a poll gives server_error. 401 and 403 both give
// access_revoked. The message is the body's "error" member when it has usable text, with the
// number 42 read as "42"; null, an empty string, a non-object or a non-JSON body falls back to the
// generic text. Status 300 is treated as an ordinary refusal, not as a redirect.
TEST_F(PortalClientTest, RefusedStatus_MappedToCodeAndMessage) {
  const std::string generic = "Сервер отклонил запрос агента";
  const struct {
    unsigned status;
    std::string body;
    boost::json::object request;
    std::string code;
    std::string message;
  } cases[] = {
      {403, R"({"error": "Доступ отозван"})", poll_request(), "access_revoked", "Доступ отозван"},
      {401, "", poll_request(), "access_revoked", generic},
      {400, R"({"error": "Задание устарело"})", complete_request("j", "h", "s", 1), "invalid_job",
       "Задание устарело"},
      {400, R"({"error": "Задание устарело"})", poll_request(), "server_error", "Задание устарело"},
      {400, R"({"error": null})", complete_request("j", "h", "s", 1), "invalid_job", generic},
      {500, "<html>Internal error</html>", poll_request(), "server_error", generic},
      {500, R"(["error"])", poll_request(), "server_error", generic},
      {502, R"({"error": 42})", poll_request(), "server_error", "42"},
      {503, R"({"error": ""})", poll_request(), "server_error", generic},
      {300, R"({"error": "Несколько вариантов"})", poll_request(), "server_error",
       "Несколько вариантов"},
  };
  for (const auto& c : cases) {
    // Arrange
    answer_with(PortalAnswer::json(c.body, c.status));

    // Act
    const SigningError error = refusal_of(c.request);

    // Assert
    EXPECT_EQ(to_string(error.code()), c.code) << c.status << " " << c.body;
    EXPECT_EQ(std::string(error.what()), c.message) << c.status << " " << c.body;
  }
}

TEST_F(PortalClientTest, ErrorBody_ReadUpTo16384Bytes) {
  const struct {
    std::size_t size;
    std::string message;
  } cases[] = {
      {16384, "Ключ отозван"},
      {16385, "Сервер отклонил запрос агента"},  // cut at the cap: no longer JSON
  };
  for (const auto& c : cases) {
    // Both sizes carry the same readable message, so the one extra byte alone decides between it
    // and the generic text. The code still comes from status 403 in either case.
    answer_with(PortalAnswer::json(padded_object(c.size, "error", "Ключ отозван"), 403));

    const SigningError error = refusal_of(poll_request());

    EXPECT_EQ(to_string(error.code()), "access_revoked") << c.size;
    EXPECT_EQ(std::string(error.what()), c.message) << c.size;
  }
}

TEST_F(PortalClientTest, HugeErrorBody_ReadingStopsAtCap) {
  // Arrange: 64 MiB, far beyond what socket buffers absorb.
  PortalAnswer huge = PortalAnswer::json(std::string(65536, ' '), 500);
  // The 65536-byte body is sent 1024 times, which makes 64 MiB.
  huge.repeat = 1024;
  answer_with(huge);

  // Act
  const SigningError error = refusal_of(poll_request());

  // Assert
  EXPECT_EQ(to_string(error.code()), "server_error");
  // The portal must finish with the connection before `answered` is read; otherwise a false value
  // could merely mean that it was still sending.
  ASSERT_TRUE(portal.wait_idle());
  // False shows that the portal could not deliver the whole answer, because the client stopped
  // reading.
  EXPECT_FALSE(portal.requests().at(0).answered);
}

TEST_F(PortalClientTest, AnswerOfExactlyOneMebibyte_Accepted) {
  // Arrange
  const std::string body = padded_object(1048576, "ok", "yes");
  answer_with(PortalAnswer::json(body));

  // Act
  const boost::json::object answer = client.post(portal.origin(), poll_request(), device_token);

  // Assert
  EXPECT_EQ(answer, json::parse(body).as_object());
}

TEST_F(PortalClientTest, AnswerBeyondOneMebibyte_RefusedWithoutReadingOn) {
  // One byte over the limit is otherwise valid JSON, so size alone can be the reason for the
  // refusal.
  PortalAnswer one_byte_over = PortalAnswer::json(padded_object(1048577, "ok", "yes"));
  // Blanks never form a JSON value, so getting the size error here instead of a parse error shows
  // that the limit is applied first.
  PortalAnswer endless = PortalAnswer::json(std::string(65536, ' '));
  endless.repeat = 1024;  // 64 MiB
  for (const PortalAnswer& answer : {one_byte_over, endless}) {
    // Arrange
    answer_with(answer);

    // Act
    const SigningError error = refusal_of(poll_request());

    // Assert
    EXPECT_EQ(to_string(error.code()), "invalid_job");
    EXPECT_STREQ(error.what(), "Сервер вернул слишком большой ответ");
  }
  ASSERT_TRUE(portal.wait_idle());
  // Index 1 is the 64 MiB answer. The first one is too small for this check, as it may fit into
  // socket buffers and count as delivered.
  EXPECT_FALSE(portal.requests().at(1).answered);
}

TEST_F(PortalClientTest, NonJsonAnswer_ParseFailureNotSigningError) {
  // Covers plain text, an empty body, an object cut short and a string holding the byte 0xFF,
  // which is not valid UTF-8.
  for (const char* body : {"not json", "", "{\"ok\": true", "\"\xFF\""}) {
    answer_with(PortalAnswer::json(body));

    EXPECT_THROW(client.post(portal.origin(), poll_request(), device_token), json::ParseError)
        << body;
  }
}

TEST_F(PortalClientTest, NonObjectAnswer_RefusedAsServerError) {
  // These bodies parse, which separates them from the previous test: the refusal is about the kind
  // of the top-level value, so it is a SigningError.
  for (const char* body : {"[1, 2]", "\"ok\"", "null", "42"}) {
    answer_with(PortalAnswer::json(body));

    const SigningError error = refusal_of(poll_request());

    EXPECT_EQ(to_string(error.code()), "server_error") << body;
    EXPECT_STREQ(error.what(), "Некорректный ответ сервера") << body;
  }
}

TEST_F(PortalClientTest, SlowAnswer_TimesOutAsTransportFailure) {
  // Arrange
  PortalAnswer slow = PortalAnswer::json("{\"ok\": true}");
  // The delay far exceeds the 200 ms limit below. A separate client is needed because the
  // fixture's own allows 10 seconds.
  slow.delay = 30s;
  answer_with(slow);
  PortalClient impatient(portal.origin(), portal.ca_file().string(), 200ms);

  // Act and assert
  EXPECT_THROW(impatient.post(portal.origin(), poll_request(), device_token), PortalTransportError);
}

TEST(PortalClient, Unreachable_RussianTextOfWhatFailedAndWhatToCheck) {
  // Arrange: a name that resolves nowhere, a closed port, a certificate nobody vouches for, and a
  // portal that answers too late.
  TestPortal untrusted(ok_answer);
  PortalAnswer slow_answer = PortalAnswer::json("{\"ok\": true}");
  slow_answer.delay = 30s;
  TestPortal slow([slow_answer](const PortalRequest&) { return slow_answer; });
  // The portal is destroyed when the lambda returns, so the origin keeps a well-formed address
  // with a port nobody listens on any more.
  const std::string closed = [] {
    TestPortal gone(ok_answer);
    return gone.origin();
  }();
  const std::string prefix = "Не удалось связаться с кабинетом: ";
  const struct {
    std::string origin;
    std::string ca_file;
    std::chrono::milliseconds timeout;
    std::string message;
  } cases[] = {
      {"https://no-such-host.invalid", "", 10s,
       prefix + "адрес кабинета не найден. Проверьте подключение к интернету и настройки DNS"},
      {closed, "", 10s,
       prefix + "соединение не установлено. Проверьте подключение к интернету, прокси-сервер и "
                "межсетевой экран"},
      {untrusted.origin(), "", 10s,
       prefix + "защищённое соединение не установлено. Проверьте дату и время на компьютере и "
                "что антивирус или прокси-сервер не подменяет сертификат кабинета"},
      {slow.origin(), slow.ca_file().string(), 300ms,
       prefix + "кабинет не ответил вовремя. Проверьте подключение к интернету и повторите "
                "попытку"},
  };
  for (const auto& c : cases) {
    PortalClient client(c.origin, c.ca_file, c.timeout);

    // Act
    try {
      // Reaching the line after this call means that the post succeeded, which is a failure for
      // every row.
      client.post(c.origin, poll_request(), device_token);
      ADD_FAILURE() << "no failure for " << c.origin;
    } catch (const PortalTransportError& error) {
      // Assert: the person reads Russian; libcurl's own words stay for the log.
      EXPECT_EQ(error.what(), c.message) << c.origin;
      EXPECT_TRUE(test::is_seller_message(error.what())) << c.origin;
      EXPECT_TRUE(error.detail().starts_with("portal request failed: ")) << error.detail();
    }
  }
}

TEST(PortalClient, UntrustedCertificate_RefusedBeforeAnyRequest) {
  // Arrange: one portal whose CA the client trusts, others it must not accept.
  TestPortal trusted(ok_answer);
  TestPortal foreign_ca(ok_answer);
  TestPortal wrong_name(ok_answer, CertificateNames::elsewhere);
  const struct {
    // A reference, so that the request list checked below belongs to the running server.
    const TestPortal& server;
    std::string ca_file;
  } cases[] = {
      {foreign_ca, trusted.ca_file().string()},     // signed by a CA the client does not trust
      {wrong_name, wrong_name.ca_file().string()},  // trusted CA, but not issued for 127.0.0.1
      {trusted, ""},                                // the system's trust store knows no test CA
  };
  for (const auto& c : cases) {
    PortalClient client(c.server.origin(), c.ca_file, 10s);

    // Act and assert
    EXPECT_THROW(client.post(c.server.origin(), poll_request(), device_token), PortalTransportError)
        << c.server.origin();
    // Connections are not counted here, since TLS needs one to present the certificate. What must
    // not happen is an HTTP request, which would carry the token.
    EXPECT_TRUE(c.server.requests().empty()) << c.server.origin();
  }
}

TEST_F(PortalClientTest, ForeignOrNonHttpsOrigin_RefusedBeforeAnyConnection) {
  // Arrange
  const std::string port = std::to_string(portal.port());
  // Building a client for an http origin does not fail; the refusal is expected from post.
  PortalClient plain_client("http://127.0.0.1:" + port, "", 10s);
  // The origin must match the allowed one as text. A trailing slash, a path, another name for the
  // same host, an upper-case scheme or an added "@" part is each enough to refuse it, and an exact
  // match still fails when the scheme is http.
  const struct {
    PortalClient& client;
    std::string origin;
  } cases[] = {
      {client, "http://127.0.0.1:" + port},
      {client, "https://localhost:" + port},
      {client, "https://127.0.0.1:" + port + "/"},
      {client, "https://127.0.0.1:" + port + "/api"},
      {client, "https://127.0.0.1:" + port + "@evil.invalid"},
      {client, "HTTPS://127.0.0.1:" + port},
      {client, ""},
      {plain_client, "http://127.0.0.1:" + port},  // the allowed origin itself is not https
  };
  for (const auto& c : cases) {
    // Act
    const SigningError error =
        signing_error_of([&] { c.client.post(c.origin, poll_request(), device_token); });

    // Assert
    EXPECT_EQ(to_string(error.code()), "untrusted_server") << c.origin;
    EXPECT_STREQ(error.what(), "Этот сервер не разрешён для автоподписи") << c.origin;
  }
  // The rows use the port the portal really listens on, so an attempt to connect to it would be
  // counted here.
  EXPECT_EQ(portal.connections(), 0u);
}

}  // namespace
}  // namespace lumivexora::signing
