/*
 * Turns states, failure kinds and decoded values into the finished Russian texts and view records
 * that the user sees. The functions keep no state: a result follows from the arguments and fixed
 * constants, with Wording choosing the phrases that differ between systems. Several switches leave
 * their general case to a return after the switch, which also serves a value outside the enum. The
 * helpers at the top shorten values at UTF-8 character boundaries, so a cut does not leave half a
 * character in a label.
 */
#include "host/core/texts.h"

#include <string_view>

namespace host::core::texts {
namespace {

// Two blanks on each side, for the rows of the printers table; the other texts here write a
// narrower " · " of their own.
constexpr std::string_view kSeparator = "  ·  ";

// A refused launch is the one outcome that asks for a reinstall, since another attempt would meet
// the same file; the other texts promise a new attempt.
std::string launchFailure(LaunchOutcome outcome) {
  switch (outcome) {
    case LaunchOutcome::refused:
      // The file is there and executable (checked before): the system refused to run it.
      return "Система не смогла запустить программу службы: файл повреждён или не подходит для "
             "этого компьютера. Переустановите приложение.";
    case LaunchOutcome::timedOut:
      return "Программа службы не запустилась вовремя. Приложение повторит попытку "
             "автоматически.";
    // An outcome added to the enum later also lands here and gets the general text.
    default:
      return "Программа службы не запустилась. Приложение повторит попытку автоматически.";
  }
}

std::string reinstallDetails(Wording wording) {
  return wording == Wording::macos ? "Переустановите приложение из исходного DMG."
                                   : "Переустановите приложение из исходного пакета.";
}

// The last `count` characters of UTF-8 `text`.
std::string lastCharacters(const std::string& text, std::size_t count) {
  // Walks back byte by byte and counts only bytes that do not continue a character (continuation
  // bytes look like 10xxxxxx), so it stops on a first byte. For "aб" and a count of 1 it passes
  // 0xB1, counts 0xD0 and returns "б". A text shorter than the count comes back whole.
  std::size_t at = text.size();
  while (at > 0 && count > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --count;
  }
  return text.substr(at);
}

std::string marker(bool on) {
  return on ? "✓" : "—";
}

// The limit of 12 is in bytes, so six Cyrillic letters already fill it. The cut moves back while
// it stands on a continuation byte: for one Latin letter followed by Cyrillic ones, byte 12 is the
// second half of the sixth Cyrillic letter, so the cut goes to 11 and five of them are kept.
std::string portSettingValue(const std::string& value) {
  // The card holds two lines: a long value is cut there, the log keeps it whole.
  if (value.size() <= 12) return value;
  // Cut at a character's start.
  std::size_t cut = 12;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return value.substr(0, cut) + "…";
}

}  // namespace

// Which fields of the condition count depends on the state: version, architecture and device go
// into the ready text, the raw setting into the two port-setting texts, the launch outcome into
// launchFailed. A caller has to fill those its state uses.
StatusView agentStatus(const AgentCondition& c, Wording wording) {
  const std::string port = std::to_string(c.port);
  switch (c.state) {
    // This state, starting, keepsEnding and endingLeftover share one title; the tint and the
    // details tell them apart.
    case AgentState::checking:
      return {false, Tint::checking, "Служба запускается…",
              wording == Wording::macos ? "Проверяем локальное подключение и очередь macOS."
                                        : "Проверяем локальное подключение и очередь печати."};
    case AgentState::starting:
      return {false, Tint::orange, "Служба запускается…",
              "Приложение повторит подключение автоматически."};
    // The taken port is named as the usual cause, not as a finding, so the text also sends the
    // reader to the log.
    case AgentState::keepsEnding:
      return {false, Tint::orange, "Служба запускается…",
              "Служба завершается сразу после запуска; чаще всего порт " + port +
                  " занят другой программой. Причина записана в журнале."};
    case AgentState::endingLeftover:
      return {false, Tint::orange, "Служба запускается…",
              "Завершаем службу, которая осталась от прошлого запуска программы."};
    case AgentState::notAnswering:
      return {false, Tint::orange, "Служба не отвечает",
              "Служба перестала отвечать, приложение запускает её заново. Причина записана в "
              "журнале."};
    // The one state that sets `ready` and the green tint.
    case AgentState::ready:
      return {true, Tint::green, "Агент работает",
              "Версия " + c.version + " · " + c.architecture + " · устройство " + c.deviceId};
    case AgentState::oldService:
      return {false, Tint::orange, "Найдена старая служба версии " + c.version,
              "Завершите старую версию программы и снова откройте эту."};
    case AgentState::portTaken:
      return {false, Tint::red, "Порт " + port + " занят другой программой",
              "На порту " + port +
                  " отвечает не служба этой программы: приложение ничего ей не передаёт. "
                  "Завершите программу, которая занимает порт, и служба запустится "
                  "автоматически."};
    // Port numbers have 16 bits, hence the upper bound of 65535; the value is shortened so that a
    // long one does not push the advice off the card.
    case AgentState::portSettingInvalid:
      return {false, Tint::red, "Неверная настройка порта службы",
              "LUMIVEXORA_PRINT_PORT «" + portSettingValue(c.value) +
                  "» — не номер порта. Укажите число от 1 до 65535 или удалите настройку."};
    // Here the port is the lowest one the user may take, not the one in the setting: with 1024 the
    // text says that ports below 1024 need an administrator and asks for 1024 to 65535.
    case AgentState::portPrivileged:
      return {false, Tint::red, "Неверная настройка порта службы",
              "LUMIVEXORA_PRINT_PORT «" + portSettingValue(c.value) + "» — порт ниже " + port +
                  " доступен только администратору. Укажите число от " + port +
                  " до 65535 или удалите настройку."};
    case AgentState::agentMissing:
      return {false, Tint::red, "Служба печати отсутствует", reinstallDetails(wording)};
    case AgentState::launchFailed:
      return {false, Tint::red, "Не удалось запустить службу", launchFailure(c.launch)};
    case AgentState::versionMismatch:
      return {false, Tint::red, "Версия службы не совпадает с программой",
              "Служба и программа установлены из разных пакетов. Переустановите приложение."};
    case AgentState::programUpdated:
      return {false, Tint::orange, "Программа обновлена",
              "Перезапускаем программу, чтобы работать с новой службой."};
  }
  // The switch has no default, so a compiler can warn when a state is added without a text. A
  // value outside the enum gives the view's defaults: not ready, the checking tint, empty texts.
  return {};
}

std::string windowTitle(const std::string& version) {
  return std::string(kProductName) + " " + version;
}

std::string printersHeading(Wording wording) {
  return wording == Wording::macos ? "Принтеры macOS" : "Принтеры";
}

std::string loginItemTitle(Wording wording) {
  switch (wording) {
    case Wording::macos:
      return "Запускать автоматически после входа в macOS";
    case Wording::windows:
      return "Запускать автоматически после входа в Windows";
    // Leaves the switch for the phrase that names no system.
    case Wording::freedesktop:
      break;
  }
  return "Запускать автоматически после входа в систему";
}

std::string footer(const std::string& version, const std::string& platformName, Wording wording) {
  // Only macOS has the menu bar phrase; Windows shares the notification area with the freedesktop
  // systems.
  const std::string closing = wording == Wording::macos
                                  ? "Окно можно закрыть — программа останется в строке меню."
                                  : "Окно можно закрыть — программа останется в области "
                                    "уведомлений.";
  return closing + " Версия " + version + ", " + platformName + ".";
}

std::string trayToolTip(const std::string& statusTitle) {
  // The line feed puts the status on a second line, under the product's name.
  return std::string(kProductName) + "\n" + statusTitle;
}

std::string printerRow(const PrinterLine& printer) {
  // The marks are independent and keep this order: a stopped default printer "P" reads "P  ·
  // приостановлен  ·  по умолчанию".
  std::string text = printer.name;
  // An exact match: a printer in another state gets no mark for it.
  if (printer.state == "stopped") text.append(kSeparator).append("приостановлен");
  if (printer.acceptingJobs == false) text.append(kSeparator).append("не принимает задания");
  if (printer.isDefault) text.append(kSeparator).append("по умолчанию");
  return text;
}

std::string signingLine(const std::string& message,
                        const std::optional<std::string>& organisation) {
  std::string line = "Подпись: " + message;
  // The separator comes with the organisation, so a line without one does not end in a stray dot.
  if (organisation) line += " · " + *organisation;
  return line;
}

std::string signingFailure(const std::string& message) {
  // The same prefix as in signingLine, so a failure reads as the same line with another message.
  return "Подпись: " + message;
}

ButtonView signingButton(SigningButton state) {
  switch (state) {
    // The only state with the button off: a click cannot ask again while the permission is
    // awaited.
    case SigningButton::waiting:
      return {"Ожидаем разрешение…", false};
    case SigningButton::allowAccess:
      return {"Разрешить доступ", true};
    case SigningButton::openPortal:
      break;
  }
  return {"Настроить в кабинете", true};
}

std::string portTakenRefusal(int port) {
  return "Порт " + std::to_string(port) +
         " занят другой программой: приложение ей ничего не передаёт.";
}

Confirmation pairingConfirmation(const PairingPreview& offer) {
  // Empty strings become blank lines and divide the organisation, the certificate and the options.
  // Only the exact "production" reads as the working account; other values read as the test one.
  // The certificate is shown by the last 8 characters of its thumbprint. The first option is
  // called "Автоподписание FBS" only when autoSign is on without autoPrepareFbs; with autoSign off
  // it has the other label, behind a dash.
  std::vector<std::string> lines{
      offer.organizationName,
      "ИНН " + offer.inn + " · " +
          (offer.environment == "production" ? "Рабочий кабинет" : "Тестовый кабинет"),
      "",
      "УКЭП …" + lastCharacters(offer.certificateThumbprint, 8),
      "Действует до " + offer.certificateValidTo,
      "",
      marker(offer.autoSign) + " " +
          (offer.autoSign && !offer.autoPrepareFbs ? "Автоподписание FBS"
                                                   : "Автоматический вывод FBS"),
      marker(offer.renewTrueApi) + " Продление ЧЗ",
      marker(offer.renewSuz) + " Продление СУЗ"};
  // The place matters only for automatic preparation. Without a fiasId the label stands with
  // nothing after it; the КПП part is added only when there is one.
  if (offer.autoPrepareFbs) {
    std::string place = "Место выбытия: " + offer.fiasId.value_or("");
    if (offer.kpp) place += " · КПП " + *offer.kpp;
    lines.push_back(std::move(place));
  }
  std::string details;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line feed goes before each line but the first, so the details do not end in an empty line.
    if (i > 0) details += '\n';
    details += lines[i];
  }
  return {kProductName, "Подключить Агент OSTRIVEL?", details, "Подключить и подтвердить УКЭП",
          "Отмена"};
}

