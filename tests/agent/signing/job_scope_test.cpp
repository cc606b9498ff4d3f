/*
 * Exercises validate_job, which decides whether a job from the server may be signed and, if so,
 * returns the bytes to sign and whether the signature is detached. The helpers build a valid
 * configuration, document and job; a test then breaks one of them and refusal() turns the thrown
 * SigningError into a value to inspect. Job tables edit the finished job, while document tables
 * edit the document before it becomes text, so its hash still fits. The checks depend on a fixed
 * clock, kNow, and on the base values agreeing with each other.
 */
#include "agent/signing/job_scope.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "agent/signing/signing_error.hpp"
#include "common/crypto.hpp"
#include "common/iso8601.hpp"
#include "common/json.hpp"

namespace lumivexora::signing {
namespace {

// The same thumbprint and the value of kFias are spelled out again inside the JSON of base_config,
// so a change here has to be made there too or the valid cases stop matching.
constexpr char kThumbprint[] = "4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718";
constexpr char kFias[] = "0c5b2444-70a0-4932-980c-b4dc0d3f02b5";
constexpr char kOutside[] = "Документ выходит за разрешённый сценарий вывода FBS";
constexpr char kAuthRefused[] = "Этот вид авторизации не разрешён";
constexpr char kKindRefused[] = "Этот вид документа не разрешён";

// 2026-03-10T12:00:00Z; the date at UTC+3 is 2026-03-10.
const double kNow = *iso8601::parse("2026-03-10T12:00:00Z", iso8601::MissingZone::reject);
constexpr char kToday[] = "2026-03-10";

// Automatic preparation is off here, so tests that need the stricter place and kpp rules switch it
// on themselves. The object is returned by value and each case may edit its copy.
boost::json::object base_config() {
  return json::parse(R"({"organizationId":42,"organizationName":"ООО \"Ромашка\"",
      "inn":"7701234567","environment":"sandbox",
      "certificateThumbprint":"4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718",
      "autoSign":true,"renewTrueApi":true,"renewSuz":true,"autoPrepareFbs":false,
      "fiasId":"0c5b2444-70a0-4932-980c-b4dc0d3f02b5","kpp":null,"controlRevision":3})")
      .as_object();
}

// The fixed prefix has 19 characters, then come the digits of n and padding with X up to length.
// With length 19 the resize cuts n off, so cis(1, 19) is the bare prefix; from 20 on, one digit
// survives. At the default length different n give different codes, because the padding is never a
// digit.
std::string cis(int n, size_t length = 31) {
  std::string s = "0104600000000000215" + std::to_string(n);
  s.resize(length, 'X');
  return s;
}

// Satisfies the document rules at kNow under base_config, including those added by automatic
// preparation: the place equals the configured fiasId and kpp is absent while the configured one
// is null.
boost::json::object base_document() {
  boost::json::object d;
  d["inn"] = "7701234567";
  d["action"] = "DISTANCE";
  d["fias_id"] = kFias;
  d["action_date"] = kToday;
  d["document_type"] = "OTHER";
  d["document_number"] = "FBS-1";
  d["document_date"] = kToday;
  d["primary_document_custom_name"] = "Отправление FBS";
  d["products"] = boost::json::array{boost::json::object{{"cis", cis(1)}, {"product_cost", 15000}},
                                     boost::json::object{{"cis", cis(2)}, {"product_cost", 990}}};
  return d;
}

// The hash is taken from the content passed in, so a test that replaces the content afterwards
// must hash it again unless a stale hash is harmless to the case. The expiry lies five minutes
// after kNow; tests using a later clock have to move it.
boost::json::object job_for(std::string_view kind, std::string_view content,
                            std::string_view encoding) {
  boost::json::object job;
  job["id"] = "6f1c1c3e-6f4a-4c7e-9d1e-2b7f0e6c9a10";
  job["kind"] = kind;
  job["encoding"] = encoding;
  job["content"] = content;
  job["sha256"] = crypto::sha256_hex(content);
  job["expiresAt"] = "2026-03-10T12:05:00Z";
  job["organizationId"] = 42;
  job["environment"] = "sandbox";
  job["certificateThumbprint"] = kThumbprint;
  job["controlRevision"] = 3;
  return job;
}

// The document is frozen as text here, so changes to it must come before this call.
boost::json::object fbs_job(const boost::json::object& document) {
  return job_for("fbs_withdrawal", json::to_text(document), "utf8");
}

// Gives the error that validate_job threw, or nullopt when the job was accepted. Reading the
// configuration is inside the try as well, so a SigningError from there would also be reported as
// a refusal. Other exception types pass through and fail the test.
std::optional<SigningError> refusal(const boost::json::value& job,
                                    const boost::json::object& config, double now = kNow) {
  try {
    validate_job(job, SigningConfig::from_json(config), now);
  } catch (const SigningError& e) {
    return e;
  }
  return std::nullopt;
}

// The change runs on the finished job, so an edit to content leaves the old sha256 in place unless
// the case replaces it too.
struct JobCase {
  const char* name;
  std::function<void(boost::json::object& job, boost::json::object& config)> change;
  const char* message;
  const char* code;
};

// Where a case breaks two rules, the expected message shows which one is examined first. The
// expiry must lie strictly after the clock: 15:00 at +03:00 is 12:00 UTC, exactly kNow, and is
// refused. A missing or unreadable expiry, or one without a zone, is treated as expired.
TEST(ValidateJob, JobLevelRules_RefusedInOrderWithTheirMessages) {
  const JobCase cases[] = {
      {"content not text", [](auto& j, auto&) { j["content"] = 5; },
       "Сервер вернул некорректное задание", "invalid_job"},
      {"content missing", [](auto& j, auto&) { j.erase("content"); },
       "Сервер вернул некорректное задание", "invalid_job"},
      {"other organisation before content",
       [](auto& j, auto&) {
         // Organisation and content are both wrong; getting the organisation message proves that
         // the binding is compared before the size of the content.
         j["organizationId"] = 43;
         j["content"] = "";
       },
       "Задание относится к другой организации или контуру", "invalid_job"},
      {"organisation as text", [](auto& j, auto&) { j["organizationId"] = "42"; },
       "Задание относится к другой организации или контуру", "invalid_job"},
      {"other environment", [](auto& j, auto&) { j["environment"] = "production"; },
       "Задание относится к другой организации или контуру", "invalid_job"},
      {"other certificate before content",
       [](auto& j, auto&) {
         // The certificate and the hash are both wrong, and the certificate message has to win.
         j["certificateThumbprint"] = "9F8E7D6C5B4A39281706F5E4D3C2B1A098765432";
         j["sha256"] = "0";
       },
       "Сертификат задания не совпадает с выбранным", "invalid_job"},
      {"empty content",
       [](auto& j, auto&) {
         j["content"] = "";
         // Hashing the empty text keeps the hash correct, so the size is the one rule broken.
         j["sha256"] = crypto::sha256_hex("");
       },
       "Недопустимый размер задания", "invalid_job"},
      {"hash in upper case",
       [](auto& j, auto&) {
         // Upper-case hex denotes the same digest, yet it is refused: the comparison is on the
         // exact text. The cast to unsigned char is needed because std::toupper is undefined for
         // negative values.
         std::string h(j["sha256"].as_string());
         for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         j["sha256"] = h;
       },
       "Содержимое задания изменилось", "invalid_job"},
      {"hash missing", [](auto& j, auto&) { j.erase("sha256"); }, "Содержимое задания изменилось",
       "invalid_job"},
      {"expiry without zone", [](auto& j, auto&) { j["expiresAt"] = "2026-03-10T23:00:00"; },
       "Срок задания истёк", "job_expired"},
      {"expiry a second ago", [](auto& j, auto&) { j["expiresAt"] = "2026-03-10T11:59:59Z"; },
       "Срок задания истёк", "job_expired"},
      {"expiry now", [](auto& j, auto&) { j["expiresAt"] = "2026-03-10T15:00:00+03:00"; },
       "Срок задания истёк", "job_expired"},
      {"expiry unreadable", [](auto& j, auto&) { j["expiresAt"] = "tomorrow"; },
       "Срок задания истёк", "job_expired"},
      {"expiry missing", [](auto& j, auto&) { j.erase("expiresAt"); }, "Срок задания истёк",
       "job_expired"},
      {"other kind", [](auto& j, auto&) { j["kind"] = "gtin_withdrawal"; }, kKindRefused,
       "invalid_job"},
      {"documents switched off", [](auto&, auto& c) { c["autoSign"] = false; }, kKindRefused,
       "invalid_job"},
      {"document as UTF-16", [](auto& j, auto&) { j["encoding"] = "utf16le"; }, kKindRefused,
       "invalid_job"},
  };
  for (const auto& c : cases) {
    auto job = fbs_job(base_document());
    auto config = base_config();
    c.change(job, config);

    const auto error = refusal(job, config);

    // A fatal assertion, because the lines below dereference the optional. It also ends the test,
    // so later rows do not run after a row that was wrongly accepted.
    ASSERT_TRUE(error) << c.name;
    EXPECT_STREQ(error->what(), c.message) << c.name;
    EXPECT_EQ(to_string(error->code()), c.code) << c.name;
  }
  // A job that is not an object cannot go through the table, whose changes take an object.
  // Comparing with a std::string compares the characters, not two pointers.
  EXPECT_EQ(refusal(boost::json::array{}, base_config())->what(),
            std::string("Сервер вернул некорректное задание"));
}

// These kinds need their own switch set to a real boolean true, the utf16le encoding and at most
// 16384 characters. A switch given as the text "true" counts as off.
TEST(ValidateJob, AuthorisationRules_FunctionLengthAndEncoding) {
  const std::string at_limit(16384, 'a');
  const JobCase cases[] = {
      {"True API switched off", [](auto&, auto& c) { c["renewTrueApi"] = false; }, kAuthRefused,
       "invalid_job"},
      {"flag as text", [](auto&, auto& c) { c["renewTrueApi"] = "true"; }, kAuthRefused,
       "invalid_job"},
      {"encoding utf8", [](auto& j, auto&) { j["encoding"] = "utf8"; }, kAuthRefused,
       "invalid_job"},
      {"СУЗ switched off",
       [](auto& j, auto& c) {
         j["kind"] = "suz_auth";
         c["renewSuz"] = false;
       },
       kAuthRefused, "invalid_job"},
      {"one character over",
       [&](auto& j, auto&) {
         j["kind"] = "suz_auth";
         // 16384 + 1 = 16385 characters. The hash is renewed with the content so that the length
         // is the only thing wrong.
         j["content"] = at_limit + "b";
         j["sha256"] = crypto::sha256_hex(at_limit + "b");
       },
       kAuthRefused, "invalid_job"},
  };
  for (const auto& c : cases) {
    auto job = job_for("true_api_auth", "challenge-1", "utf16le");
    auto config = base_config();
    c.change(job, config);

    const auto error = refusal(job, config);

    ASSERT_TRUE(error) << c.name;
    EXPECT_STREQ(error->what(), c.message) << c.name;
  }
}

TEST(ValidateJob, ContentSize_CountedInUtf8BytesAtTheLimit) {
  // 524288 two-byte letters are exactly 1048576 bytes; the size rule passes and the
  // authorisation length rule refuses next.
  std::string limit;
  for (int i = 0; i < 524288; ++i) limit += "я";
  // One byte more makes 1048577. This text breaks the authorisation length rule as well, so the
  // size message shows that the size is checked earlier.
  const std::string over = limit + "a";

  const auto at_limit = refusal(job_for("suz_auth", limit, "utf16le"), base_config());
  const auto one_over = refusal(job_for("suz_auth", over, "utf16le"), base_config());

  ASSERT_TRUE(at_limit && one_over);
  EXPECT_STREQ(at_limit->what(), kAuthRefused);
  EXPECT_STREQ(one_over->what(), "Недопустимый размер задания");
  EXPECT_EQ(to_string(one_over->code()), "invalid_job");
}

// Authorisation content is converted to UTF-16 little endian and signed attached, unlike
// withdrawal documents. The long text is 32768 bytes in UTF-8 but is accepted, which shows that
// the 16384 limit does not count bytes.
TEST(ValidateJob, Challenge_Utf16LittleEndianAttachedLengthInCodePoints) {
  std::string long_challenge;
  for (int i = 0; i < 16384; ++i) long_challenge += "я";  // 32768 bytes, 16384 characters

  const auto config = SigningConfig::from_json(base_config());
  const auto result = validate_job(job_for("suz_auth", "Ab я😀", "utf16le"), config, kNow);
  const auto long_result =
      validate_job(job_for("true_api_auth", long_challenge, "utf16le"), config, kNow);

  // The length 12 is given because the literal holds zero bytes and would otherwise end after the
  // A. Four letters take two bytes each, and the emoji U+1F600 becomes the surrogate pair D83D
  // DE00, written 3D D8 00 DE: 4 * 2 + 4 = 12.
  EXPECT_EQ(result.bytes, std::string("A\0b\0 \0\x4F\x04\x3D\xD8\x00\xDE", 12));
  EXPECT_EQ(result.detached, Detached::no);
  EXPECT_EQ(long_result.bytes.size(), 32768u);
  // The size alone proves nothing here, since this letter takes two bytes in UTF-8 as well. The
  // first pair tells them apart: U+044F is 4F 04 in UTF-16 little endian but D1 8F in UTF-8.
  EXPECT_EQ(long_result.bytes.substr(0, 2), "\x4F\x04");
}

// The bytes to sign must be the job's content unchanged, with no conversion and no byte order
// mark, because the comparison is byte for byte.
TEST(ValidateJob, FbsDocument_Utf8BytesDetached) {
  const auto document = base_document();
  const std::string content = json::to_text(document);

  const auto result =
      validate_job(fbs_job(document), SigningConfig::from_json(base_config()), kNow);

  EXPECT_EQ(result.bytes, content);
  EXPECT_EQ(result.detached, Detached::yes);
}

// Unlike JobCase, the change is applied before the document is turned into text and hashed, so a
// refusal comes from the document rules and not from the hash.
struct DocumentCase {
  const char* name;
  std::function<void(boost::json::object& document, boost::json::object& config)> change;
  bool accepted;
};

// Codes are distinct and costs are valid, so the 101-product case breaks nothing but the count.
boost::json::array products(size_t count) {
  boost::json::array out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(boost::json::object{{"cis", cis(static_cast<int>(i))}, {"product_cost", 1}});
  }
  return out;
}

