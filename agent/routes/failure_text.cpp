#include "agent/routes/failure_text.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#include "common/ascii.hpp"
#include "common/platform.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace lumivexora::agent {
namespace {

constexpr std::string_view kCupsSilent = "CUPS не отвечает";

bool starts_with_cyrillic_letter(std::string_view word) {
  // U+0400 to U+047F: the lead bytes 0xD0 and 0xD1 in UTF-8.
  return !word.empty() && (static_cast<unsigned char>(word[0]) == 0xD0 ||
                           static_cast<unsigned char>(word[0]) == 0xD1);
}

bool is_latin_word(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!ascii::is_letter(c)) return false;
  }
  return true;
}

// A "/" that starts a word ("/usr/bin/lp", "(/tmp", "\"/home") begins a path; one inside a word
// ("ESC/POS") does not.
bool holds_path(std::string_view message) {
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '/') continue;
    if (i == 0) return true;
    const char before = message[i - 1];
    if (std::string_view(" \t\"'(=:~").find(before) != std::string_view::npos) return true;
  }
  return false;
}

struct ErrnoReason {
  int code;
  const char* reason;
};

const ErrnoReason kErrnoReasons[] = {
    {ENOSPC, "нет места на диске"},
    {platform::disk_quota_errno(), "превышена квота диска"},
    {EROFS, "диск доступен только для чтения"},
    {EACCES, "нет прав на доступ к файлу"},
    {EPERM, "нет прав на доступ к файлу"},
    {ENOENT, "файл или папка не найдены"},
    {EIO, "ошибка чтения или записи диска"},
    {EMFILE, "открыто слишком много файлов"},
    {ENFILE, "открыто слишком много файлов"},
    {ENOMEM, "недостаточно памяти"},
    {EAGAIN, "не хватает ресурсов системы"},
};

std::optional<std::string_view> errno_reason(int code) {
  for (const auto& entry : kErrnoReasons) {
    if (entry.code > 0 && entry.code == code) return entry.reason;
  }
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) {
  return ascii::to_lower(text).find(ascii::to_lower(part)) != std::string::npos;
}

std::string with_reason(std::string_view failed_operation, std::string_view reason) {
  return std::string(failed_operation) + ": " + std::string(reason);
}

// The failure's kind from its text, for errors that carry another one's message (a refusal made
// from a tool's failure before the queue was asked).
std::string text_reason(std::string_view message, std::string_view failed_operation) {
  // What the CUPS tools say (in the C locale) when the scheduler is slow, away or refuses.
  if (contains(message, "timed out") || contains(message, "unable to connect to server")) {
    return std::string(kCupsSilent);
  }
  if (contains(message, "scheduler is not running")) return "Служба печати CUPS не запущена";
  if (contains(message, "is not accepting jobs")) return "Принтер не принимает задания";
  if (contains(message, "printer or class does not exist")) {
    return "Выбранный принтер не найден в системе";
  }
  // std::system_error's text ends with the operating system's description of the error.
  for (const auto& entry : kErrnoReasons) {
    if (entry.code > 0 && contains(message, std::strerror(entry.code))) {
      return with_reason(failed_operation, entry.reason);
    }
  }
  return std::string(failed_operation);
}

}  // namespace

bool is_seller_message(std::string_view message) {
  if (!utf8::is_valid(message) || holds_path(message)) return false;
  const size_t space = message.find(' ');
  const std::string_view first = message.substr(0, space);
  if (starts_with_cyrillic_letter(first)) return true;
  if (space == std::string_view::npos || !is_latin_word(first)) return false;
  std::string_view rest = message.substr(space + 1);
  return starts_with_cyrillic_letter(rest.substr(0, rest.find(' ')));
}

std::string seller_text(const std::exception& error, std::string_view failed_operation) {
  if (dynamic_cast<const CommandTimeout*>(&error)) return std::string(kCupsSilent);
  if (dynamic_cast<const std::bad_alloc*>(&error)) {
    return with_reason(failed_operation, "недостаточно памяти");
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&error);
      system && (system->code().category() == std::generic_category() ||
                 system->code().category() == std::system_category())) {
    // Through the portable condition: a Windows system error's number is no errno value.
    const std::error_condition condition = system->code().default_error_condition();
    const auto reason = condition.category() == std::generic_category()
                            ? errno_reason(condition.value())
                            : std::nullopt;
    return reason ? with_reason(failed_operation, *reason) : std::string(failed_operation);
  }
  return text_reason(error.what(), failed_operation);
}

}  // namespace lumivexora::agent
