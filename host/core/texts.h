#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/core/agent_process.h"
#include "host/core/documents.h"
#include "host/core/presenter.h"
#include "host/core/settings.h"
#include "host/core/update_error.h"

// Every text a person reads (window, tray, alerts, dialogs), in Russian, made here and nowhere
// else: fixed labels by name, and conditions with their data turned into text. The platform's
// words (the tray's place, the package kind) follow the Wording.
namespace host::core::texts {

// --- The agent's state (the status card and the tray).
enum class AgentState {
  checking,            // before the first poll's result
  starting,            // a poll failed: the agent is (re)started
  keepsEnding,         // starting, and the agent ends right after every start
  endingLeftover,      // an agent an earlier host left on the port is asked to end
  notAnswering,        // the agent runs but stopped answering: it is replaced
  ready,               // version, architecture, deviceId
  oldService,          // another program's agent of `version` holds the port
  portTaken,           // another program holds `port`
  portSettingInvalid,  // `value` is no port
  portPrivileged,      // `value` is below `port`, the first this user may listen on
  agentMissing,        // the agent program is not where it belongs
  launchFailed,        // the system did not start it: `launch`
  versionMismatch,     // the agent this host started is of another version, nothing replaced
  programUpdated,      // the programs were replaced: the host starts again
};

struct AgentCondition {
  AgentState state = AgentState::checking;
  std::string version;
  std::string architecture;
  std::string deviceId;
  std::string value;
  int port = 0;
  LaunchOutcome launch = LaunchOutcome::failed;
};

StatusView agentStatus(const AgentCondition& condition, Wording wording);

// --- The window's fixed texts.
std::string windowTitle(const std::string& version);  // "Агент OSTRIVEL 0.6.4"
inline constexpr const char* kProductName = "Агент OSTRIVEL";
inline constexpr const char* kTagline = "Подпись документов и прямая печать из кабинета";
inline constexpr const char* kSigningInitialLine =
    "Подпись: подключите агент в разделе «Интеграции» кабинета.";
inline constexpr const char* kRefreshButton = "Обновить";
inline constexpr const char* kUpdateInitialText = "Проверяем наличие обновления…";
inline constexpr const char* kUpdateInitialButton = "Проверить обновления";
inline constexpr const char* kPortalButton = "Открыть кабинет";
inline constexpr const char* kLogButton = "Показать журнал";
inline constexpr const char* kNoPrinters = "Принтеры не подключены. Подпись работает без принтера.";
std::string printersHeading(Wording wording);
std::string loginItemTitle(Wording wording);
// "Окно можно закрыть — программа останется в области уведомлений. Версия 0.6.4, Linux x86-64."
std::string footer(const std::string& version, const std::string& platformName, Wording wording);

// --- The tray menu.
inline constexpr const char* kTrayOpenWindow = "Открыть «Агент OSTRIVEL»";
inline constexpr const char* kTrayChecking = "Проверяем службу…";
inline constexpr const char* kTrayQuit = "Завершить программу";
// "Агент OSTRIVEL" and the status title on the next line.
std::string trayToolTip(const std::string& statusTitle);

// --- Printers.
struct PrinterLine {
  std::string name;
  bool isDefault = false;
  std::optional<std::string> state;  // "idle", "printing", "stopped"
  std::optional<bool> acceptingJobs;
};
// "P  ·  приостановлен  ·  не принимает задания  ·  по умолчанию"
std::string printerRow(const PrinterLine& printer);

// --- Signing.
// "Подпись: <message>", and " · <organisation>" when there is one.
std::string signingLine(const std::string& message, const std::optional<std::string>& organisation);
// "Подпись: " followed by the failure's message.
std::string signingFailure(const std::string& message);
enum class SigningButton { openPortal, allowAccess, waiting };
ButtonView signingButton(SigningButton state);
inline constexpr const char* kUnlockFailed =
    "Не удалось проверить доступ. Повторите попытку в приложении.";
inline constexpr const char* kWakeCheckFailed = "Проверка после сна временно недоступна";

// --- Pairing.
inline constexpr const char* kPairingTitle = "Подключение агента";
inline constexpr const char* kPairingFailed =
    "Не удалось подтвердить подключение. Повторите «Открыть Агент OSTRIVEL» в кабинете.";
inline constexpr const char* kPairingDamaged = "Запрос подключения повреждён.";
// "Порт 43127 занят другой программой: приложение ей ничего не передаёт."
std::string portTakenRefusal(int port);
Confirmation pairingConfirmation(const PairingPreview& offer);

// --- Update row.
UpdateRowView updateChecking();
UpdateRowView updateCheckFailed(bool offerKnown);
UpdateRowView updateAvailable(const std::string& version);
UpdateRowView updateCurrent(const std::string& appVersion);
// The row of a download under way (`percent` absent before the size is known).
std::string updateDownloading(const std::string& filename, std::optional<int> percent);
UpdateRowView updateDownloaded(const std::string& version, Wording wording);
UpdateRowView updateDownloadFailed();
inline constexpr const char* kUpdateNotDownloadedTitle = "Обновление не скачано";

// --- Update failures, as the user reads them.
namespace update {
inline constexpr const char* invalidVersion = "Сервер опубликовал некорректный номер версии.";
inline constexpr const char* invalidBuild = "Адрес или контрольная сумма обновления некорректны.";
inline constexpr const char* serverUnavailable = "Сервер обновлений временно недоступен.";
inline constexpr const char* downloadFailed = "Не удалось скачать обновление.";
inline constexpr const char* invalidSize = "Файл обновления имеет недопустимый размер.";
inline constexpr const char* digestMismatch = "Контрольная сумма обновления не совпала.";
inline constexpr const char* digestFailed = "Не удалось проверить контрольную сумму обновления.";
// "Сборка для <platform> пока не опубликована."
std::string buildMissing(const std::string& platformName);
// Why a package could not be saved, as the file system said it.
enum class FileFailure {
  noSpace,
  readOnly,
  folderInThePlace,
  fileInThePlace,
  noPermission,
  diskError,
  tooManyFiles,
  noMemory,
  pathTooLong,
  unknown,
};
// "Не удалось сохранить обновление: нет места на диске."
std::string fileFailure(FileFailure failure);
// What happened on the way to the update server, and what to check.
std::string networkFailure(NetworkFailure failure);
}  // namespace update

// The name of this build's platform in the window and the update row: "Linux x86-64".
std::string platformName(Wording wording);

// --- Alerts.
inline constexpr const char* kAlertButton = "Понятно";
inline constexpr const char* kLogUnavailableTitle = "Журнал недоступен";
std::string logUnavailable(const std::string& path);
inline constexpr const char* kLoginItemFailedTitle = "Не удалось изменить автозапуск";
std::string loginItemFailed(const std::string& systemError, Wording wording);
// The check box's tool tip where the system has no login item for the program.
std::string loginItemUnsupported(Wording wording);
inline constexpr const char* kMoveProgramTitle = "Переместите программу";
inline constexpr const char* kMoveProgram =
    "Перетащите «Агент OSTRIVEL» из образа диска в папку «Программы», затем откройте "
    "установленную копию.";

// --- A start that does not become the host.
enum class StartRefusal { notAnswering, linkTooLong, noSoundPlace };
std::string startRefusal(StartRefusal why, const std::string& place);

}  // namespace host::core::texts
