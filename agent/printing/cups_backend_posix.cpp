#include "agent/printing/cups_backend.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

#include "agent/errors.hpp"
#include "agent/printing/cups_output.hpp"
#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace lumivexora::printing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLpstat = "/usr/bin/lpstat";
constexpr const char* kLpoptions = "/usr/bin/lpoptions";
constexpr const char* kLp = "/usr/bin/lp";
constexpr const char* kCancel = "/usr/bin/cancel";

constexpr double kCapabilitiesLifetimeSeconds = 60;
constexpr size_t kTitleCharacters = 100;
constexpr int kRequestIdPolls = 3;
constexpr auto kRequestIdPollPause = 150ms;
constexpr size_t kLoggedOutputCharacters = 500;

CommandRunner default_runner() {
  return [](const std::vector<std::string>& arguments) { return run_command(arguments); };
}

PollWait default_wait() {
  return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

// What a person reads when lp refused the job before queueing it.
std::string_view refusal_text(cups::LpRefusal refusal) {
  switch (refusal) {
    case cups::LpRefusal::not_accepting:
      return "Принтер не принимает задания";
    case cups::LpRefusal::too_many_jobs:
      return "В очереди печати слишком много заданий. Дождитесь, пока напечатаются отправленные "
             "этикетки, и отправьте задание снова";
    case cups::LpRefusal::no_such_printer:
      break;
  }
  return "Выбранный принтер не найден в системе";
}

using agent::QueueError;

// A CUPS tool that failed, as the person reads it: the scheduler away or stopped when its words
// say so; `when_silent` when it said nothing; otherwise no message of its own (the answer then
// names the operation). Its words go to the log.
QueueError tool_failure(const CommandResult& result, const char* when_silent) {
  const std::string words(ascii::trim(result.stderr_text));
  if (const auto fault = cups::scheduler_fault(words)) {
    return *fault == cups::SchedulerFault::unreachable
               ? QueueError(QueueError::Kind::silent, "CUPS не отвечает", words)
               : QueueError(QueueError::Kind::not_running, "Служба печати CUPS не запущена", words);
  }
  return QueueError(QueueError::Kind::failed, words.empty() ? when_silent : "", words);
}

std::vector<std::string> job_listing(const char* state, const std::string& printer) {
  return {kLpstat, "-W", state, "-o", printer};
}

// The request ids of `printer` in a per-printer job listing; none when the listing failed.
std::set<std::string> listed_ids(const CommandResult& listing, const std::string& printer) {
  if (listing.returncode != 0) return {};
  return cups::listed_request_ids(listing.stdout_text, printer);
}

// What a capability command printed; nothing when it failed, with a log line, since the
// capabilities only add to the printer list.
std::string capability_output(SharedReads& reads, const std::vector<std::string>& command) {
  const CommandResult result = reads.run(command);
  if (result.returncode == 0) return result.stdout_text;
  std::string line;
  for (const auto& word : command) line += (line.empty() ? "" : " ") + word;
  log::warning("CUPS capability lookup failed: " + line + " exited with " +
               std::to_string(result.returncode) +
               ", stderr=" + cups::quoted_for_log(result.stderr_text, kLoggedOutputCharacters));
  return {};
}

}  // namespace

CupsBackend::CupsBackend(CupsBackendOptions options)
    : runner_(options.runner ? std::move(options.runner) : default_runner()),
      reads_(runner_),
      status_reads_(runner_, options.status_gathering),
      clock_(options.clock ? *options.clock : system_clock()),
      wait_(options.wait ? std::move(options.wait) : default_wait()) {}

PrinterList CupsBackend::printer_list() {
  // One run for everything: each tool run costs more than all the parsing, and the host asks
  // every few seconds. The queues come from the state and acceptance lines; "-e" would only add
  // destinations that are no queue of the scheduler (printers seen on the network, lpoptions
  // instances) at a third more CPU time per run.
  const CommandResult listed = reads_.run({kLpstat, "-r", "-d", "-p", "-a"});
  std::optional<PrinterList> list = cups::printer_list(listed.stdout_text);
  if (!list) {
    throw QueueError(QueueError::Kind::not_running, "Служба печати CUPS не запущена",
                     "lpstat: scheduler is not running");
  }
  if (listed.returncode != 0 && !cups::reports_no_destinations(listed.stderr_text)) {
    throw tool_failure(listed, "CUPS не вернул список принтеров");
  }
  return std::move(*list);
}

std::optional<PrinterCapabilities> CupsBackend::printer_capabilities(const std::string& printer) {
  {
    std::lock_guard lock(cache_mutex_);
    const auto cached = capability_cache_.find(printer);
    if (cached != capability_cache_.end() &&
        clock_.monotonic() - cached->second.read_at < kCapabilitiesLifetimeSeconds) {
      return cached->second.capabilities;
    }
  }
  // Read without the lock: the commands may take a while, and two threads reading the same
  // printer at once only means that the later answer is kept. The details and the choices only
  // matter when the default options leave a member open, and every tool run costs more than
  // all the rest of a printer list answer, so they are read only then.
  const std::string options = capability_output(reads_, {kLpoptions, "-p", printer});
  std::string details, choices;
  if (!cups::make_and_model(options, {})) {
    details = capability_output(reads_, {kLpstat, "-l", "-p", printer});
  }
  if (!cups::dpi_option(options)) {
    choices = capability_output(reads_, {kLpoptions, "-p", printer, "-l"});
  }
  const PrinterCapabilities capabilities = cups::capabilities(details, options, choices);
  std::lock_guard lock(cache_mutex_);
  capability_cache_[printer] = CachedCapabilities{clock_.monotonic(), capabilities};
  return capabilities;
}