UpdateRowView updateChecking() {
  // The button is off while the check runs, so a click cannot start a second one.
  return {kUpdateInitialText, UpdateRowView::Tint::secondary, {"Проверяем…", false}};
}

// A failed check does not withdraw an update found earlier: with `offerKnown` the button still
// offers the download, while the label tells of the failure.
UpdateRowView updateCheckFailed(bool offerKnown) {
  return {"Не удалось проверить обновление — повторим позже.",
          UpdateRowView::Tint::secondary,
          {offerKnown ? "Скачать обновление" : "Проверить снова", true}};
}

UpdateRowView updateAvailable(const std::string& version) {
  return {"Доступна новая версия " + version,
          UpdateRowView::Tint::orange,
          {"Скачать обновление", true}};
}

UpdateRowView updateCurrent(const std::string& appVersion) {
  return {"Установлена актуальная версия " + appVersion,
          UpdateRowView::Tint::secondary,
          {kUpdateInitialButton, true}};
}

std::string updateDownloading(const std::string& filename, std::optional<int> percent) {
  // Without a percentage the text ends at the ellipsis instead of showing a made-up 0. A value is
  // printed as given, with no clamping: 42 adds " 42 %".
  if (!percent) return "Скачиваем " + filename + "…";
  return "Скачиваем " + filename + "… " + std::to_string(*percent) + " %";
}

