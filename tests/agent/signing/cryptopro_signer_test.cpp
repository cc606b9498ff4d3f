/*
 * Checks CryptoProSigner and parse_certificates without a real CryptoPro installation. Parsing is
 * tested on listing text; the rest uses scripted certmgr and csptest tools, or a runner function
 * that returns a prepared result. A test steers the tools through control files written before the
 * call, then inspects the result or SigningError, the recorded arguments and the temporary folder.
 * Signing follows a chain that the call counts make visible: thumbprint check, certificate
 * listing, signing, size check, verification, Base64. In success and failure alike, the work
 * folder must be gone afterwards.
 */
#include "agent/signing/cryptopro_signer.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "agent/signing/signing_error.hpp"
#include "common/crypto.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/signing_error_of.hpp"

namespace lumivexora::signing {
namespace {

using test::ScratchDir;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(LUMIVEXORA_FIXTURES_DIR) / "cryptopro";
constexpr char kListedThumbprint[] = "4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718";
constexpr char kNoAnswer[] = "КриптоПро не ответил. Проверьте носитель УКЭП";
constexpr char kToolFailed[] =
    "КриптоПро не смог подписать или проверить документ. Проверьте ключ, срок сертификата и "
    "цепочку доверия";
constexpr char kPinRequired[] = "Ключ требует PIN или подтверждение. Автоподпись приостановлена";
constexpr char kNoSignature[] = "КриптоПро не вернул подпись";

using Calls = std::vector<std::vector<std::string>>;

// Strict standard Base64 (padding required, no white space); nullopt when malformed.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock tolerates white space around the text, so the strictness has to be enforced
  // here, before the call.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    // '=' is accepted in the last two positions, and in the second to last only when another '='
    // follows. So "TQ==" passes, while "TQ=A" and "T===" are malformed.
    const bool pad =
        c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alpha && !pad) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t length = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.size() >= 1 && text.back() == '=') --length;
  // For "TQ==" the decoder reports 3 bytes; the two '=' take off one each and leave the single
  // byte "M".
  if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
  out.resize(length);
  return out;
}

// The scripted certmgr and csptest in a tool folder of the test's own, with their control files.
class FakeTools {
 public:
  // Linking the scripts into a folder per test keeps control files and recorded calls apart from
  // those of other tests. The defaults describe a working setup: the sample listing and a
  // signature of 2000 bytes, which is within the accepted range.
  explicit FakeTools(const ScratchDir& scratch)
      : dir_(scratch / "tools"), work_root_(scratch / "tmp") {
    fs::create_directories(dir_);
    fs::create_directories(work_root_);
    fs::create_symlink(kFixtures / "certmgr", dir_ / "certmgr");
    fs::create_symlink(kFixtures / "csptest", dir_ / "csptest");
    control("certmgr.listing", test::read_file(kFixtures / "listing-three-certificates.txt"));
    control("csptest.signature-size", "2000");
  }
  void control(const std::string& name, const std::string& text) {
    test::write_file(dir_ / name, text);
  }
  void remove(const std::string& name) { fs::remove(dir_ / name); }
  std::string seen(const std::string& name) const { return test::read_file(dir_ / name); }

  // The argument vectors of every call of a tool, program path first.
  Calls calls(const std::string& tool) const {
    // The log has a line "--- call" per run, followed by one argument per line, so "--- call",
    // "-list", "-store", "uMy" becomes a vector of four with the program path in front. That path
    // is built from the folder, not read from the log. If the tool never ran there is no log, the
    // loop ends at once and the result is empty, which the tests count as 0 calls.
    Calls out;
    std::ifstream in(dir_ / (tool + ".args"));
    for (std::string line; std::getline(in, line);) {
      if (line == "--- call") {
        out.push_back({(dir_ / tool).string()});
      } else if (!out.empty()) {
        out.back().push_back(line);
      }
    }
    return out;
  }

  // Listing dir_ alone keeps an installed CryptoPro out of the tests. The hang tests pass a
  // shorter limit than the default ten seconds.
  CryptoProSigner signer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    CryptoProSigner::Options options;
    options.tool_folders = {dir_};
    options.work_root = work_root_;
    options.timeout = timeout;
    return CryptoProSigner(options);
  }

  // The signer makes its folder under work_root_, so an empty root after the call means that it
  // cleaned up.
  bool work_area_left() const { return !fs::is_empty(work_root_); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  fs::path work_root_;
};

