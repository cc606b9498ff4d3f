/*
 * Checks the bridge through which a page opened for the portal passes operations to the agent.
 * page() checks the origin and nonce and returns HTML whose script carries a fresh capability;
 * request() takes that capability with an id, an operation and a body, and hands accepted requests
 * to the dispatch callback. Most tests therefore open a window, read the capability out of the
 * HTML and then send requests with it. A manual clock makes expiry exact, and the recorded
 * dispatches show which requests got through. The last test covers the escaping of JSON placed
 * inside a script.
 */
#include "agent/signing/relay/browser_bridge.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "agent/errors.hpp"
#include "agent/signing/relay/relay_page.hpp"
#include "tests/support/fake_print_backend.hpp"

namespace lumivexora {
namespace {

using signing::BrowserBridge;

const std::string kPortal = "https://cabinet.example";
// 24 characters, within the accepted length of 20 to 100.
const std::string kNonce = "portal-window-nonce-0001";
// Comes with PermissionDenied for an unknown, an expired and an evicted capability alike.
const std::string kStale = "Окно связи устарело. Подключитесь к агенту заново";
// Comes with InvalidInput, both for an id the window has already used and for a new id once the
// window has used 512.
const std::string kRepeated = "Повторный запрос связи отклонён";

const signing::RelayEndpoint kEndpoint{"/v1/browser/request", "X-Ostrivel-Bridge"};

// Holds copies of what the callback received, so a test can inspect them after the request has
// returned.
struct Call {
  std::string operation;
  boost::json::object body;
  std::string origin;
};

// A bridge for the portal origin on a hand-moved clock that records every dispatch.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : bridge_(
            {kPortal}, kEndpoint,
            [this](const std::string& operation, const boost::json::object& body,
                   const std::string& origin) {
              std::lock_guard lock(calls_mutex_);
              calls_.push_back({operation, body, origin});
              // Echoes the operation, so a test can tie the reply to the request it sent.
              return boost::json::value{{"ok", true}, {"operation", operation}};
            },
            clock_) {}

  // Opens a page and returns the capability its script carries.
  std::string open_window(const std::string& nonce = kNonce) {
    // The text is copied into the returned string before the temporary session object is
    // destroyed, so no pointer into it survives.
    return session_of(bridge_.page(kPortal, nonce).html).at("capability").as_string().c_str();
  }

  // The session constant inside the page's script.
  static boost::json::object session_of(const std::string& html) {
    std::smatch match;
    // The pattern cannot cross a line break, so the page has to write the session object on a
    // single line that ends with the closing bracket and semicolon.
    const std::regex constant(R"(const session = (\{[^\n]*\});\n)");
    EXPECT_TRUE(std::regex_search(html, match, constant));
    return boost::json::parse(match[1].str()).as_object();
  }

  // Builds a payload with exactly the three members that request() accepts. The defaults suit
  // tests where only the id or the window matters.
  static boost::json::value relay(const std::string& id, const std::string& operation = "health",
                                  boost::json::value body = boost::json::object{}) {
    return boost::json::object{{"id", id}, {"operation", operation}, {"body", std::move(body)}};
  }

  static std::string id(int n) {
    // The prefix has 19 characters, so id(1) has 20 and id(513) has 22.
    std::string text = "request-identifier-" + std::to_string(n);
    return text;
  }

  // Takes the same lock as the recording callback, so the count is sound even if a dispatch runs
  // on another thread. It must not be called while that lock is held, because std::mutex is not
  // recursive.
  size_t calls() {
    std::lock_guard lock(calls_mutex_);
    return calls_.size();
  }

  // Turns the outcome of an action into text to compare: the message of the expected Error, the
  // message of another standard exception behind a prefix, or "no error". The right message on the
  // wrong exception type therefore still fails the comparison.
  template <typename Error, typename Action>
  static std::string refusal(Action action) {
    try {
      action();
    } catch (const Error& error) {
      return error.what();
    } catch (const std::exception& error) {
      return std::string("other error: ") + error.what();
    }
    return "no error";
  }

