// The one mapping from the agent's errors to answers, and the Russian texts for errors that carry
// none of their own: chosen by kind and type, never by an error's words.
#include "agent/routes/failure_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

#include "agent/errors.hpp"
#include "agent/routes/answers.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "tests/support/log_capture.hpp"

namespace lumivexora {
namespace {

// Serves both as the full answer when nothing more is known and as the beginning of a longer one,
// such as this text followed by ": нет места на диске".
constexpr char PRINTING[] = "Не удалось выполнить операцию печати";

// The full-disk error carries a path under /tmp in its words, and the expected text has none: only
// the error number is used. A command time-out is the exception to the common beginning, with a
// sentence of its own.
TEST(FailureText, ErrorsWithoutTheirOwnText_RussianByTypeWithoutPaths) {
  const std::string printing = PRINTING;
  struct Case {
    const char* name;
    // An exception_ptr keeps the thrown object with its full type, so one table can hold unrelated
    // errors.
    std::exception_ptr error;
    std::string expected;
  } cases[] = {
      {"tool time-out", std::make_exception_ptr(CommandTimeout("command timed out: /usr/bin/lp")),
       "CUPS не отвечает"},
      {"full disk",
       std::make_exception_ptr(
           std::system_error(ENOSPC, std::generic_category(), "write /tmp/lumivexora-a1b2c3.tspl")),
       printing + ": нет места на диске"},
      {"read-only disk",
       std::make_exception_ptr(std::system_error(EROFS, std::generic_category(), "create")),
       printing + ": диск доступен только для чтения"},
      {"memory", std::make_exception_ptr(std::bad_alloc()), printing + ": недостаточно памяти"},
      // Words are never read: an English text that names a fault is still just a failure.
      {"words that name a fault",
       std::make_exception_ptr(std::runtime_error("lpstat: Scheduler is not running.")), printing},
      {"anything else", std::make_exception_ptr(std::runtime_error("lp: crashed")), printing},
  };
  for (const auto& c : cases) {
    try {
      // Thrown again to get a reference for seller_text. Catching by reference keeps the derived
      // type, which is what the choice of text depends on; a copy into std::exception would lose
      // it.
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      EXPECT_EQ(agent::seller_text(error, PRINTING), c.expected) << c.name;
    }
  }
}

// A refusal before queueing whose message is empty speaks through its nested cause.
template <typename Cause>
std::exception_ptr refusal_caused_by(const Cause& cause) {
  try {
    try {
      // Throws a copy with the static type Cause. This is why the helper is a template: through a
      // plain std::exception parameter the error number would be sliced off.
      throw cause;
    } catch (const std::exception& e) {
      // Must run inside the handler, because throw_with_nested takes the exception being handled
      // as the nested cause. The outer handler then captures the combined object.
      std::throw_with_nested(agent::PreSubmissionError("", e.what()));
    }
  } catch (...) {
    return std::current_exception();
  }
  // Not reached, since the block above leaves through its handler; it gives the function a return
  // value on every path.
  return nullptr;
}

// The status and code come from the kind of error, and the text from the error itself when it has
// one. Three kinds share 400 or 409 with another and are told apart by code or text. An empty text
// falls back: ENOENT nested in a refusal adds its reason to the common sentence, while a
// QueueError without text gives that sentence alone, not its "lpstat: odd" detail.
TEST(ErrorAnswers, EachKind_ItsStatusCodeAndText) {
  using agent::QueueError;
  // The same request serves every case, so differences between the answers come from the error
  // alone.
  http::Request request;
  request.method = "GET";
  request.target = "/v1/jobs/0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  const std::string printing = PRINTING;
  struct Case {
    const char* name;
    std::exception_ptr error;
    unsigned status;
    std::string code, text;
  } cases[] = {
      {"signing", std::make_exception_ptr(signing::SigningError("Подпись отключена")), 409,
       "signing_failed", "Подпись отключена"},
      {"invalid input", std::make_exception_ptr(agent::InvalidInput("Некорректный номер задания")),
       400, "invalid_request", "Некорректный номер задания"},
      {"refused before queueing",
       std::make_exception_ptr(
           agent::PreSubmissionError("Принтер не принимает задания", "lp: Destination ...")),
       400, "invalid_request", "Принтер не принимает задания"},
      {"refused, the cause says why",
       refusal_caused_by(std::system_error(ENOENT, std::generic_category(), "open /tmp/x")), 400,
       "invalid_request", printing + ": файл или папка не найдены"},
      {"permission", std::make_exception_ptr(agent::PermissionDenied("Только из приложения")), 403,
       "bridge_forbidden", "Только из приложения"},
      {"conflict", std::make_exception_ptr(agent::ConflictError("Задание уже напечатано")), 409,
       "job_conflict", "Задание уже напечатано"},
      {"not found", std::make_exception_ptr(agent::NotFoundError("Задание печати не найдено")), 404,
       "not_found", "Задание печати не найдено"},
      {"busy", std::make_exception_ptr(agent::Busy("Повторите через минуту")), 503, "agent_busy",
       "Повторите через минуту"},
      {"queue failure with a text",
       std::make_exception_ptr(QueueError(QueueError::Kind::not_running,
                                          "Служба печати CUPS не запущена", "lpstat: ...")),
       500, "print_failed", "Служба печати CUPS не запущена"},
      {"queue failure without one",
       std::make_exception_ptr(QueueError(QueueError::Kind::failed, "", "lpstat: odd")), 500,
       "print_failed", printing},
      {"system error", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category())),
       500, "print_failed", printing + ": нет места на диске"},
  };
  for (const auto& c : cases) {
    // Set up before the call so that whatever is logged while answering goes to the capture; no
    // expectation reads it.
    const test::LogCapture captured;

    const http::Response answer = agent::error_response(c.error, request, {});

    EXPECT_EQ(answer.status, c.status) << c.name;
    // Parsed and looked up by key, so the order of members does not matter, and a missing key
    // throws and fails the test.
    const auto body = json::parse(answer.body).as_object();
    EXPECT_EQ(body.at("code"), c.code.c_str()) << c.name;
    EXPECT_EQ(body.at("error"), c.text.c_str()) << c.name;
  }
}

}  // namespace
}  // namespace lumivexora