using test::signing_error_of;

// --- listing -------------------------------------------------------------------------------

TEST(ParseCertificates, ToolListing_CertificatesWithPrivateKeyInOrder) {
  const std::string listing = test::read_file(kFixtures / "listing-three-certificates.txt");

  const auto certificates = parse_certificates(listing);

  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_EQ(certificates[0].thumbprint, kListedThumbprint);
  EXPECT_EQ(certificates[0].subject,
            "SN=Иванов, G=Иван Иванович, T=Генеральный директор, CN=ООО \"Ромашка\", ИНН "
            "ЮЛ=7701234567, ОГРН=1027700132195, O=ООО \"Ромашка\", C=RU");
  EXPECT_EQ(certificates[0].issuer,
            "E=uc@example.ru, C=RU, S=77 г. Москва, L=Москва, O=ООО \"УЦ Пример\", CN=УЦ Пример, "
            "ИНН ЮЛ=7700000000, ОГРН=1027700000000");
  // The date is passed on as the tool's text, double space included.
  EXPECT_EQ(certificates[0].validTo, "15/06/2026  09:22:44 UTC");
  EXPECT_EQ(certificates[0].registrationNumber, "1027700132195");
  // Only "SHA1 Hash", with "0x" and lower case; "PrivateKey Link: YES".
  EXPECT_EQ(certificates[1].thumbprint, "0123456789ABCDEF0123456789ABCDEF01234567");
  EXPECT_EQ(certificates[1].registrationNumber, "304770000123456");
  EXPECT_EQ(certificates[1].validTo, "10/01/2026  08:00:00 UTC");
}

// An empty registration_number means that the certificate is returned without a number. The field
// is not looked at when thumbprint is nullptr.
struct BlockCase {
  const char* name;
  const char* block;
  const char* thumbprint;  // nullptr: the block yields no certificate
  const char* registration_number;
};

