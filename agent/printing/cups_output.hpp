#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/printing/print_backend.hpp"

// Reading what the CUPS command-line tools print under the "C" locale. Nothing here throws;
// text that does not fit a rule simply yields nothing. Printer names are always matched as
// plain text, never as a pattern.
namespace lumivexora::printing::cups {

// Standard output of `lpstat -r -d -p -a`, which answers in this order: whether the scheduler
// runs, the default ("system default destination: NAME"), each queue's state ("printer NAME is
// idle.", "... now printing ...", "... disabled since ...") and whether it accepts jobs ("NAME
// accepting requests since ...", "NAME not accepting ..."), details indented below a line. The
// printers are the queues named by these lines, sorted by character code; a queue without a
// state line counts as idle, one without an acceptance line as accepting; the default is kept
// only when it is one of them. nullopt when the scheduler is not running.
std::optional<PrinterList> printer_list(std::string_view lpstat_output);

// Whether lpstat's standard error only says that there are no printers, which it reports as a
// failure of -p and -a.
bool reports_no_destinations(std::string_view lpstat_error);

// Make and model from the default options (`lpoptions -p P`: printer-make-and-model=...) or
// else the details (`lpstat -l -p P`: a "Description:" or "Make and Model:" line).
std::optional<std::string> make_and_model(std::string_view default_options,
                                          std::string_view details);

// 203 or 300 from the default options (a resolution option in dpi, then in dpmm) or the
// option choices (`lpoptions -p P -l`: the value marked "*"); any other resolution is nothing.
std::optional<int> dpi(std::string_view default_options, std::string_view option_choices);

// 203 or 300 from a resolution option of the default options given in dpi, the first rule of
// dpi(): when it answers, the option choices cannot change the result.
std::optional<int> dpi_option(std::string_view default_options);

// The capabilities record read from the three outputs above.
PrinterCapabilities capabilities(std::string_view details, std::string_view default_options,
                                 std::string_view option_choices);

// A request id in a command's output: after "request id is " (letter case ignored, trailing
// ".,:;" removed), else a word made of `printer`, "-" and digits.
std::optional<std::string> request_id_from_output(std::string_view output,
                                                  std::string_view printer);

// The request ids of `printer` that a job listing (`lpstat -W state -o P`) names.
std::set<std::string> listed_request_ids(std::string_view listing, std::string_view printer);

// Whether some line of a job listing begins with exactly this request id.
bool job_is_listed(std::string_view listing, std::string_view request_id);

// The job number after the last "-"; -1 when there is none or it is not a decimal number.
long long request_number(std::string_view request_id);

// Whether `lp`'s trimmed standard error ends with its refusal of a queue that does not accept
// jobs: Destination "NAME" is not accepting jobs.
bool is_stopped_queue_refusal(std::string_view lp_error);

// Why `lp` refused a job before the scheduler queued anything, from its trimmed standard error.
enum class LpRefusal {
  not_accepting,   // Destination "NAME" is not accepting jobs.
  too_many_jobs,   // Too many active jobs. (the scheduler's MaxJobs)
  no_such_printer  // The printer or class does not exist. (a removed queue, or a scheduler
                   // that is shutting down)
};
// nullopt for every other failure, after which the job may have been queued.
std::optional<LpRefusal> lp_refusal(std::string_view lp_error);

// What a CUPS tool's trimmed standard error says of the scheduler itself, letter case ignored.
enum class SchedulerFault {
  unreachable,  // "Unable to connect to server", "... timed out"
  not_running   // "Scheduler is not running"
};
// nullopt when it says something else.
std::optional<SchedulerFault> scheduler_fault(std::string_view tool_error);

// Why `cancel` refused a job that is no longer in the queue, from its trimmed standard error
// ("cancel: cancel-job failed: Job #17 is already completed - can't cancel.").
enum class FinishedJob {
  completed,  // ... is already completed ...
  cancelled,  // ... is already canceled ...
  aborted,    // ... is already aborted ...
  forgotten   // ... does not exist. (purged from the job history)
};
std::optional<FinishedJob> cancel_refusal(std::string_view cancel_error);

// Text for a log line: cut to its first `max_characters` characters, escaped by the log's rule
// (common/log_escape.hpp) and put in single quotes.
std::string quoted_for_log(std::string_view text, size_t max_characters);

}  // namespace lumivexora::printing::cups
