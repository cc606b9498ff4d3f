#include "host/core/update_error.h"

#include <cerrno>

#include "common/platform.hpp"

namespace host::core {
namespace {

// What the user can do about a failed save, by the system's error.
const char* fileReason(int errnoValue) {
  const int quota = lumivexora::platform::disk_quota_errno();
  if (errnoValue == ENOSPC || (quota != 0 && errnoValue == quota)) return "нет места на диске";
  switch (errnoValue) {
    case EROFS:
      return "диск доступен только для чтения";
    case EISDIR:
      return "на месте файла находится папка с тем же именем";
    case ENOTDIR:
    case EEXIST:
      return "на месте папки находится файл";
    case EACCES:
    case EPERM:
      return "нет прав на запись в папку";
    case EIO:
      return "ошибка чтения или записи диска";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case ENOMEM:
      return "недостаточно памяти";
    case ENAMETOOLONG:
      return "слишком длинный путь к папке";
    default:
      return nullptr;
  }
}

const char* networkReason(NetworkFailure failure) {
  switch (failure) {
    case NetworkFailure::timedOut:
      return "Сервер обновлений не ответил вовремя. Проверьте подключение к интернету и "
             "повторите попытку.";
    case NetworkFailure::hostNotFound:
      return "Сервер обновлений не найден. Проверьте подключение к интернету.";
    case NetworkFailure::refused:
      return "Сервер обновлений не принимает соединения. Повторите попытку позже.";
    case NetworkFailure::secureChannel:
      return "Не удалось установить защищённое соединение с сервером обновлений. Проверьте "
             "дату и время на компьютере.";
    case NetworkFailure::proxy:
      return "Не удалось связаться с сервером обновлений через прокси-сервер. Проверьте "
             "настройки прокси.";
    case NetworkFailure::other:
      break;
  }
  return "Связь с сервером обновлений прервалась. Проверьте подключение к интернету и "
         "повторите попытку.";
}

}  // namespace

UpdateError updateError(std::string message) {
  return {kUpdateErrorDomain, 1, std::move(message), {}};
}

UpdateError fileError(int errnoValue, std::string detail) {
  const char* reason = fileReason(errnoValue);
  std::string message = reason ? std::string("Не удалось сохранить обновление: ") + reason + "."
                               : std::string("Не удалось сохранить обновление.");
  return {kFileErrorDomain, errnoValue, std::move(message), std::move(detail)};
}

UpdateError networkError(NetworkFailure failure, int code, std::string detail) {
  return {kNetworkErrorDomain, code, networkReason(failure), std::move(detail)};
}

UpdateError jsonError(std::string description) {
  std::string detail = description;
  return {kJsonErrorDomain, 0, std::move(description), std::move(detail)};
}

}  // namespace host::core