// Thumbprints lose blanks and a leading 0x, are put in upper case and must then be 40 hexadecimal
// digits. A registration number has 13 or 15 digits: 16 digits are cut to 123456789012345, and 12
// give nothing. A key with too few digits is passed over, as OGRN=12 is in the last row, where the
// next key supplies the number.
TEST(ParseCertificates, SingleBlocks_ThumbprintKeyLinkAndRegistrationNumber) {
  const BlockCase cases[] = {
      {"thumbprint with blanks",
       "Issuer : CN=CA\nSHA1 Thumbprint : 4ab3 c9f1 e2d4 a5b6 c7d8 e9f0 a1b2 c3d4 e5f6 0718\n"
       "PrivateKey Link : Yes\n",
       kListedThumbprint, ""},
      {"empty SHA1 Thumbprint falls back to SHA1 Hash",
       "Issuer : CN=CA\nSHA1 Thumbprint :\nSHA1 Hash : 0x4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\n"
       "PrivateKey Link : yes\n",
       kListedThumbprint, ""},
      {"39 digits",
       "Issuer : CN=CA\nSHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F6071\n"
       "PrivateKey Link : Yes\n",
       nullptr, ""},
      {"not hexadecimal",
       "Issuer : CN=CA\nSHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F6071G\n"
       "PrivateKey Link : Yes\n",
       nullptr, ""},
      {"no key link",
       "Issuer : CN=CA\nSHA1 Thumbprint : "
       "4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\n",
       nullptr, ""},
      {"key link No",
       "Issuer : CN=CA\nSHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\n"
       "PrivateKey Link : No\n",
       nullptr, ""},
      {"later label wins",
       "Issuer : CN=CA\nSHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\n"
       "PrivateKey Link : No\nPrivateKey Link : Yes\n",
       kListedThumbprint, ""},
      {"OID 1.2.643.100.1 with blanks, 13 digits",
       "Issuer : CN=CA\nSubject : CN=Org, 1.2.643.100.1 = 1027700132195, C=RU\n"
       "SHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\nPrivateKey Link : Yes\n",
       kListedThumbprint, "1027700132195"},
      {"OID 1.2.643.100.5, 15 digits",
       "Issuer : CN=CA\nSubject : CN=IP, 1.2.643.100.5=304770000123456\n"
       "SHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\nPrivateKey Link : Yes\n",
       kListedThumbprint, "304770000123456"},
      {"Cyrillic key in lower case",
       "Issuer : CN=CA\nSubject : CN=ИП, огрнип=304770000123456\n"
       "SHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\nPrivateKey Link : Yes\n",
       kListedThumbprint, "304770000123456"},
      {"16 digits give the first 15",
       "Issuer : CN=CA\nSubject : OGRN=1234567890123456\n"
       "SHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\nPrivateKey Link : Yes\n",
       kListedThumbprint, "123456789012345"},
      {"12 digits are no number",
       "Issuer : CN=CA\nSubject : OGRN=123456789012, C=RU\n"
       "SHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\nPrivateKey Link : Yes\n",
       kListedThumbprint, ""},
      {"first usable key wins",
       "Issuer : CN=CA\nSubject : OGRN=12, ОГРН=1027700132195, OGRNIP=304770000123456\n"
       "SHA1 Thumbprint : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\nPrivateKey Link : Yes\n",
       kListedThumbprint, "1027700132195"},
  };
  for (const auto& c : cases) {
    const auto certificates = parse_certificates(std::string("header\n") + c.block);
    if (!c.thumbprint) {
      EXPECT_TRUE(certificates.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(certificates.size(), 1u) << c.name;
    EXPECT_EQ(certificates[0].thumbprint, c.thumbprint) << c.name;
    EXPECT_EQ(certificates[0].registrationNumber, c.registration_number) << c.name;
  }
}

// Text in an unknown shape yields an empty list, not an error. The last two samples hold a
// well-formed thumbprint, but under translated labels or inside JSON, so it is not picked up.
TEST(ParseCertificates, UnexpectedShapes_NoCertificate) {
  for (const char* listing : {
           "",
           "[ErrorCode: 0x00000000]\n",
           "Издатель : CN=CA\nОтпечаток SHA1 : 4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718\n",
           R"({"Issuer":"CN=CA","SHA1 Thumbprint":"4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718"})",
       }) {
    EXPECT_TRUE(parse_certificates(listing).empty()) << listing;
  }
}

// --- running the tools ---------------------------------------------------------------------

struct RunCase {
  const char* name;
  int returncode;
  const char* stdout_text;
  const char* stderr_text;
  const char* message;  // nullptr: the run succeeded
};

// Success takes exit status 0 and an error code that is zero or absent; the row with 0x8009200f
// and exit 0 still fails. On failure both streams count, letter case is ignored, and a marker may
// sit inside a longer word, so "spinning" is taken for "pin". The same marker in a successful run,
// as in "PIN cache: on", changes nothing.
TEST(CryptoProSignerRun, ToolOutputs_ClassifiedIntoSuccessPinAndKeyFailures) {
  const RunCase cases[] = {
      {"success with zero code", 0, "[ErrorCode: 0x00000000]\n", "", nullptr},
      {"success without code", 0, "done\n", "", nullptr},
      {"code without digits", 0, "ErrorCode: 0x\n", "", nullptr},
      {"silent context needed the user, exit 0", 0, "[ErrorCode: 0x80090022]\n", "", kPinRequired},
      {"wrong PIN, other letter case", 0, "errorcode:\t0X8010006B\n", "", kPinRequired},
      {"blocked PIN on standard error", 1, "", "ErrorCode: 0x8010006c\n", kPinRequired},
      {"password word", 3, "Enter Password\n", "", kPinRequired},
      {"Russian password word in capitals", 3, "", "ВВЕДИТЕ ПАРОЛЬ\n", kPinRequired},
      {"pin inside a longer word", 1, "spinning\n", "", kPinRequired},
      {"nonzero code, exit 0", 0, "[ErrorCode: 0x8009200f]\n", "", kToolFailed},
      {"seven zeros are not eight", 0, "ErrorCode: 0x0000000\n", "", kToolFailed},
      {"exit status alone", 1, "", "", kToolFailed},
      {"markers are ignored on success", 0, "PIN cache: on\n", "", nullptr},
  };
  ScratchDir scratch;
  FakeTools tools(scratch);
  for (const auto& c : cases) {
    CryptoProSigner::Options options;
    options.tool_folders = {tools.dir()};
    // The runner replaces starting a process, so exit status and both streams can be set freely.
    // Capturing c by reference is fine because the signer lives within the same iteration.
    options.runner = [&c](const std::vector<std::string>&) {
      return CommandResult{c.returncode, c.stdout_text, c.stderr_text};
    };
    CryptoProSigner signer(options);

    const auto error = signing_error_of([&] { signer.certificates(); });

    if (!c.message) {
      // The message after the expectation is evaluated only if it fails, so error->what() is not
      // reached when error is empty.
      EXPECT_FALSE(error) << c.name << ": " << error->what();
      continue;
    }
    ASSERT_TRUE(error) << c.name;
    EXPECT_STREQ(error->what(), c.message) << c.name;
    // This compares addresses, which works because the rows store a pointer to the kPinRequired
    // array itself. A row with an equal but separate literal could end up expecting
    // "key_unavailable".
    EXPECT_EQ(to_string(error->code()),
              c.message == kPinRequired ? "pin_required" : "key_unavailable")
        << c.name;
  }
}

// A tool that runs past the 300 ms limit must end in a SigningError with kNoAnswer instead of
// blocking the caller.
TEST(CryptoProSignerRun, HangingTool_StoppedAndReportedAsNoAnswer) {
  ScratchDir scratch;
  FakeTools tools(scratch);
  tools.control("certmgr.hang", "");

  const auto error =
      signing_error_of([&] { tools.signer(std::chrono::milliseconds(300)).certificates(); });

  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), kNoAnswer);
  EXPECT_EQ(to_string(error->code()), "key_unavailable");
}