std::set<std::string> CupsBackend::listed_request_ids(const std::string& printer) {
  std::set<std::string> ids =
      listed_ids(reads_.run(job_listing("not-completed", printer)), printer);
  ids.merge(listed_ids(reads_.run(job_listing("completed", printer)), printer));
  return ids;
}

// Whether the printer exists and which of its jobs CUPS lists before ours is added. The three
// reads do not depend on each other, so they run side by side; their failures are judged in the
// order of a run one after another: the printer list's, then the listings'.
std::set<std::string> CupsBackend::listed_request_ids_before_submission(
    const std::string& printer) {
  const auto read_aside = [](auto read) {
    try {
      return std::async(std::launch::async, read);
    } catch (const std::system_error&) {
      return std::async(std::launch::deferred, read);  // no thread to be had: read in turn
    }
  };
  auto list = read_aside([&] { return printer_list(); });
  auto pending = read_aside([&] { return reads_.run(job_listing("not-completed", printer)); });
  std::optional<CommandResult> completed;
  std::exception_ptr completed_error;
  try {
    completed = reads_.run(job_listing("completed", printer));
  } catch (...) {
    completed_error = std::current_exception();
  }
  try {
    const PrinterList printers = list.get();
    if (std::none_of(printers.printers.begin(), printers.printers.end(),
                     [&](const PrinterStatus& known) { return known.name == printer; })) {
      throw agent::PreSubmissionError("Выбранный принтер не найден в системе");
    }
    std::set<std::string> before = listed_ids(pending.get(), printer);
    if (completed_error) std::rethrow_exception(completed_error);
    before.merge(listed_ids(*completed, printer));
    return before;
  } catch (const agent::PreSubmissionError&) {
    throw;
  } catch (const CommandTimeout& e) {
    throw QueueSilent("CUPS не отвечает", e.what());
  } catch (const QueueError& e) {
    throw agent::PreSubmissionError(e.what(), e.detail());
  } catch (const std::exception& e) {
    // Its type tells the person what failed (a tool that could not start, say).
    std::throw_with_nested(agent::PreSubmissionError("", e.what()));
  }
}

std::string CupsBackend::submit_raw(const std::string& printer, const std::filesystem::path& file,
                                    const std::string& title) {
  const std::set<std::string> before = listed_request_ids_before_submission(printer);

  const CommandResult submitted =
      runner_({kLp, "-d", printer, "-t", std::string(utf8::prefix(title, kTitleCharacters)), "-o",
               "raw", file.string()});
  if (submitted.returncode != 0) {
    const std::string message(ascii::trim(submitted.stderr_text));
    if (const auto refusal = cups::lp_refusal(message)) {
      throw agent::PreSubmissionError(std::string(refusal_text(*refusal)),
                                      "CUPS refused the job before queueing it: " + message);
    }
    throw tool_failure(submitted, "Система отклонила задание печати");
  }

  std::string output = submitted.stdout_text;
  if (!submitted.stderr_text.empty()) {
    if (!output.empty()) output += '\n';
    output += submitted.stderr_text;
  }
  if (auto id = cups::request_id_from_output(output, printer)) return *id;
  if (auto id = discover_request_id(printer, before)) return *id;

  log::error("CUPS accepted a job without a discoverable id: stdout=" +
             cups::quoted_for_log(submitted.stdout_text, kLoggedOutputCharacters) +
             " stderr=" + cups::quoted_for_log(submitted.stderr_text, kLoggedOutputCharacters));
  throw QueueError(QueueError::Kind::failed,
                   "Система приняла задание, но не сообщила его номер. Проверьте, вышла ли "
                   "этикетка; повторно не отправляйте до проверки.",
                   "lp printed no request id and none was found in the listings");
}

// CUPS took the job but did not say its id: the new entry in the printer's listings is ours,
// because the print service hands over one job at a time.
std::optional<std::string> CupsBackend::discover_request_id(const std::string& printer,
                                                            const std::set<std::string>& before) {
  for (int poll = 0; poll < kRequestIdPolls; ++poll) {
    std::vector<std::string> added;
    for (const auto& id : listed_request_ids(printer)) {
      if (!before.contains(id)) added.push_back(id);
    }
    if (!added.empty()) {
      return *std::max_element(added.begin(), added.end(), [](const auto& a, const auto& b) {
        return cups::request_number(a) < cups::request_number(b);
      });
    }
    wait_(kRequestIdPollPause);
  }
  return std::nullopt;
}

std::string CupsBackend::job_status(const std::string& request_id) {
  const CommandResult active = status_reads_.run({kLpstat, "-W", "not-completed", "-o"});
  if (active.returncode != 0) {
    throw tool_failure(active, "CUPS не вернул активные задания");
  }
  if (cups::job_is_listed(active.stdout_text, request_id)) return "printing";
  const CommandResult completed = status_reads_.run({kLpstat, "-W", "completed", "-o"});
  if (completed.returncode != 0) {
    throw tool_failure(completed, "CUPS не вернул завершённые задания");
  }
  return cups::job_is_listed(completed.stdout_text, request_id) ? "complete" : "unknown";
}

void CupsBackend::cancel(const std::string& request_id) {
  const CommandResult result = runner_({kCancel, request_id});
  if (result.returncode == 0) return;
  const std::string message(ascii::trim(result.stderr_text));
  if (const auto finished = cups::cancel_refusal(message)) {
    throw JobAlreadyFinished(*finished == cups::FinishedJob::cancelled
                                 ? JobAlreadyFinished::Ending::cancelled
                                 : JobAlreadyFinished::Ending::completed,
                             message);
  }
  throw tool_failure(result, "Не удалось отменить задание CUPS");
}

}  // namespace lumivexora::printing