UpdateRowView updateDownloaded(const std::string& version, Wording wording) {
  const std::string suffix =
      wording == Wording::macos ? " скачана — откройте DMG." : " скачана — откройте пакет.";
  // The button stays on after success, so the same version can be fetched once more.
  return {"Версия " + version + suffix, UpdateRowView::Tint::green, {"Скачать ещё раз", true}};
}

UpdateRowView updateDownloadFailed() {
  // The button carries the same words as the offer itself, so a click reads as a new attempt.
  return {"Не удалось скачать обновление.", UpdateRowView::Tint::red, {"Скачать обновление", true}};
}

namespace update {

std::string buildMissing(const std::string& platformName) {
  return "Сборка для " + platformName + " пока не опубликована.";
}

std::string fileFailure(FileFailure failure) {
  // Stays null for `unknown` and for a value outside the enum; the sentence then ends without a
  // colon and a reason.
  const char* reason = nullptr;
  switch (failure) {
    case FileFailure::noSpace:
      reason = "нет места на диске";
      break;
    case FileFailure::readOnly:
      reason = "диск доступен только для чтения";
      break;
    // This and the next case mirror each other: here a folder stands where the file should go,
    // there a file stands where a folder is needed.
    case FileFailure::folderInThePlace:
      reason = "на месте файла находится папка с тем же именем";
      break;
    case FileFailure::fileInThePlace:
      reason = "на месте папки находится файл";
      break;
    case FileFailure::noPermission:
      reason = "нет прав на запись в папку";
      break;
    case FileFailure::diskError:
      reason = "ошибка чтения или записи диска";
      break;
    case FileFailure::tooManyFiles:
      reason = "открыто слишком много файлов";
      break;
    case FileFailure::noMemory:
      reason = "недостаточно памяти";
      break;
    case FileFailure::pathTooLong:
      reason = "слишком длинный путь к папке";
      break;
    case FileFailure::unknown:
      break;
  }
  if (!reason) return "Не удалось сохранить обновление.";
  return std::string("Не удалось сохранить обновление: ") + reason + ".";
}

std::string networkFailure(NetworkFailure failure) {
  switch (failure) {
    case NetworkFailure::timedOut:
      return "Сервер обновлений не ответил вовремя. Проверьте подключение к интернету и "
             "повторите попытку.";
    case NetworkFailure::hostNotFound:
      return "Сервер обновлений не найден. Проверьте подключение к интернету.";
    case NetworkFailure::refused:
      return "Сервер обновлений не принимает соединения. Повторите попытку позже.";
    // The advice names the clock because a certificate's validity is judged by the computer's
    // date: a wrong one makes a good certificate look expired or not yet valid.
    case NetworkFailure::secureChannel:
      return "Не удалось установить защищённое соединение с сервером обновлений. Проверьте "
             "дату и время на компьютере.";
    case NetworkFailure::proxy:
      return "Не удалось связаться с сервером обновлений через прокси-сервер. Проверьте "
             "настройки прокси.";
    // Goes to the general text below, which speaks of a broken connection and names no cause.
    case NetworkFailure::other:
      break;
  }
  return "Связь с сервером обновлений прервалась. Проверьте подключение к интернету и "
         "повторите попытку.";
}

}  // namespace update