TEST(CryptoProSignerRun, ToolThatCannotStart_OrdinaryFailureNotSigningError) {
  ScratchDir scratch;
  const auto folder = scratch / "bin";
  fs::create_directories(folder);
  // The file exists and gets execute permission, so the lookup accepts it, but starting it fails
  // because the interpreter on its first line is missing. That surfaces as std::system_error, not
  // as cryptopro_missing.
  test::write_file(folder / "certmgr", "#!/nonexistent/interpreter\n");
  fs::permissions(folder / "certmgr", fs::perms(0755));
  CryptoProSigner::Options options;
  options.tool_folders = {folder};

  EXPECT_THROW(CryptoProSigner(options).certificates(), std::system_error);
}

TEST(CryptoProSignerExecutable, ToolFolders_FirstExecutableRegularFileWins) {
  ScratchDir scratch;
  const auto first = scratch / "first";
  const auto second = scratch / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  CryptoProSigner::Options options;
  options.tool_folders = {first, second};
  // The signer is created before any tool exists and asked again after each change, so executable
  // has to look at the folders on every call and not remember an earlier answer.
  const CryptoProSigner signer(options);
  const auto place = [](const fs::path& path, fs::perms perms) {
    test::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, perms);
  };

  // Nothing anywhere; a folder and a file without execute permission do not count.
  EXPECT_EQ(to_string(signing_error_of([&] { signer.executable("csptest"); })->code()),
            "cryptopro_missing");
  EXPECT_STREQ(signing_error_of([&] { signer.executable("csptest"); })->what(),
               "Установите КриптоПро CSP");
  // A folder usually has execute permission too, so a permission check alone would accept it; the
  // entry must also be a regular file.
  fs::create_directory(first / "csptest");
  place(second / "csptest", fs::perms(0644));
  EXPECT_EQ(to_string(signing_error_of([&] { signer.executable("csptest"); })->code()),
            "cryptopro_missing");

  // The folder named csptest is still in first, so the search has to go on past it.
  fs::permissions(second / "csptest", fs::perms(0755));
  EXPECT_EQ(signer.executable("csptest"), second / "csptest");

  place(first / "certmgr", fs::perms(0755));
  place(second / "certmgr", fs::perms(0755));
  EXPECT_EQ(signer.executable("certmgr"), first / "certmgr");
}

