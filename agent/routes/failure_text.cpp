/*
 * Turns an exception into a short Russian text by testing its dynamic type in a fixed order: tool
 * timeout, failed allocation, system error, then the bare operation name. A system error goes
 * through its portable condition into a table of errno values, and a reason found there is
 * appended to the operation. The error's own what() text is never used.
 */
#include "agent/routes/failure_text.hpp"

#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "common/platform.hpp"
#include "common/process.hpp"

namespace lumivexora::agent {
namespace {

constexpr std::string_view kCupsSilent = "CUPS не отвечает";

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
    // Zero and negative codes never match, neither from the table nor from the caller, so code 0
    // finds no reason.
    if (entry.code > 0 && entry.code == code) return entry.reason;
  }
  return std::nullopt;
}

std::string with_reason(std::string_view failed_operation, std::string_view reason) {
  return std::string(failed_operation) + ": " + std::string(reason);
}

}  // namespace

std::string seller_text(const std::exception& error, std::string_view failed_operation) {
  if (dynamic_cast<const CommandTimeout*>(&error)) return std::string(kCupsSilent);
  if (dynamic_cast<const std::bad_alloc*>(&error)) {
    return with_reason(failed_operation, "недостаточно памяти");
  }
  // Other categories, such as the iostream one that std::ios_base::failure carries, skip this
  // branch: their numbers are not errno values and could hit a table entry by accident.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error);
      system && (system->code().category() == std::generic_category() ||
                 system->code().category() == std::system_category())) {
    // Through the portable condition: a Windows system error's number is no errno value.
    const std::error_condition condition = system->code().default_error_condition();
    // A system code without a portable equivalent keeps the system category here, so it gets the
    // bare operation.
    const auto reason = condition.category() == std::generic_category()
                            ? errno_reason(condition.value())
                            : std::nullopt;
    return reason ? with_reason(failed_operation, *reason) : std::string(failed_operation);
  }
  return std::string(failed_operation);
}

}  // namespace lumivexora::agent
