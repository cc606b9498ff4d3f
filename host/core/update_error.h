#pragma once

#include <string>

// How an update check or download fails: every failure carries a Russian message for the user;
// failures of the network or the file system keep the system's own description for the log.
namespace host::core {

inline constexpr const char* kUpdateErrorDomain = "ru.lumivexora.print.update";
inline constexpr const char* kNetworkErrorDomain = "network";
inline constexpr const char* kFileErrorDomain = "file";
inline constexpr const char* kJsonErrorDomain = "json";

struct UpdateError {
  std::string domain;
  int code = 0;
  std::string message;  // what the user reads
  std::string detail;   // the system's own description (English), for the log; empty for ours

  bool isUpdateError() const { return domain == kUpdateErrorDomain; }
};

// What went wrong on the way to the update server, as the shell's client reports it.
enum class NetworkFailure { timedOut, hostNotFound, refused, secureChannel, proxy, other };

// The host's own failure: the update domain, code 1.
UpdateError updateError(std::string message);
// A failure of the file system while the package is saved: the reason for `errnoValue` (0 when
// unknown) in the message, such as "Не удалось сохранить обновление: нет места на диске.".
UpdateError fileError(int errnoValue, std::string detail);
// A failure of the network: what happened and what to check, with the client's own `code`.
UpdateError networkError(NetworkFailure failure, int code, std::string detail);
// The JSON reader's refusal of a manifest (never shown: every failed check looks the same).
UpdateError jsonError(std::string description);

}  // namespace host::core
