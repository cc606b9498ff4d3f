#pragma once

#include <QString>

// How an update check or download fails: every failure carries a Russian message for the user;
// failures of the network or the file system keep the system's own description for the log.
namespace host::update {

inline constexpr const char* kUpdateErrorDomain = "ru.lumivexora.print.update";
inline constexpr const char* kNetworkErrorDomain = "network";
inline constexpr const char* kFileErrorDomain = "file";
inline constexpr const char* kJsonErrorDomain = "json";

struct UpdateError {
  QString domain;
  int code = 0;
  QString message;  // what the user reads
  QString detail;   // the system's own description (English), for the log; empty for the host's

  bool isUpdateError() const { return domain == QLatin1String(kUpdateErrorDomain); }
};

// The host's own failure: the update domain, code 1.
UpdateError updateError(const QString& message);
// A failure of the file system while the package is saved: the reason for `errnoValue` (0 when
// unknown) in the message, such as "Не удалось сохранить обновление: нет места на диске.".
UpdateError fileError(int errnoValue, const QString& detail);
// A failure of the network (`code` is a QNetworkReply::NetworkError): what happened and what to
// check, such as "Сервер обновлений не ответил вовремя. …".
UpdateError networkError(int code, const QString& detail);
// The JSON reader's refusal of a manifest (never shown: every failed check looks the same).
UpdateError jsonError(const QString& description);

// The fixed messages.
namespace messages {
inline constexpr const char* invalidVersion = "Сервер опубликовал некорректный номер версии.";
inline constexpr const char* invalidBuild = "Адрес или контрольная сумма обновления некорректны.";
inline constexpr const char* serverUnavailable = "Сервер обновлений временно недоступен.";
inline constexpr const char* downloadFailed = "Не удалось скачать обновление.";
inline constexpr const char* invalidSize = "Файл обновления имеет недопустимый размер.";
inline constexpr const char* digestMismatch = "Контрольная сумма обновления не совпала.";
}  // namespace messages

// "Сборка для <platform> пока не опубликована."
QString buildMissingMessage(const QString& platformName);

}  // namespace host::update
