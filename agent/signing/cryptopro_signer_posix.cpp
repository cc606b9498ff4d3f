/*
 * Signs content by running CryptoPro's command-line tools and judging their exit codes and printed
 * text. A signing call finds the certificate in certmgr's listing, writes the content to a work
 * folder, has csptest sign it and then verify the result, and returns the signature as Base64.
 * Tool runs go through run(), which turns a time-out or a reported failure into a SigningError, so
 * a later step starts only when the earlier ones succeeded. The listing is cut into blocks at its
 * "Issuer" lines, and each block is parsed on its own.
 */
#include "agent/signing/cryptopro_signer.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <system_error>

#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "common/ascii.hpp"
#include "common/crypto.hpp"
#include "common/private_file.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kNoAnswer[] = "КриптоПро не ответил. Проверьте носитель УКЭП";
constexpr char kToolFailed[] =
    "КриптоПро не смог подписать или проверить документ. Проверьте ключ, срок сертификата и "
    "цепочку доверия";
constexpr char kPinRequired[] = "Ключ требует PIN или подтверждение. Автоподпись приостановлена";
constexpr char kMissing[] = "Установите КриптоПро CSP";
constexpr char kBadThumbprint[] = "Некорректный отпечаток сертификата";
constexpr char kKeyNotListed[] = "Выбранный сертификат с закрытым ключом недоступен";
constexpr char kNoSignature[] = "КриптоПро не вернул подпись";

// Both bounds are themselves accepted: 128 and 75000 bytes pass, 127 and 75001 do not.
constexpr std::uintmax_t kMinSignatureBytes = 128;
constexpr std::uintmax_t kMaxSignatureBytes = 75000;

// Markers of a key that wanted a PIN or a confirmation: the CryptoAPI codes for "silent context
// needed the user", wrong PIN and blocked PIN, and the words themselves. Lower case.
constexpr std::array<std::string_view, 6> kPinMarkers = {"80090022", "8010006b", "8010006c",
                                                         "pin",      "password", "парол"};

// Registration number keys, the longer first where one is a prefix of another. Lower case.
constexpr std::array<std::string_view, 6> kRegistrationKeys = {"ogrnip", "огрнип", "1.2.643.100.5",
                                                               "ogrn",   "огрн",   "1.2.643.100.1"};

using ascii::is_digit;
using ascii::is_hex_digit;
using ascii::is_letter;
using ascii::is_space;

// Lower case for ASCII and Cyrillic letters; byte lengths and positions are kept, so an offset
// found in the result is valid in the input.
std::string fold_case(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto& c = reinterpret_cast<unsigned char&>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c + ('a' - 'A'));
    } else if (c == 0xD0 && i + 1 < out.size()) {
      auto& next = reinterpret_cast<unsigned char&>(out[i + 1]);
      if (next >= 0x80 && next <= 0x8F) {  // Ѐ..Џ -> ѐ..џ
        // In UTF-8 the lead byte changes along with the second one here: "Р" is D0 A0 and "р" is
        // D1 80, while "А" (D0 90) and "а" (D0 B0) share their lead byte.
        c = 0xD1;
        next = static_cast<unsigned char>(next + 0x10);
      } else if (next >= 0x90 && next <= 0x9F) {  // А..П -> а..п
        next = static_cast<unsigned char>(next + 0x20);
      } else if (next >= 0xA0 && next <= 0xAF) {  // Р..Я -> р..я
        c = 0xD1;
        next = static_cast<unsigned char>(next - 0x20);
      }
      // The second byte of the pair has been dealt with, so the loop goes on after it.
      ++i;
    }
  }
  return out;
}

// "ErrorCode:", blanks, "0x" and hexadecimal digits not beginning with eight zeros.
bool reports_error_code(std::string_view folded) {
  constexpr std::string_view label = "errorcode:";
  for (size_t at = folded.find(label); at != std::string_view::npos;
       at = folded.find(label, at + 1)) {
    size_t i = at + label.size();
    while (i < folded.size() && is_space(folded[i])) ++i;
    // i never exceeds folded.size(), so substr gives a short or empty view at the end of the text
    // instead of throwing. A label without a number only moves the search to the next label.
    if (folded.substr(i, 2) != "0x") continue;
    i += 2;
    if (i >= folded.size() || !is_hex_digit(folded[i])) continue;
    // "ErrorCode: 0x00000000" reports success and the search goes on; "ErrorCode: 0x80090022" ends
    // it with true.
    if (folded.substr(i, 8) != "00000000") return true;
  }
  return false;
}