  // bridge_ must stay declared last. The clock, the mutex and the vector then exist before the
  // bridge receives them or a callback that uses them, and they are destroyed after it.
  test::ManualClock clock_;
  std::mutex calls_mutex_;
  std::vector<Call> calls_;
  BrowserBridge bridge_;
};

TEST_F(BridgeTest, Page_PermittedOrigin_CarriesSessionNonceAndPolicy) {
  const auto page = bridge_.page(kPortal, kNonce);

  const auto session = session_of(page.html);
  // Collects the names in order, so an added session member fails the test as well as a missing
  // one.
  std::vector<std::string> names;
  for (const auto& member : session) names.emplace_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{"origin", "nonce", "capability"}));
  EXPECT_EQ(session.at("origin").as_string(), kPortal);
  EXPECT_EQ(session.at("nonce").as_string(), kNonce);
  // 43 base64url characters carry 258 bits, the length of 32 bytes written without padding.
  EXPECT_TRUE(std::regex_match(std::string(session.at("capability").as_string()),
                               std::regex("[A-Za-z0-9_-]{43}")));

  std::smatch match;
  ASSERT_TRUE(std::regex_search(page.content_security_policy, match,
                                std::regex("script-src 'nonce-([A-Za-z0-9_-]{32})'")));
  // This is the policy's own 32-character nonce, not the window nonce in kNonce. A browser applies
  // the inline style and runs the inline script only if their nonce attributes match the policy.
  const std::string nonce = match[1];
  // default-src 'none' blocks the kinds of loading not listed, and connect-src 'self' still lets
  // the script post to the address that served the page. base-uri, frame-ancestors and form-action
  // do not fall back to default-src, so each is denied by name.
  EXPECT_EQ(page.content_security_policy,
            "default-src 'none'; base-uri 'none'; script-src 'nonce-" + nonce +
                "'; style-src 'nonce-" + nonce +
                "'; connect-src 'self'; frame-ancestors 'none'; form-action 'none'");
  // One style block and one script, both with the nonce; nothing else runs or styles.
  const std::regex element("<(style|script)");
  // Closing tags begin with a slash after the bracket and do not match, so one style block and one
  // script give 2.
  EXPECT_EQ(std::distance(std::sregex_iterator(page.html.begin(), page.html.end(), element),
                          std::sregex_iterator()),
            2);
  EXPECT_NE(page.html.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
  EXPECT_NE(page.html.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
  EXPECT_NE(page.html.find("<title>Агент OSTRIVEL</title>"), std::string::npos);
  EXPECT_NE(page.html.find("<p id=\"state\">Подключаем кабинет…</p>"), std::string::npos);
}

TEST(BrowserBridge, Page_ScriptPostsToTheEndpointItWasGiven) {
  // Spells out the start of the fetch call with its line breaks and indentation, so reformatting
  // the page's script also means changing this text.
  const auto script_call = [](const std::string& path, const std::string& header) {
    return "request = fetch(\"" + path +
           "\", {\n        method: \"POST\",\n        headers: { \"Content-Type\": "
           "\"application/json\", \"" +
           header + "\": session.capability },";
  };
  test::ManualClock clock;
  const auto dispatch = [](const std::string&, const boost::json::object&, const std::string&) {
    return boost::json::value();
  };
  BrowserBridge agent_routes({kPortal}, kEndpoint, dispatch, clock);
  BrowserBridge elsewhere({kPortal}, {"/relay/other", "X-Other-Capability"}, dispatch, clock);

  const std::string page = agent_routes.page(kPortal, kNonce).html;
  const std::string other = elsewhere.page(kPortal, kNonce).html;

  EXPECT_NE(page.find(script_call("/v1/browser/request", "X-Ostrivel-Bridge")), std::string::npos);
  EXPECT_NE(other.find(script_call("/relay/other", "X-Other-Capability")), std::string::npos);
  // Catches a path or header name fixed in the page text instead of taken from the endpoint.
  EXPECT_EQ(other.find("/v1/browser/request"), std::string::npos);
  EXPECT_EQ(other.find("X-Ostrivel-Bridge"), std::string::npos);
}

TEST_F(BridgeTest, Page_TwoWindows_FreshCapabilityAndNonceEach) {
  // Both calls pass the same origin and nonce, so a difference between the pages has to come from
  // values made anew for each one.
  const auto first = bridge_.page(kPortal, kNonce);
  const auto second = bridge_.page(kPortal, kNonce);

  EXPECT_NE(session_of(first.html).at("capability"), session_of(second.html).at("capability"));
  EXPECT_NE(first.content_security_policy, second.content_security_policy);
}

TEST_F(BridgeTest, Page_OriginOrNonceOutsideRules_Refused) {
  const std::string refused = "Недоверенный кабинет для связи с агентом";
  struct Case {
    std::string origin;
    std::string nonce;
    std::string expected;
  };
  // The length limits are inclusive: 20 and 100 characters pass, 19 and 101 do not. The nonces
  // ending in a dot or a line break have 25 characters, so the character itself is what gets
  // refused. An origin has to match exactly; a trailing slash or the http scheme is enough for a
  // refusal.
  const std::vector<Case> cases = {
      {kPortal, std::string(20, 'a'), "accepted"},
      {kPortal, std::string(100, 'Z'), "accepted"},
      {kPortal, "Az09_-Az09_-Az09_-Az", "accepted"},
      {kPortal, std::string(19, 'a'), refused},
      {kPortal, std::string(101, 'a'), refused},
      {kPortal, std::string(24, 'a') + ".", refused},
      {kPortal, std::string(24, 'a') + "\n", refused},
      {kPortal, "", refused},
      {"https://lumivexora.ru", kNonce, refused},
      {kPortal + "/", kNonce, refused},
      {"http://cabinet.example", kNonce, refused},
      {"", kNonce, refused},
  };

  for (const auto& c : cases) {
    const std::string outcome =
        refusal<agent::InvalidInput>([&] { bridge_.page(c.origin, c.nonce); });
    EXPECT_EQ(outcome == "no error" ? "accepted" : outcome, c.expected)
        << c.origin << " " << c.nonce;
  }
}

TEST_F(BridgeTest, Request_OpenWindow_DispatchesForItsOrigin) {
  const std::string capability = open_window();

  const auto result =
      bridge_.request(capability, relay(id(1), "pause", boost::json::object{{"enabled", false}}));

  EXPECT_EQ(result, (boost::json::value{{"ok", true}, {"operation", "pause"}}));
  ASSERT_EQ(calls(), 1u);
  EXPECT_EQ(calls_[0].operation, "pause");
  EXPECT_EQ(calls_[0].body, (boost::json::object{{"enabled", false}}));
  // The payload names no origin. It comes from the window that the capability belongs to.
  EXPECT_EQ(calls_[0].origin, kPortal);
}

TEST_F(BridgeTest, Request_MalformedPayload_RefusedWithoutUsingTheIdentifier) {
  const std::string capability = open_window();
  const std::string bad_request = "Некорректный запрос связи";
  const std::string bad_operation = "Некорректная операция связи";
  const std::string good = id(1);
  struct Case {
    std::string json;
    std::string expected;
  };
  // A value that is not an object, or an object with two or four members, is a bad request. With
  // the three expected members present, a wrong type or value is a bad operation. Names are
  // case-sensitive, so "Health" fails. The id ending in an exclamation mark has 21 characters, as
  // id(10) does, so its length is not at fault.
  const std::vector<Case> cases = {
      {R"([])", bad_request},
      {R"("text")", bad_request},
      {R"({"id":")" + good + R"(","operation":"health"})", bad_request},
      {R"({"id":")" + good + R"(","operation":"health","body":{},"extra":1})", bad_request},
      {R"({"id":")" + good + R"(","operation":"health","body":[]})", bad_operation},
      {R"({"id":")" + good + R"(","operation":"health","body":null})", bad_operation},
      {R"({"id":")" + good + R"(","operation":"sign","body":{}})", bad_operation},
      {R"({"id":")" + good + R"(","operation":"Health","body":{}})", bad_operation},
      {R"({"id":")" + good + R"(","operation":1,"body":{}})", bad_operation},
      {R"({"id":"short","operation":"health","body":{}})", bad_operation},
      {R"({"id":12345678901234567890123,"operation":"health","body":{}})", bad_operation},
      {R"({"id":")" + good + R"(!","operation":"health","body":{}})", bad_operation},
  };

  for (const auto& c : cases) {
    const auto payload = boost::json::parse(c.json);
    EXPECT_EQ(refusal<agent::InvalidInput>([&] { bridge_.request(capability, payload); }),
              c.expected)
        << c.json;
  }
  // The capability keeps its length and has only its last character replaced. This attempt carries
  // the same id, so it must not use the id up either.
  const std::string wrong_window = refusal<agent::PermissionDenied>(
      [&] { bridge_.request(capability.substr(0, 42) + "x", relay(good)); });
  // Succeeds with the id that the refusals above carried, which shows that a refused request does
  // not mark its id as used.
  const auto accepted = bridge_.request(capability, relay(good));

  EXPECT_EQ(wrong_window, kStale);
  EXPECT_EQ(accepted.at("ok"), true);
  EXPECT_EQ(calls(), 1u);
}

TEST_F(BridgeTest, Request_SameIdentifierTwice_SecondRefused) {
  const std::string capability = open_window();
  bridge_.request(capability, relay(id(1)));

  // The operation differs from the first request, so the id alone decides the refusal.
  const std::string second =
      refusal<agent::InvalidInput>([&] { bridge_.request(capability, relay(id(1), "pause")); });

  EXPECT_EQ(second, kRepeated);
  EXPECT_EQ(calls(), 1u);
}

TEST_F(BridgeTest, Request_513thIdentifier_Refused) {
  const std::string capability = open_window();
  // Uses up the window's allowance. The id 513 sent afterwards is new, yet it gets the same
  // message as a repeated one.
  for (int n = 1; n <= 512; ++n) bridge_.request(capability, relay(id(n)));

  const std::string last =
      refusal<agent::InvalidInput>([&] { bridge_.request(capability, relay(id(513))); });

  EXPECT_EQ(last, kRepeated);
  EXPECT_EQ(calls(), 512u);
}

TEST_F(BridgeTest, Request_AfterAnHour_WindowStale) {
  const std::string capability = open_window();
  clock_.advance(3599.5);
  bridge_.request(capability, relay(id(1)));

  // Brings the window's age to exactly 3600 seconds, which is already too old, while 3599.5 was
  // still accepted. The request made in between does not extend the window's life.
  clock_.advance(0.5);
  const std::string at_expiry =
      refusal<agent::PermissionDenied>([&] { bridge_.request(capability, relay(id(2))); });

  EXPECT_EQ(at_expiry, kStale);
  EXPECT_EQ(calls(), 1u);
}

TEST_F(BridgeTest, Page_33rdWindow_EvictsTheOldest) {
  std::vector<std::string> windows;
  // The clock stands still, so no window expires here. The first one is lost because there is room
  // for 32, and windows[1] still working shows that the 33rd pushed out no more than that one.
  for (int n = 0; n < 33; ++n) windows.push_back(open_window());

  const std::string oldest =
      refusal<agent::PermissionDenied>([&] { bridge_.request(windows[0], relay(id(1))); });
  const auto second = bridge_.request(windows[1], relay(id(1)));
  const auto newest = bridge_.request(windows[32], relay(id(1)));

  EXPECT_EQ(oldest, kStale);
  EXPECT_EQ(second.at("ok"), true);
  EXPECT_EQ(newest.at("ok"), true);
}

TEST_F(BridgeTest, Request_TwoWindows_IdentifiersIndependent) {
  const std::string first = open_window();
  const std::string second = open_window();

  // The same id is accepted once in each window, so used ids have to be remembered per window and
  // not for the whole bridge.
  bridge_.request(first, relay(id(1)));
  const auto reply = bridge_.request(second, relay(id(1)));

  EXPECT_EQ(reply.at("ok"), true);
  EXPECT_EQ(calls(), 2u);
}

// The pair dispatch signals that it has started, then blocks until the health request in another
// window has been served. If the bridge held a lock during dispatch, health would wait behind
// pair, the wait would run out and waited_out would become true.
TEST(BrowserBridge, Request_SlowDispatch_OtherWindowsStillServed) {
  std::promise<void> entered;
  std::promise<void> other_served;
  auto served = other_served.get_future();
  // Written on the pairing thread and read only after join(), which orders the two accesses, so it
  // needs no lock.
  bool waited_out = false;
  BrowserBridge bridge({kPortal}, kEndpoint,
                       [&](const std::string& operation, const boost::json::object&,
                           const std::string&) -> boost::json::value {
                         if (operation == "pair") {
                           // A promise can be set only once, so the test may send just one pair
                           // request.
                           entered.set_value();
                           // The time limit lets a bridge that blocks fail the test instead of
                           // hanging it.
                           waited_out = served.wait_for(std::chrono::seconds(10)) ==
                                        std::future_status::timeout;
                         }
                         return boost::json::object{{"ok", true}};
                       });
  auto capability = [&] {
    const auto html = bridge.page(kPortal, kNonce).html;
    // 14 is the length of the searched text, from the quote before the name to the quote that
    // opens the value. The 43 characters after it are the capability.
    const auto at = html.find("\"capability\":\"") + 14;
    return html.substr(at, 43);
  };
  const std::string slow = capability();
  const std::string other = capability();
  const auto relay = [](const std::string& operation) {
    return boost::json::value{
        {"id", "request-identifier-01"}, {"operation", operation}, {"body", boost::json::object{}}};
  };
  std::thread pairing([&] { bridge.request(slow, relay("pair")); });
  // Without this wait, health could finish before pair was even dispatched, and the test would
  // prove nothing.
  entered.get_future().wait();

  bridge.request(other, relay("health"));
  other_served.set_value();
  pairing.join();

  EXPECT_FALSE(waited_out);
}

TEST(RelayPage, ScriptSafeJson_NothingCanCloseTheScript) {
  // A closing tag or a comment opener can change where an HTML parser ends the script, even inside
  // a JavaScript string. U+2028 and U+2029 counted as line ends in JavaScript string literals
  // before ES2019.
  const std::vector<std::string> values = {"</script><script>alert(1)</script>", "<!-- x -->",
                                           "a & b > c", "line\u2028break\u2029", "plain кириллица"};

  for (const auto& value : values) {
    const boost::json::value original{{"origin", value}};

    const std::string safe = signing::script_safe_json(original);

    EXPECT_EQ(safe.find_first_of("<>&"), std::string::npos) << safe;
    EXPECT_EQ(safe.find("\u2028"), std::string::npos) << safe;
    EXPECT_EQ(safe.find("\u2029"), std::string::npos) << safe;
    // The escapes change only the spelling: parsing the text has to give back the original value.
    EXPECT_EQ(boost::json::parse(safe), original) << safe;
  }
  // Only the bracket is escaped and the slash stays, which is enough to break up the start of a
  // closing tag.
  EXPECT_EQ(signing::script_safe_json(boost::json::value{{"a", "</"}}), R"({"a":"\u003c/"})");
}

}  // namespace
}  // namespace lumivexora