TEST(CryptoProSignerExecutable, DefaultFolders_AreCryptoProsTwo) {
  const CryptoProSigner::Options options;
  EXPECT_EQ(options.tool_folders,
            (std::vector<fs::path>{"/opt/cprocsp/bin", "/opt/cprocsp/bin/amd64"}));
  EXPECT_EQ(options.timeout, std::chrono::seconds(60));
}

// --- signing -------------------------------------------------------------------------------

TEST(CryptoProSignerSign, Detached_ExactCommandLinesPrivateWorkAreaBase64) {
  // A successful signing runs certmgr once and csptest twice, first to sign and then to verify the
  // file just made.
  ScratchDir scratch;
  FakeTools tools(scratch);
  const std::string content = R"({"inn":"7701234567","action":"DISTANCE"})";

  const std::string signature = tools.signer().sign(content, kListedThumbprint, Detached::yes);

  EXPECT_EQ(signature, crypto::base64_encode(std::string(2000, 'S')));
  EXPECT_EQ(tools.calls("certmgr"),
            (Calls{{(tools.dir() / "certmgr").string(), "-list", "-store", "uMy"}}));
  const Calls calls = tools.calls("csptest");
  ASSERT_EQ(calls.size(), 2u);
  // The folder's name is not known beforehand, so it is taken from the recorded call: index 0 is
  // the program, 1 and 2 the mode, 3 is "-in" and 4 the content file.
  const fs::path work = fs::path(calls[0].at(4)).parent_path();
  EXPECT_TRUE(work.filename().string().starts_with("ostrivel-sign-")) << work;
  EXPECT_EQ(work.parent_path(), scratch / "tmp");
  const std::string csptest = (tools.dir() / "csptest").string();
  const std::string in = (work / "content.bin").string();
  const std::string out = (work / "signature.der").string();
  EXPECT_EQ(calls[0], (std::vector<std::string>{csptest, "-sfsign", "-sign", "-in", in, "-out", out,
                                                "-my", kListedThumbprint, "-add", "-addsigtime",
                                                "-cades_strict", "-silent", "-detached"}));
  // Verifying a detached signature takes two files: the content after -in and the signature after
  // -signature.
  EXPECT_EQ(calls[1], (std::vector<std::string>{csptest, "-sfsign", "-verify", "-in", in, "-silent",
                                                "-signature", out, "-detached"}));
  EXPECT_EQ(tools.seen("csptest.seen-content"), content);
  // The script noted these during its run, because the files are gone by now. Modes 700 and 600
  // give access to the owner alone.
  EXPECT_EQ(tools.seen("csptest.seen-modes"), "700 600 ");
  EXPECT_FALSE(tools.work_area_left());
}

TEST(CryptoProSignerSign, Attached_VerifiesSignatureFileAloneAndKeepsBinaryContent) {
  ScratchDir scratch;
  FakeTools tools(scratch);
  // The length 6 is required: without it the string would end at the first zero byte and hold just
  // "a". The bytes are two Latin letters and a Cyrillic one in little-endian UTF-16.
  const std::string utf16_content("a\0b\0\x1F\x04", 6);

  tools.signer().sign(utf16_content, kListedThumbprint, Detached::no);

  const Calls calls = tools.calls("csptest");
  ASSERT_EQ(calls.size(), 2u);
  const fs::path work = fs::path(calls[0].at(4)).parent_path();
  EXPECT_EQ(calls[0].back(), "-silent");
  // An attached signature carries its content, so the signature file itself follows -in, and
  // neither -signature nor -detached appears.
  EXPECT_EQ(calls[1],
            (std::vector<std::string>{(tools.dir() / "csptest").string(), "-sfsign", "-verify",
                                      "-in", (work / "signature.der").string(), "-silent"}));
  EXPECT_EQ(tools.seen("csptest.seen-content"), utf16_content);
  EXPECT_FALSE(tools.work_area_left());
}

