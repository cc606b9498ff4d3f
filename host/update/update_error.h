#pragma once

#include <QString>

// How an update check or download fails: the host's own failures carry a fixed Russian
// message; failures of the network or the file system keep the system's description.
namespace host::update {

inline constexpr const char* kUpdateErrorDomain = "ru.lumivexora.print.update";
inline constexpr const char* kNetworkErrorDomain = "network";
inline constexpr const char* kFileErrorDomain = "file";
inline constexpr const char* kJsonErrorDomain = "json";

struct UpdateError {
  QString domain;
  int code = 0;
  QString message;  // what the user reads

  bool isUpdateError() const { return domain == QLatin1String(kUpdateErrorDomain); }
};

// The host's own failure: the update domain, code 1.
UpdateError updateError(const QString& message);
// A failure of the file system or the network, with the system's description.
UpdateError fileError(const QString& description);
UpdateError networkError(int code, const QString& description);
// The JSON reader's refusal of a manifest.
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