// The tool's output, or the SigningError its failure stands for.
std::string checked_output(const CommandResult& result) {
  // Both streams are searched, so it does not matter on which one the tool prints its error.
  std::string output = result.stdout_text + result.stderr_text;
  const std::string folded = fold_case(output);
  // Exit code 0 alone is not enough: a non-zero error code in the text also counts as a failure.
  if (result.returncode == 0 && !reports_error_code(folded)) return output;
  // The markers are looked for only after a failure. A successful listing may hold "pin" inside a
  // certificate's subject without being taken for a PIN request.
  for (const auto marker : kPinMarkers) {
    if (folded.find(marker) != std::string::npos) {
      throw SigningError(kPinRequired, SigningCode::pin_required);
    }
  }
  throw SigningError(kToolFailed, SigningCode::key_unavailable);
}

// "label : value" with a label of a letter followed by letters, digits and spaces.
bool field_of(std::string_view line, std::string_view& label, std::string_view& value) {
  // label and value become views into line, so they are valid only as long as its text is. They
  // stay unchanged when the result is false.
  const std::string_view rest = ascii::trim(line);
  // The first colon separates the two, so a value may hold more of them: "Not valid after :
  // 01/02/2030 10:20:30" keeps its whole time.
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_letter(rest[0])) return false;
  const std::string_view name = ascii::trim(rest.substr(0, colon));
  for (const char c : name) {
    if (!is_letter(c) && !is_digit(c) && c != ' ') return false;
  }
  label = name;
  value = ascii::trim(rest.substr(colon + 1));
  return true;
}

// An "Issuer" field opens a certificate's block in the listing; the label must match exactly, case
// included.
bool starts_block(std::string_view line) {
  std::string_view label, value;
  return field_of(line, label, value) && label == "Issuer";
}

