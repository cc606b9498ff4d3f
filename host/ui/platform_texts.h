/*
 * Holds two sets of the same constants and picks one at compile time, so callers need no platform
 * checks of their own. A name added to one branch has to be added to the other, or the other
 * platform stops building. The texts are UTF-8 bytes and have to be converted with
 * `QString::fromUtf8`.
 */
#pragma once

// The few window and alert texts that name the operating system, chosen in this one place.
namespace host::texts {

#if defined(__APPLE__)
inline constexpr const char* printersHeading = "Принтеры macOS";
inline constexpr const char* checkingDetails = "Проверяем локальное подключение и очередь macOS.";
inline constexpr const char* reinstallDetails = "Переустановите приложение из исходного DMG.";
inline constexpr const char* loginItemTitle = "Запускать автоматически после входа в macOS";
inline constexpr const char* loginItemFailureAdvice =
    "Переместите программу в папку «Программы» и повторите попытку.";
// The leading space is part of the text: it is appended straight to a version, giving "Версия
// 1.4.0 скачана — откройте DMG."
inline constexpr const char* downloadedSuffix = " скачана — откройте DMG.";
inline constexpr const char* closingNote =
    "Окно можно закрыть — программа останется в строке меню.";
#else
// Used on every platform other than Apple's, so the wording names no particular system.
inline constexpr const char* printersHeading = "Принтеры";
inline constexpr const char* checkingDetails = "Проверяем локальное подключение и очередь печати.";
inline constexpr const char* reinstallDetails = "Переустановите приложение из исходного пакета.";
inline constexpr const char* loginItemTitle = "Запускать автоматически после входа в систему";
inline constexpr const char* loginItemFailureAdvice =
    "Проверьте, что папка автозапуска доступна для записи, и повторите попытку.";
inline constexpr const char* downloadedSuffix = " скачана — откройте пакет.";
// Ends with a full stop because the footer continues with " Версия …".
inline constexpr const char* closingNote =
    "Окно можно закрыть — программа останется в области уведомлений.";
#endif

}  // namespace host::texts
