/*
 * Checks how failures are turned into text for the seller. One test sorts messages into those that
 * may be shown as they are and those that may not; the other passes exceptions of several types to
 * the translation and compares the whole Russian result. Exact comparison is what proves that no
 * path or tool output slips through.
 */
#include "agent/routes/failure_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "agent/errors.hpp"
#include "common/process.hpp"

namespace lumivexora {
namespace {

// Names the operation that failed. It is the full answer for an unknown cause and the part before
// the colon for a recognised one.
constexpr char PRINTING[] = "Не удалось выполнить операцию печати";

TEST(FailureText, AgentsOwnMessages_Recognised_ToolAndSystemTextsNot) {
  // Several of these begin with a Latin word such as CUPS or Windows, so the first letter cannot
  // decide.
  const char* own[] = {
      "Выбранный принтер не найден в системе",
      "CUPS не вернул список принтеров",
      "Служба печати CUPS не запущена",
      "Windows не создала задание печати",
      "В задании ESC/POS нет этикеток",
      ("Система приняла задание, но не сообщила его номер. Проверьте, вышла ли этикетка; "
       "повторно не отправляйте до проверки."),
  };
  // Cyrillic alone is not enough: a queue name inside an English sentence and a Russian message
  // with a file path are both rejected. "\xd0" is the first half of a two-byte UTF-8 letter, so
  // the check must cope with text cut short.
  const char* foreign[] = {
      "command timed out after 20000 ms: /usr/bin/lpstat",
      "create temporary file in /home/seller/.lumivexora-print: Read-only file system",
      "Destination \"Lumi_Rejecting\" is not accepting jobs.",
      "Destination \"Этикетки\" is not accepting jobs.",
      "lp: Error - The printer or class does not exist.",
      "Не удалось открыть /home/seller/jobs.json",
      "\xd0",
      "",
  };
  for (const char* message : own) EXPECT_TRUE(agent::is_seller_message(message)) << message;
  for (const char* message : foreign) EXPECT_FALSE(agent::is_seller_message(message)) << message;
}

// The cause can show in the exception's type, its error code or only its text. ENOSPC is
// recognised by code, while a time-out rethrown as PreSubmissionError has lost its type and is
// known only by its wording.
TEST(FailureText, ForeignFailures_RussianByKindWithoutPaths) {
  const std::string printing = PRINTING;
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string expected;
  } cases[] = {
      {"tool time-out", std::make_exception_ptr(CommandTimeout("command timed out: /usr/bin/lp")),
       "CUPS не отвечает"},
      {"time-out passed on as a refusal",
       std::make_exception_ptr(
           agent::PreSubmissionError("command timed out after 20000 ms: /usr/bin/lpstat")),
       "CUPS не отвечает"},
      {"full disk",
       std::make_exception_ptr(
           std::system_error(ENOSPC, std::generic_category(), "write /tmp/lumivexora-a1b2c3.tspl")),
       printing + ": нет места на диске"},
      {"read-only disk as text",
       std::make_exception_ptr(std::runtime_error(
           "create temporary file in /home/seller/.lumivexora-print: Read-only file system")),
       printing + ": диск доступен только для чтения"},
      {"scheduler away",
       std::make_exception_ptr(std::runtime_error("cancel: Unable to connect to server.")),
       "CUPS не отвечает"},
      {"scheduler stopped",
       std::make_exception_ptr(std::runtime_error("lpstat: Scheduler is not running.")),
       "Служба печати CUPS не запущена"},
      {"rejecting queue",
       std::make_exception_ptr(
           agent::PreSubmissionError("Destination \"Lumi_Rejecting\" is not accepting jobs.")),
       "Принтер не принимает задания"},
      {"unknown printer",
       std::make_exception_ptr(
           std::runtime_error("lp: Error - The printer or class does not exist.")),
       "Выбранный принтер не найден в системе"},
      {"memory", std::make_exception_ptr(std::bad_alloc()), printing + ": недостаточно памяти"},
      {"anything else", std::make_exception_ptr(std::runtime_error("lp: crashed")), printing},
  };
  for (const auto& c : cases) {
    try {
      // Rethrown so that the translation gets a base reference to the original object, with its
      // real type intact.
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      EXPECT_EQ(agent::seller_text(error, PRINTING), c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace lumivexora