// Takes "SHA1 Thumbprint", or "SHA1 Hash" when the first is absent or empty, and brings it to one
// form: "0x12ab 34cd" becomes "12AB34CD". Whether the result is a thumbprint at all is left to
// certificate_of().
std::string thumbprint_of(const std::map<std::string, std::string, std::less<>>& fields) {
  std::string raw;
  if (const auto it = fields.find("SHA1 Thumbprint"); it != fields.end()) raw = it->second;
  if (raw.empty()) {
    if (const auto it = fields.find("SHA1 Hash"); it != fields.end()) raw = it->second;
  }
  if (raw.starts_with("0x") || raw.starts_with("0X")) raw.erase(0, 2);
  std::string out;
  for (const char c : raw) {
    if (c == ' ') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Finds the first key from the left that is followed by "=" and at least 13 digits, and returns up
// to 15 of them; empty when there is none. "CN=Test, OGRN = 1234567890123" gives "1234567890123".
// The search runs on the folded copy, and the digits are cut from subject at the same offset.
std::string registration_number(std::string_view subject) {
  const std::string folded = fold_case(subject);
  for (size_t at = 0; at < folded.size(); ++at) {
    for (const auto key : kRegistrationKeys) {
      if (std::string_view(folded).substr(at, key.size()) != key) continue;
      size_t i = at + key.size();
      while (i < folded.size() && is_space(folded[i])) ++i;
      // Required right after the key, so "ogrn" does not match inside "ogrnip=".
      if (i >= folded.size() || folded[i] != '=') continue;
      ++i;
      while (i < folded.size() && is_space(folded[i])) ++i;
      size_t n = 0;
      while (n < 15 && i + n < folded.size() && is_digit(folded[i + n])) ++n;
      // With fewer digits the search goes on, so a later key can still supply the number.
      if (n >= 13) return std::string(subject.substr(i, n));
    }
  }
  return {};
}

std::optional<Certificate> certificate_of(std::string_view block_text) {
  std::map<std::string, std::string, std::less<>> fields;
  for (const auto line : ascii::lines(block_text)) {
    std::string_view label, value;
    // A label that repeats within the block keeps its last value.
    if (field_of(line, label, value)) fields[std::string(label)] = std::string(value);
  }
  const auto field = [&](std::string_view name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  Certificate c;
  c.thumbprint = thumbprint_of(fields);
  if (!is_thumbprint(c.thumbprint)) return std::nullopt;
  // A missing field reads as an empty string and so counts as no private key.
  if (ascii::to_lower(field("PrivateKey Link")) != "yes") return std::nullopt;
  c.subject = field("Subject");
  c.issuer = field("Issuer");
  c.validTo = field("Not valid after");
  c.registrationNumber = registration_number(c.subject);
  return c;
}

// A private folder that exists for one signing call.
class WorkArea {
 public:
  explicit WorkArea(const std::filesystem::path& root) {
    // mkdtemp writes the chosen name over the X characters, so it needs a string it may change.
    std::string templ = (root / "ostrivel-sign-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {  // mode 0700
      throw std::system_error(errno, std::generic_category(), "create signing work folder");
    }
    path_ = templ;
  }
  // A copy would remove the folder while the other object still uses it.
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ~WorkArea() {
    // The error_code form does not throw for a file system error; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_private(const std::filesystem::path& path, std::string_view bytes) {
  files::write_new_file(path, bytes);
  private_file(path);
}

}  // namespace

std::vector<Certificate> parse_certificates(std::string_view listing) {
  std::vector<Certificate> out;
  std::string block;
  // Text before the first "Issuer" line forms a block too, and goes through the same checks in
  // certificate_of().
  const auto flush = [&] {
    if (auto c = certificate_of(block)) out.push_back(std::move(*c));
    block.clear();
  };
  for (const auto line : ascii::lines(listing)) {
    if (starts_block(line)) flush();
    block.append(line);
    block += '\n';
  }
  // No "Issuer" line follows the last certificate, so its block is closed here.
  flush();
  return out;
}

CryptoProSigner::CryptoProSigner() : CryptoProSigner(Options{}) {}

CryptoProSigner::CryptoProSigner(Options options) : options_(std::move(options)) {
  if (!options_.runner) {
    // The time-out is captured by value, so the runner does not refer back to this object and
    // stays valid in a copy of the signer.
    options_.runner = [timeout = options_.timeout](const std::vector<std::string>& arguments) {
      return run_command(arguments, timeout);
    };
  }
  if (options_.work_root.empty()) options_.work_root = std::filesystem::temp_directory_path();
}

std::filesystem::path CryptoProSigner::executable(std::string_view name) const {
  for (const auto& folder : options_.tool_folders) {
    auto candidate = folder / name;
    std::error_code ec;
    // Folders can carry the execute permission too, hence the test for a regular file. With ec, a
    // missing tool folder gives false and the next one is tried.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw SigningError(kMissing, SigningCode::cryptopro_missing);
}

std::string CryptoProSigner::run(const std::vector<std::string>& arguments) const {
  CommandResult result;
  try {
    // Only a time-out is translated here; other exceptions of the runner pass through to the
    // caller.
    result = options_.runner(arguments);
  } catch (const CommandTimeout&) {
    throw SigningError(kNoAnswer, SigningCode::key_unavailable);
  }
  return checked_output(result);
}

std::vector<Certificate> CryptoProSigner::certificates() {
  // The tool is looked up on each call, so CryptoPro installed while the agent runs is found
  // without a restart.
  const std::string output = run({executable("certmgr").string(), "-list", "-store", "uMy"});
  return parse_certificates(output);
}

std::string CryptoProSigner::sign(std::string_view content, std::string_view thumbprint,
                                  Detached detached) {
  // Checked before a tool starts, because this text later becomes a command-line argument.
  if (!is_thumbprint(thumbprint))
    throw SigningError(kBadThumbprint, SigningCode::invalid_certificate);
  bool listed = false;
  // The comparison is exact. Listed thumbprints have upper-case letters and no spaces, so the
  // caller's must have the same form.
  for (const auto& c : certificates()) listed = listed || c.thumbprint == thumbprint;
  if (!listed) throw SigningError(kKeyNotListed, SigningCode::key_unavailable);
  // Looked up before the work folder is made, so a missing tool ends the call before the content
  // is written to disk.
  const std::string csptest = executable("csptest").string();

  // Must live until the signature has been read, since its destructor deletes both files.
  const WorkArea work(options_.work_root);
  const auto content_path = work / "content.bin";
  const auto signature_path = work / "signature.der";
  write_private(content_path, content);

  std::vector<std::string> sign_arguments = {csptest,
                                             "-sfsign",
                                             "-sign",
                                             "-in",
                                             content_path.string(),
                                             "-out",
                                             signature_path.string(),
                                             "-my",
                                             std::string(thumbprint),
                                             "-add",
                                             "-addsigtime",
                                             "-cades_strict",
                                             "-silent"};
  // Without this option the signature file carries the content inside it.
  if (detached == Detached::yes) sign_arguments.emplace_back("-detached");
  run(sign_arguments);

  // The file is checked even after a successful run. A failed size query sets ec and is refused
  // like a missing file.
  std::error_code ec;
  const bool is_file = std::filesystem::is_regular_file(signature_path, ec);
  const auto size = is_file ? std::filesystem::file_size(signature_path, ec) : 0;
  if (!is_file || ec || size < kMinSignatureBytes || size > kMaxSignatureBytes) {
    throw SigningError(kNoSignature, SigningCode::signing_failed);
  }
  private_file(signature_path);

  std::vector<std::string> verify_arguments = {csptest, "-sfsign", "-verify", "-in"};
  // A detached signature does not hold the content, so csptest gets both files: the content as -in
  // and the signature as -signature. Otherwise the signature file alone is the input.
  if (detached == Detached::yes) {
    verify_arguments.insert(verify_arguments.end(), {content_path.string(), "-silent", "-signature",
                                                     signature_path.string(), "-detached"});
  } else {
    verify_arguments.insert(verify_arguments.end(), {signature_path.string(), "-silent"});
  }
  // The output is not needed: a failed verification throws, and then no signature is returned.
  run(verify_arguments);

  const auto signature = files::read_all(signature_path);
  if (!signature) throw SigningError(kNoSignature, SigningCode::signing_failed);
  return crypto::base64_encode(*signature);
}

}  // namespace lumivexora::signing