// Both limits are inclusive, hence the neighbours 127 and 128, 75000 and 75001. A missing file is
// reported like one of the wrong size. At the upper limit 75000 bytes make exactly 100000 Base64
// characters.
TEST(CryptoProSignerSign, SignatureSizes_OnlyFrom128To75000BytesAccepted) {
  const struct {
    const char* size;  // nullptr: the tool writes no file
    bool accepted;
  } cases[] = {{nullptr, false}, {"0", false},    {"100", false},  {"127", false},
               {"128", true},    {"75000", true}, {"75001", false}};
  for (const auto& c : cases) {
    ScratchDir scratch;
    FakeTools tools(scratch);
    if (c.size) {
      tools.control("csptest.signature-size", c.size);
    } else {
      tools.remove("csptest.signature-size");
    }

    std::string signature;
    const auto error = signing_error_of(
        [&] { signature = tools.signer().sign("x", kListedThumbprint, Detached::yes); });

    const std::string label = c.size ? c.size : "no file";
    if (c.accepted) {
      EXPECT_FALSE(error) << label;
      // For 128 bytes the signature is 172 characters with one '='; decoding first yields 129
      // bytes and then drops one.
      EXPECT_EQ(base64_decode(signature)->size(), std::stoul(c.size)) << label;
    } else {
      ASSERT_TRUE(error) << label;
      EXPECT_STREQ(error->what(), kNoSignature) << label;
      EXPECT_EQ(to_string(error->code()), "signing_failed") << label;
      // One call means that the size is judged before the verification run.
      EXPECT_EQ(tools.calls("csptest").size(), 1u) << label << ": verified a refused signature";
    }
    EXPECT_FALSE(tools.work_area_left()) << label;
  }
}

// The number of csptest calls shows how far signing got: 0 when the thumbprint, certificate or
// tool is rejected beforehand, 1 when signing fails, 2 when verification does. sign refuses a
// lower-case thumbprint, although parse_certificates converts lower case found in a listing.
TEST(CryptoProSignerSign, Failures_ReportedWithCodeAndWorkAreaRemoved) {
  const struct {
    const char* name;
    const char* thumbprint;
    std::function<void(FakeTools&)> arrange;
    const char* message;
    const char* code;
    size_t csptest_calls;
  } cases[] = {
      {"lower-case thumbprint", "4ab3c9f1e2d4a5b6c7d8e9f0a1b2c3d4e5f60718", [](FakeTools&) {},
       "Некорректный отпечаток сертификата", "invalid_certificate", 0},
      {"certificate without private key", "9F8E7D6C5B4A39281706F5E4D3C2B1A098765432",
       [](FakeTools&) {}, "Выбранный сертификат с закрытым ключом недоступен", "key_unavailable",
       0},
      {"csptest missing", kListedThumbprint, [](FakeTools& t) { t.remove("csptest"); },
       "Установите КриптоПро CSP", "cryptopro_missing", 0},
      {"key wants a PIN", kListedThumbprint,
       [](FakeTools& t) {
         t.control("csptest.sign.out", "[ErrorCode: 0x80090022]\n");
         t.control("csptest.sign.exit", "1");
       },
       kPinRequired, "pin_required", 1},
      {"verification fails", kListedThumbprint,
       [](FakeTools& t) {
         // The signature file has an accepted size here, so the error comes from verification, and
         // the caller gets no signature.
         t.control("csptest.verify.out",
                   "Signature verification failed\n[ErrorCode: 0x8009200f]\n");
         t.control("csptest.verify.exit", "1");
       },
       kToolFailed, "key_unavailable", 2},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    FakeTools tools(scratch);
    c.arrange(tools);

    const auto error =
        signing_error_of([&] { tools.signer().sign("x", c.thumbprint, Detached::yes); });

    ASSERT_TRUE(error) << c.name;
    EXPECT_STREQ(error->what(), c.message) << c.name;
    EXPECT_EQ(to_string(error->code()), c.code) << c.name;
    EXPECT_EQ(tools.calls("csptest").size(), c.csptest_calls) << c.name;
    EXPECT_FALSE(tools.work_area_left()) << c.name;
  }
}

// The limit strikes after the work folder and content file were made, so the clean-up has to cover
// this path as well.
TEST(CryptoProSignerSign, HangingSigner_WorkAreaRemoved) {
  ScratchDir scratch;
  FakeTools tools(scratch);
  tools.control("csptest.sign.hang", "");

  const auto error = signing_error_of([&] {
    tools.signer(std::chrono::milliseconds(300)).sign("x", kListedThumbprint, Detached::no);
  });

  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), kNoAnswer);
  EXPECT_FALSE(tools.work_area_left());
}

}  // namespace
}  // namespace lumivexora::signing