std::string platformName(Wording wording) {
  switch (wording) {
    case Wording::macos:
      return "Mac с процессором M";
    case Wording::windows:
      return "Windows x64";
    case Wording::freedesktop:
      break;
  }
  return "Linux x86-64";
}

std::string logUnavailable(const std::string& path) {
  return "Не удалось создать файл журнала " + path + ". Проверьте, что папка доступна для записи.";
}

std::string loginItemFailed(const std::string& systemError, Wording wording) {
  const std::string advice =
      wording == Wording::macos
          ? "Переместите программу в папку «Программы» и повторите попытку."
          : "Проверьте, что папка автозапуска доступна для записи, и повторите попытку.";
  // The advice comes first; the system's own words follow unchanged after an empty line.
  return advice + "\n\n" + systemError;
}

std::string loginItemUnsupported(Wording wording) {
  return wording == Wording::macos ? "Автозапуск из приложения поддерживается начиная с macOS 13."
                                   : "Автозапуск недоступен на этом компьютере.";
}

// `place` appears only in the noSoundPlace text; the other reasons ignore it.
std::string startRefusal(StartRefusal why, const std::string& place) {
  switch (why) {
    case StartRefusal::linkTooLong:
      return "Программа уже запущена, но ссылка слишком длинная, чтобы её передать. Откройте "
             "«Открыть Агент OSTRIVEL» в кабинете ещё раз.";
    // Here it is not known whether another instance runs, so the text does not claim it, unlike
    // the other two.
    case StartRefusal::noSoundPlace:
      return "Не удалось проверить, не запущена ли программа уже: папка " + place +
             " недоступна или открыта другим пользователям. Проверьте права на неё и запустите "
             "программу снова.";
    case StartRefusal::notAnswering:
      break;
  }
  return "Программа уже запущена, но не отвечает. Завершите её и запустите снова.";
}

}  // namespace host::core::texts