// Refusals share one message, so a row proves its rule only by differing from the accepted base in
// that one point. Accepted rows mark the limits: 1 to 100 products, codes of 20 to 256 characters,
// and integer costs above zero. A cost of 1.0 is refused as a non-integer, while
// 18000000000000000000 passes although it exceeds the signed 64-bit range.
TEST(ValidateJob, FbsDocumentRules_EachBrokenRuleRefused) {
  using D = boost::json::object;
  using C = boost::json::object;
  const auto cost = [](const boost::json::value& v) {
    // The value is captured by copy because the returned function runs long after the parameter is
    // gone.
    return [v](D& d, C&) { d["products"].as_array()[0].as_object()["product_cost"] = v; };
  };
  const auto first_cis = [](std::string value) {
    return [value](D& d, C&) { d["products"].as_array()[0].as_object()["cis"] = value; };
  };
  const DocumentCase cases[] = {
      {"base document", [](D&, C&) {}, true},
      {"only the examined members",
       [](D& d, C&) {
         // These four may be absent; the members left over are the ones whose values are examined.
         for (const char* m :
              {"document_type", "document_number", "document_date", "primary_document_custom_name"})
           d.erase(m);
       },
       true},
      {"unexamined members of any kind", [](D& d, C&) { d["document_type"] = 5; }, true},
      {"member outside the list", [](D& d, C&) { d["comment"] = "x"; }, false},
      {"other inn", [](D& d, C&) { d["inn"] = "7701234568"; }, false},
      {"inn as number", [](D& d, C&) { d["inn"] = 7701234567; }, false},
      {"inn missing", [](D& d, C&) { d.erase("inn"); }, false},
      {"inn missing on both sides",
       [](D& d, C& c) {
         // Absent in the document and absent in the configuration count as equal, whereas a member
         // missing on one side is refused.
         d.erase("inn");
         c.erase("inn");
       },
       true},
      {"other action", [](D& d, C&) { d["action"] = "DAMAGE"; }, false},
      {"yesterday at UTC+3", [](D& d, C&) { d["action_date"] = "2026-03-09"; }, false},
      {"date with time", [](D& d, C&) { d["action_date"] = "2026-03-10T00:00:00"; }, false},
      {"fias_id missing", [](D& d, C&) { d.erase("fias_id"); }, false},
      {"fias_id null", [](D& d, C&) { d["fias_id"] = nullptr; }, false},
      {"fias_id empty", [](D& d, C&) { d["fias_id"] = ""; }, false},
      {"fias_id zero", [](D& d, C&) { d["fias_id"] = 0; }, false},
      {"fias_id false", [](D& d, C&) { d["fias_id"] = false; }, false},
      {"fias_id of another place without preparation",
       [](D& d, C&) { d["fias_id"] = "another-place"; }, true},
      {"cost 1.5", cost(1.5), false},
      {"cost 1.0", cost(1.0), false},
      {"cost 0", cost(0), false},
      {"cost negative", cost(-5), false},
      {"cost true", cost(true), false},
      {"cost as text", cost("5"), false},
      {"cost large integer", cost(std::uint64_t{18000000000000000000u}), true},
      {"no products", [](D& d, C&) { d["products"] = boost::json::array{}; }, false},
      {"products missing", [](D& d, C&) { d.erase("products"); }, false},
      {"products not an array", [](D& d, C&) { d["products"] = boost::json::object{}; }, false},
      {"100 products", [&](D& d, C&) { d["products"] = products(100); }, true},
      {"101 products", [&](D& d, C&) { d["products"] = products(101); }, false},
      {"same cis twice",
       [](D& d, C&) {
         // The new array is built from copies of the first product before the assignment replaces
         // the old one.
         d["products"] =
             boost::json::array{d["products"].as_array()[0], d["products"].as_array()[0]};
       },
       false},
      {"cis of 19 characters", first_cis(cis(1, 19)), false},
      {"cis of 20 characters", first_cis(cis(1, 20)), true},
      {"cis of 256 characters", first_cis(cis(1, 256)), true},
      {"cis of 257 characters", first_cis(cis(1, 257)), false},
      {"cis of 20 two-byte characters", first_cis("ЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯ"), true},
      {"cis as number", [](D& d, C&) { d["products"].as_array()[0].as_object()["cis"] = 5; },
       false},
      {"product with a third member",
       [](D& d, C&) { d["products"].as_array()[0].as_object()["gtin"] = "04600000000000"; }, false},
      {"product without cost",
       [](D& d, C&) { d["products"].as_array()[0].as_object().erase("product_cost"); }, false},
      {"product not an object", [](D& d, C&) { d["products"].as_array()[0] = "cis"; }, false},
  };
  for (const auto& c : cases) {
    auto document = base_document();
    auto config = base_config();
    c.change(document, config);

    const auto error = refusal(fbs_job(document), config);

    if (c.accepted) {
      // The streamed text is evaluated only when the expectation fails, and then the optional
      // holds an error, so the dereference is valid.
      EXPECT_FALSE(error) << c.name << ": " << error->what();
    } else {
      ASSERT_TRUE(error) << c.name;
      EXPECT_STREQ(error->what(), kOutside) << c.name;
      EXPECT_EQ(to_string(error->code()), "invalid_job") << c.name;
    }
  }
}

