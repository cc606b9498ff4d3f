#include "host/update/update_error.h"

#include <errno.h>

#include <QNetworkReply>

namespace host::update {
namespace {

// What the user can do about a failed save, by the system's error.
const char* fileReason(int errnoValue) {
  switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
      return "нет места на диске";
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

const char* networkReason(int code) {
  switch (static_cast<QNetworkReply::NetworkError>(code)) {
    case QNetworkReply::TimeoutError:
    // The idle limit ends a reply as cancelled; the host cancels no transfer otherwise.
    case QNetworkReply::OperationCanceledError:
      return "Сервер обновлений не ответил вовремя. Проверьте подключение к интернету и "
             "повторите попытку.";
    case QNetworkReply::HostNotFoundError:
      return "Сервер обновлений не найден. Проверьте подключение к интернету.";
    case QNetworkReply::ConnectionRefusedError:
      return "Сервер обновлений не принимает соединения. Повторите попытку позже.";
    case QNetworkReply::SslHandshakeFailedError:
      return "Не удалось установить защищённое соединение с сервером обновлений. Проверьте "
             "дату и время на компьютере.";
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
      return "Не удалось связаться с сервером обновлений через прокси-сервер. Проверьте "
             "настройки прокси.";
    default:
      return "Связь с сервером обновлений прервалась. Проверьте подключение к интернету и "
             "повторите попытку.";
  }
}

}  // namespace

UpdateError updateError(const QString& message) {
  return {QString::fromLatin1(kUpdateErrorDomain), 1, message, {}};
}

UpdateError fileError(int errnoValue, const QString& detail) {
  const char* reason = fileReason(errnoValue);
  const QString message =
      reason ? QStringLiteral("Не удалось сохранить обновление: %1.").arg(QString::fromUtf8(reason))
             : QStringLiteral("Не удалось сохранить обновление.");
  return {QString::fromLatin1(kFileErrorDomain), errnoValue, message, detail};
}

UpdateError networkError(int code, const QString& detail) {
  return {QString::fromLatin1(kNetworkErrorDomain), code, QString::fromUtf8(networkReason(code)),
          detail};
}

UpdateError jsonError(const QString& description) {
  return {QString::fromLatin1(kJsonErrorDomain), 0, description, description};
}

QString buildMissingMessage(const QString& platformName) {
  return QStringLiteral("Сборка для ") + platformName + QStringLiteral(" пока не опубликована.");
}

}  // namespace host::update