// The hash matches the broken text, so these jobs get as far as parsing. Malformed JSON and
// well-formed JSON of another type, such as null, give the same refusal.
TEST(ValidateJob, FbsContentNotAnObject_Refused) {
  for (const char* content : {"not json", "[1,2]", "{\"inn\":", "null"}) {
    EXPECT_STREQ(refusal(job_for("fbs_withdrawal", content, "utf8"), base_config())->what(),
                 kOutside)
        << content;
  }
}

// With automatic preparation on, the place must equal the configured one letter for letter. A null
// configured kpp is matched by an absent member or an empty text, but not by a null in the
// document; a configured kpp has to be present and equal.
TEST(ValidateJob, PreparedDocuments_PinnedToPlaceAndKpp) {
  using D = boost::json::object;
  using C = boost::json::object;
  const DocumentCase cases[] = {
      {"same place, no kpp on either side", [](D&, C&) {}, true},
      {"kpp empty text equals null kpp", [](D& d, C&) { d["kpp"] = ""; }, true},
      {"kpp null is not empty text", [](D& d, C&) { d["kpp"] = nullptr; }, false},
      {"another place", [](D& d, C&) { d["fias_id"] = "1c5b2444-70a0-4932-980c-b4dc0d3f02b5"; },
       false},
      {"place in other letter case",
       [](D& d, C&) { d["fias_id"] = "0C5B2444-70A0-4932-980C-B4DC0D3F02B5"; }, false},
      {"configured kpp matched",
       [](D& d, C& c) {
         c["kpp"] = "770101001";
         d["kpp"] = "770101001";
       },
       true},
      {"configured kpp missing from document", [](D&, C& c) { c["kpp"] = "770101001"; }, false},
      {"kpp in a document without preparation",
       [](D& d, C& c) {
         // The change runs after the loop has switched preparation on, so this setting is the one
         // in force. The null kpp refused above is then accepted.
         c["autoPrepareFbs"] = false;
         d["kpp"] = nullptr;
       },
       true},
  };
  for (const auto& c : cases) {
    auto document = base_document();
    auto config = base_config();
    config["autoPrepareFbs"] = true;
    c.change(document, config);

    const auto error = refusal(fbs_job(document), config);

    EXPECT_EQ(!error, c.accepted) << c.name << (error ? std::string(": ") + error->what() : "");
  }
}

// 20:59:59 UTC is 23:59:59 at UTC+3, and one second later the date there is 2026-03-11 although it
// is still the 10th in UTC. The two documents must swap between accepted and refused at that
// second.
TEST(ValidateJob, ActionDate_TakenAtUtcPlusThreeAcrossMidnight) {
  const double before = *iso8601::parse("2026-03-10T20:59:59Z", iso8601::MissingZone::reject);
  const double after = before + 1;
  auto today = base_document();
  auto tomorrow = base_document();
  tomorrow["action_date"] = "2026-03-11";
  auto job_today = fbs_job(today);
  auto job_tomorrow = fbs_job(tomorrow);
  // The default expiry of 12:05 is already past at both clocks and would cause every refusal and
  // spoil the accepted cases. The hash covers the content alone, so moving the expiry leaves it
  // valid.
  job_today["expiresAt"] = job_tomorrow["expiresAt"] = "2026-03-11T00:00:00Z";

  EXPECT_FALSE(refusal(job_today, base_config(), before));
  EXPECT_TRUE(refusal(job_tomorrow, base_config(), before));
  EXPECT_TRUE(refusal(job_today, base_config(), after));
  EXPECT_FALSE(refusal(job_tomorrow, base_config(), after));
}

}  // namespace
}  // namespace lumivexora::signing
