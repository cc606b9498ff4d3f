/*
 * Tests the CUPS backend without CUPS: a scripted runner answers each command line with prepared
 * output, and a manual clock and a recorded pause replace real time. A test scripts the exact
 * commands it expects, calls the backend, then checks the result, the error type and text, and
 * often which commands ran and how long the backend paused. Command lines are matched whole, so a
 * changed argument shows up as an unscripted command. The submission tests draw the line between
 * failures that surely queued nothing and those that may have left a job behind, because repeating
 * the latter could print a label twice.
 */
#include "agent/printing/cups_backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/errors.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/log_capture.hpp"

namespace lumivexora::printing {
namespace {

// What a failure tells the person, or, when it has nothing for them, its words for the log in
// parentheses.
std::string told(const std::exception& error) {
  // Errors of other types have no detail to fall back on, so their what() is returned even when it
  // is empty.
  const auto* own = dynamic_cast<const agent::RequestError*>(&error);
  if (!own || *error.what() != '\0') return error.what();
  return "(" + own->detail() + ")";
}

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Standard error can be filled in although the exit code is 0, for tools that succeed and still
// write there.
CommandResult ok(std::string out = {}, std::string err = {}) {
  return CommandResult{0, std::move(out), std::move(err)};
}
CommandResult failed(std::string err, int code = 1) {
  return CommandResult{code, "", std::move(err)};
}

// Answers commands from a script; a command given several answers uses them in turn and then
// repeats the last. A command without an answer fails the test. Safe to call from several
// threads (the reads before a submission run side by side).
class ScriptedRunner {
 public:
  // Replaces whatever was scripted for these arguments, so a test can call script_zebra_queue()
  // and then override single commands. `results` must not be empty: run() takes the front of the
  // queue without checking.
  void answer(const Args& arguments, std::vector<CommandResult> results) {
    std::lock_guard lock(mutex_);
    answers_[arguments] = std::deque<CommandResult>(results.begin(), results.end());
  }
  void answer(const Args& arguments, CommandResult result) {
    // Takes no lock here, as the overload it calls locks the mutex, which is not recursive.
    answer(arguments, std::vector<CommandResult>{result});
  }
  // Wins over an answer scripted for the same arguments, and stays in force for the runner's whole
  // life.
  void time_out(const Args& arguments) {
    std::lock_guard lock(mutex_);
    timeouts_.push_back(arguments);
  }
  // Each run of these commands waits until all of them are running at once (at most 10 s).
  void meet(std::vector<Args> commands) {
    std::lock_guard lock(mutex_);
    meeting_ = std::move(commands);
  }

  CommandRunner runner() {
    // The returned function points back to this object, so the runner has to outlive the backend
    // that uses it. The tests ensure this by declaring it first or keeping it in the fixture.
    return [this](const Args& arguments) { return run(arguments); };
  }
  std::vector<Args> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  long count(const Args& arguments) const {
    std::lock_guard lock(mutex_);
    return std::count(calls_.begin(), calls_.end(), arguments);
  }
  size_t most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  CommandResult run(const Args& arguments) {
    std::unique_lock lock(mutex_);
    // Recorded before the command can time out or turn out to be unscripted, so calls() and
    // count() include failed runs as well.
    calls_.push_back(arguments);
    // The mutex is held through the whole run except while waiting below, so without meet() this
    // value never exceeds 1.
    most_at_once_ = std::max(most_at_once_, ++running_);
    if (std::find(meeting_.begin(), meeting_.end(), arguments) != meeting_.end()) {
      // With three commands to meet, the first two sleep here and give up the lock; the third
      // raises met_ to 3, wakes them and passes without waiting. If the backend ran them one after
      // another, each wait would end after 10 s instead of blocking for good, and most_at_once_
      // would stay at 1.
      ++met_;
      met_changed_.notify_all();
      met_changed_.wait_for(lock, 10s, [&] { return met_ >= meeting_.size(); });
    }
    --running_;
    // Looked up after the meeting, so a command can take part in it and still time out.
    if (std::find(timeouts_.begin(), timeouts_.end(), arguments) != timeouts_.end()) {
      throw CommandTimeout("command timed out after 20000 ms: " + arguments[0]);
    }
    const auto found = answers_.find(arguments);
    if (found == answers_.end()) {
      // Marks the test as failed but still returns a result, so the backend goes on along its
      // normal error path. 127 is the shell's code for a command that was not found.
      ADD_FAILURE() << "unscripted command: " << testing::PrintToString(arguments);
      return failed("unscripted", 127);
    }
    auto& queue = found->second;
    CommandResult result = queue.front();
    // The last answer stays in the queue: with A and B scripted, three runs give A, B, B.
    if (queue.size() > 1) queue.pop_front();
    return result;
  }

  // Mutable so that the const readers can lock it too; the backend may still be calling from other
  // threads.
  mutable std::mutex mutex_;
  std::condition_variable met_changed_;
  // Keyed by the complete argument list, order included.
  std::map<Args, std::deque<CommandResult>> answers_;
  std::vector<Args> timeouts_;
  std::vector<Args> calls_;
  std::vector<Args> meeting_;
  // Counts arrivals and is never reset, so one runner serves a single meeting.
  size_t met_ = 0;
  size_t running_ = 0;
  size_t most_at_once_ = 0;
};

const Args kList = {"/usr/bin/lpstat", "-r", "-d", "-p", "-a"};
// These two listings cover all printers and serve job_status(); the ones that name a printer serve
// a submission.
const Args kAllActive = {"/usr/bin/lpstat", "-W", "not-completed", "-o"};
const Args kAllCompleted = {"/usr/bin/lpstat", "-W", "completed", "-o"};
// What `lpstat -r -d -p -a` says of idle queues that accept jobs.
std::string queues(const std::vector<std::string>& names) {
  std::string out = "scheduler is running\nno system default destination\n";
  // Two passes, because lpstat prints the whole -p section before the -a section.
  for (const auto& name : names) out += "printer " + name + " is idle.  enabled since Mon\n";
  for (const auto& name : names) out += name + " accepting requests since Mon\n";
  return out;
}
Args pending_of(const std::string& printer) {
  return {"/usr/bin/lpstat", "-W", "not-completed", "-o", printer};
}
Args completed_of(const std::string& printer) {
  return {"/usr/bin/lpstat", "-W", "completed", "-o", printer};
}
// The title is part of the key, so an answer scripted this way also proves how the backend cut the
// title. The path must stay the one that submit() passes.
Args submit_of(const std::string& printer, const std::string& title) {
  return {"/usr/bin/lp", "-d", printer, "-t", title, "-o", "raw", "/tmp/lumivexora-x.tspl"};
}

class CupsBackendTest : public testing::Test {
 protected:
  CupsBackend backend() {
    // The backend keeps pointers into the fixture and must not outlive it. Pauses are noted in
    // waits_ and not slept, so tests can check the polling rhythm without delay.
    return CupsBackend(
        CupsBackendOptions{runner_.runner(), &clock_,
                           [this](std::chrono::milliseconds pause) { waits_.push_back(pause); }});
  }
  // A printer "Zebra" with one earlier job, ready for a submission.
  void script_zebra_queue() {
    runner_.answer(kList, ok(queues({"Zebra", "Other"})));
    runner_.answer(pending_of("Zebra"), ok());
    // Zebra-16 counts as known before a submission, so that a later Zebra-17 can be told apart as
    // new.
    runner_.answer(completed_of("Zebra"), ok("Zebra-16  root  1024  Mon 01 Jan 2024\n"));
  }
  std::string submit(CupsBackend& b, const std::string& title = "label") {
    return b.submit_raw("Zebra", "/tmp/lumivexora-x.tspl", title);
  }

  ScriptedRunner runner_;
  test::ManualClock clock_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(CupsBackendTest, PrinterList_OneLpstatRunForNamesDefaultStatesAndAcceptance) {
  // Alpha is stopped but accepting and Zebra is the reverse, so mixing up the two properties
  // fails. The indented reason line must not be taken for a printer.
  runner_.answer(kList, ok("scheduler is running\n"
                           "system default destination: Zebra\n"
                           "printer Alpha disabled since Mon -\n\treason unknown\n"
                           "printer Zebra now printing Zebra-3.  enabled since Mon\n"
                           "Alpha accepting requests since Mon\n"
                           "Zebra not accepting requests since Mon -\n"));
  auto b = backend();

  const PrinterList list = b.printer_list();

  ASSERT_EQ(list.printers.size(), 2u);
  EXPECT_EQ(list.printers[0].name, "Alpha");
  EXPECT_EQ(list.printers[0].state, PrinterState::stopped);
  EXPECT_TRUE(list.printers[0].accepting_jobs);
  EXPECT_EQ(list.printers[1].name, "Zebra");
  EXPECT_EQ(list.printers[1].state, PrinterState::printing);
  EXPECT_FALSE(list.printers[1].accepting_jobs);
  EXPECT_EQ(list.default_printer, "Zebra");
  EXPECT_EQ(runner_.calls(), std::vector<Args>{kList});
}

TEST_F(CupsBackendTest, PrinterList_FailuresAndNoPrinters) {
  // The exit code alone decides nothing: "not running" with code 0 is a failure, while "No
  // destinations added" with code 1 is an empty list. Error text is trimmed, and blank text gives
  // a general message.
  const struct {
    CommandResult result;
    std::string outcome;
  } cases[] = {
      {ok("scheduler is not running\n"), "Служба печати CUPS не запущена"},
      {CommandResult{1, "scheduler is not running\n", "lpstat: Scheduler is not running.\n"},
       "Служба печати CUPS не запущена"},
      {CommandResult{1, "scheduler is running\nno system default destination\n",
                     "lpstat: No destinations added.\nlpstat: No destinations added.\n"},
       "0 printers"},
      {failed("  lpstat: Bad file descriptor\n"), "(lpstat: Bad file descriptor)"},
      {failed("lpstat: Unable to connect to server\n"), "CUPS не отвечает"},
      {failed(" \n"), "CUPS не вернул список принтеров"},
  };
  for (const auto& c : cases) {
    runner_.answer(kList, c.result);
    auto b = backend();
    try {
      // Failures here must be QueueError. They turn into PreSubmissionError when the same list is
      // read as part of a submission.
      EXPECT_EQ(std::to_string(b.printer_list().printers.size()) + " printers", c.outcome);
    } catch (const agent::PreSubmissionError&) {
      ADD_FAILURE() << "not a pre-submission failure";
    } catch (const agent::QueueError& e) {
      EXPECT_EQ(told(e), c.outcome);
    }
  }
}

TEST_F(CupsBackendTest, Capabilities_CachedForAMinute) {
  const Args details = {"/usr/bin/lpstat", "-l", "-p", "Zebra"};
  const Args options = {"/usr/bin/lpoptions", "-p", "Zebra"};
  const Args choices = {"/usr/bin/lpoptions", "-p", "Zebra", "-l"};
  runner_.answer(details, ok("\tDescription: Label room\n"));
  runner_.answer(options, ok("copies=1 printer-make-and-model='Zebra ZD420' x=1"));
  runner_.answer(choices, ok("Resolution/Resolution: *203dpi 300dpi\n"));
  auto b = backend();

  const auto first = b.printer_capabilities("Zebra");
  // 59.9 s is still inside the minute; the further 0.1 s makes it 60 s, where the entry has
  // expired and the changed options must be read.
  clock_.advance(59.9);
  const auto cached = b.printer_capabilities("Zebra");
  const long commands_within_minute = static_cast<long>(runner_.calls().size());
  clock_.advance(0.1);
  runner_.answer(options, ok("printer-make-and-model=Other resolution=300dpi"));
  const auto refreshed = b.printer_capabilities("Zebra");

  ASSERT_TRUE(first && cached && refreshed);
  EXPECT_EQ(first->make_and_model, "Zebra ZD420");
  EXPECT_EQ(first->dpi, 203);
  EXPECT_EQ(cached->make_and_model, "Zebra ZD420");
  // The options and the choices: the options name the model but no resolution. The details are not
  // asked for.
  EXPECT_EQ(commands_within_minute, 2);
  EXPECT_EQ(refreshed->make_and_model, "Other");
  EXPECT_EQ(refreshed->dpi, 300);
  // One read for the first lookup and one after expiry, none for the cached one.
  EXPECT_EQ(runner_.count(options), 2);
}

// The details and the choices are read only when the default options leave a member open; the
// answer is the one all three tools would give.
TEST_F(CupsBackendTest, Capabilities_OtherToolsOnlyForWhatTheOptionsLeaveOpen) {
  const Args details = {"/usr/bin/lpstat", "-l", "-p", "Zebra"};
  const Args options = {"/usr/bin/lpoptions", "-p", "Zebra"};
  const Args choices = {"/usr/bin/lpoptions", "-p", "Zebra", "-l"};
  // With only the model given, the choices supply the starred default, 203. With only the
  // resolution given, the description stands in for the model. In the last case 12 dots per
  // millimetre would be about 305 dpi, yet 203 from the choices wins.
  const struct {
    std::string options;
    std::vector<Args> calls;
    std::optional<std::string> model;
    std::optional<int> dpi;
  } cases[] = {
      {"printer-make-and-model='Zebra ZD420' resolution=300dpi", {options}, "Zebra ZD420", 300},
      {"printer-make-and-model=Godex", {options, choices}, "Godex", 203},
      {"printer-resolution=300x300dpi", {options, details}, "Label room", 300},
      // A choice in dpi comes before an option in dots per millimetre.
      {"resolution=12dpmm", {options, details, choices}, "Label room", 203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // A fresh runner and backend for each case keep the call list and the capability cache from
    // carrying over.
    ScriptedRunner runner;
    runner.answer(details, ok("\tDescription: Label room\n"));
    runner.answer(options, ok(c.options));
    runner.answer(choices, ok("Resolution/Resolution: *203dpi 300dpi\n"));
    CupsBackend b(CupsBackendOptions{runner.runner(), &clock_, [](auto) {}});

    const auto capabilities = b.printer_capabilities("Zebra");

    ASSERT_TRUE(capabilities);
    EXPECT_EQ(capabilities->make_and_model, c.model);
    EXPECT_EQ(capabilities->dpi, c.dpi);
    EXPECT_EQ(runner.calls(), c.calls);
  }
}

TEST_F(CupsBackendTest, Capabilities_FailingToolCountsAsEmptyAndIsLogged) {
  // Has to exist before the lookup, or the warnings would be written without being captured.
  const test::LogCapture log;
  runner_.answer({"/usr/bin/lpstat", "-l", "-p", "Zebra"},
                 CommandResult{1, "\tDescription: X\n", ""});
  // The output looks usable, but the exit code is 1, so neither Y nor 300 may appear in the
  // result; 203 comes from the one tool that succeeded.
  runner_.answer({"/usr/bin/lpoptions", "-p", "Zebra"},
                 CommandResult{1, "printer-make-and-model=Y resolution=300dpi", ""});
  runner_.answer({"/usr/bin/lpoptions", "-p", "Zebra", "-l"}, ok("Resolution: *203dpi\n"));
  auto b = backend();

  const auto capabilities = b.printer_capabilities("Zebra");

  ASSERT_TRUE(capabilities);
  EXPECT_EQ(capabilities->make_and_model, std::nullopt);
  EXPECT_EQ(capabilities->dpi, 203);
  EXPECT_EQ(log.records_with("WARNING CUPS capability lookup failed: /usr/bin/lpstat -l -p Zebra "
                             "exited with 1, stderr=''")
                .size(),
            1u);
  EXPECT_EQ(
      log.records_with("CUPS capability lookup failed: /usr/bin/lpoptions -p Zebra exited").size(),
      1u);
}

TEST_F(CupsBackendTest, Submit_IdFromOutput_RawJobWithTitleCutTo100Characters) {
  script_zebra_queue();
  std::string title;
  for (int i = 0; i < 75; ++i) title += "аb";    // 150 characters, 225 bytes
  // A cut at 100 bytes would split a letter: 33 pairs take 99 bytes, and byte 100 is the first
  // half of the next two-byte "а".
  const std::string cut = title.substr(0, 150);  // 50 × "аb" = 100 characters
  runner_.answer(submit_of("Zebra", cut), ok("request id is Zebra-17 (1 file(s))\n"));
  auto b = backend();

  const std::string id = submit(b, title);

  EXPECT_EQ(id, "Zebra-17");
  EXPECT_EQ(runner_.count(submit_of("Zebra", cut)), 1);
  // The id was in lp's own output, so the listings need no polling afterwards.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(CupsBackendTest, Submit_IdOnlyInStandardError_Found) {
  script_zebra_queue();
  // Standard error is searched even when lp succeeds, and the full stop after the id must not
  // become part of it.
  runner_.answer(submit_of("Zebra", "label"), ok("", "lp: warning\nqueued as Zebra-19.\n"));
  auto b = backend();

  EXPECT_EQ(submit(b), "Zebra-19");
}

TEST_F(CupsBackendTest, Submit_SilentTool_NewestNewListedJobWins) {
  script_zebra_queue();
  runner_.answer(submit_of("Zebra", "label"), ok());
  // The first answer in each list is the reading before lp runs, the second the first poll, the
  // third the second poll. Zebra-9 moves from pending to completed in between and must still count
  // as old.
  runner_.answer(pending_of("Zebra"),
                 {ok("Zebra-9 root\n"), ok("Zebra-9 root\n"), ok("Zebra-17 root\n")});
  runner_.answer(completed_of("Zebra"), {ok("Zebra-16 root\n"), ok("Zebra-16 root\n"),
                                         ok("Zebra-16 root\nZebra-9 root\nZebra-18 root\n")});
  auto b = backend();

  const std::string id = submit(b);

  // Zebra-9 was already listed (pending) before the submission; 17 and 18 are new.
  EXPECT_EQ(id, "Zebra-18");
  // The first poll follows lp without a pause; a single one comes between it and the successful
  // second poll.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{150ms}));
}

TEST_F(CupsBackendTest, Submit_IdAppearsOnThirdPoll_ReturnedAfterTwoWaits) {
  script_zebra_queue();
  runner_.answer(submit_of("Zebra", "label"), ok());
  // One empty answer before the submission and two empty polls, then the id.
  runner_.answer(pending_of("Zebra"), {ok(), ok(), ok(), ok("Zebra-17 root\n")});
  auto b = backend();

  EXPECT_EQ(submit(b), "Zebra-17");
  EXPECT_EQ(waits_.size(), 2u);
}

TEST_F(CupsBackendTest, Submit_IdNeverFound_LoggedAndReportedAsPossiblyQueued) {
  script_zebra_queue();
  // 600 characters of error text against the 500 expected in the log show that the text is
  // shortened there; the line break in the output must appear escaped.
  runner_.answer(submit_of("Zebra", "label"), ok("odd 'text'\n", std::string(600, 'e')));
  const test::LogCapture log;
  auto b = backend();

  try {
    submit(b);
    ADD_FAILURE() << "no error";
  } catch (const agent::PreSubmissionError&) {
    ADD_FAILURE() << "reported as not queued";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Система приняла задание, но не сообщила его номер. Проверьте, вышла ли "
                 "этикетка; повторно не отправляйте до проверки.");
  }
  const auto records = log.records();

  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{150ms, 150ms, 150ms}));
  // One reading before lp and three polls after it.
  EXPECT_EQ(runner_.count(pending_of("Zebra")), 4);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("ERROR CUPS accepted a job without a discoverable id: "
                            "stdout='odd 'text'\\n' stderr='" +
                            std::string(500, 'e') + "'"),
            std::string::npos)
      << records[0];
}

TEST_F(CupsBackendTest, Submit_FailureBeforeQueueAsked_PreSubmissionErrorAndNoLp) {
  const struct {
    const char* name;
    std::function<void(ScriptedRunner&)> script;
    std::string message;
  } cases[] = {
      {"printer not listed", [](ScriptedRunner& r) { r.answer(kList, ok(queues({"Other"}))); },
       "Выбранный принтер не найден в системе"},
      {"list fails", [](ScriptedRunner& r) { r.answer(kList, failed("lpstat: error\n")); },
       "(lpstat: error)"},
      {"list times out", [](ScriptedRunner& r) { r.time_out(kList); }, "CUPS не отвечает"},
      {"scheduler down",
       [](ScriptedRunner& r) { r.answer(kList, ok("scheduler is not running\n")); },
       "Служба печати CUPS не запущена"},
      {"job listing times out",
       [](ScriptedRunner& r) {
         r.answer(kList, ok(queues({"Zebra"})));
         // A listing that times out stops the submission, unlike one that merely exits with an
         // error, which is skipped.
         r.time_out(pending_of("Zebra"));
       },
       "CUPS не отвечает"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    // The printer's listings run beside the printer list whatever it says.
    runner.answer(pending_of("Zebra"), ok());
    runner.answer(completed_of("Zebra"), ok());
    // Runs after the defaults above, so that a case can replace them.
    c.script(runner);
    CupsBackend b(CupsBackendOptions{runner.runner(), &clock_, [](auto) {}});

    try {
      b.submit_raw("Zebra", "/tmp/lumivexora-x.tspl", "label");
      ADD_FAILURE() << "no error";
    } catch (const agent::PreSubmissionError& e) {
      EXPECT_EQ(told(e), c.message);
    }
    // The proof behind the error type: lp was never started, so no job can exist.
    for (const auto& call : runner.calls()) EXPECT_NE(call[0], "/usr/bin/lp");
  }
}

TEST_F(CupsBackendTest, Submit_ReadsBeforeSubmissionRunSideBySide) {
  script_zebra_queue();
  runner_.answer(submit_of("Zebra", "label"), ok("request id is Zebra-17 (1 file(s))\n"));
  // Each of the three reads is held until the other two have started, so the peak of 3 does not
  // depend on thread timing.
  runner_.meet({kList, pending_of("Zebra"), completed_of("Zebra")});
  auto b = backend();

  EXPECT_EQ(submit(b), "Zebra-17");
  EXPECT_EQ(runner_.most_at_once(), 3u);
}

TEST_F(CupsBackendTest, Submit_ListingThatFailsBeforeSubmission_Skipped) {
  script_zebra_queue();
  // The first answer is the reading before lp, the second the poll after it.
  runner_.answer(completed_of("Zebra"),
                 {failed("lpstat: busy"), ok("Zebra-16 root\nZebra-17 root\n")});
  runner_.answer(submit_of("Zebra", "label"), ok());
  auto b = backend();

  // Zebra-16 was not seen before (its listing failed), so both look new: the newest is ours.
  EXPECT_EQ(submit(b), "Zebra-17");
}

// What lp says before the scheduler queued anything is a refusal, safe to report as such; any
// other failure may have left a job behind.
TEST_F(CupsBackendTest, Submit_LpFails_RefusalsBeforeQueueingArePreSubmission) {
  // The refusals are recognised with and without the tool's full path in front. "Too many active
  // jobs. Or not?" shows that the sentence has to match to its end: a partial match would wrongly
  // promise that nothing was queued. A lost connection is uncertain as well, since lp had already
  // been started.
  const struct {
    CommandResult result;
    bool pre_submission;
    std::string message;
  } cases[] = {
      {failed("lp: Destination \"Zebra\" is not accepting jobs.\n"), true,
       "Принтер не принимает задания"},
      {failed("/usr/bin/lp: Error - The printer or class does not exist.\n"), true,
       "Выбранный принтер не найден в системе"},
      {failed("/usr/bin/lp: Too many active jobs.\n"), true,
       "В очереди печати слишком много заданий. Дождитесь, пока напечатаются отправленные "
       "этикетки, и отправьте задание снова"},
      {failed("lp: Too many active jobs. Or not?\n"), false, "(lp: Too many active jobs. Or not?)"},
      {failed("/usr/bin/lp: Unable to send data to printer.\n"), false,
       "(/usr/bin/lp: Unable to send data to printer.)"},
      {failed("lp: Unable to connect to server.\n"), false, "CUPS не отвечает"},
      {failed("\n"), false, "Система отклонила задание печати"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    script_zebra_queue();
    runner_.answer(submit_of("Zebra", "label"), c.result);
    auto b = backend();

    try {
      // Either error type can arrive here; the handlers check that it is the one the case names,
      // and the text is compared in both.
      submit(b);
      ADD_FAILURE() << "no error";
    } catch (const agent::PreSubmissionError& e) {
      EXPECT_TRUE(c.pre_submission);
      EXPECT_EQ(told(e), c.message);
    } catch (const agent::QueueError& e) {
      EXPECT_FALSE(c.pre_submission);
      EXPECT_EQ(told(e), c.message);
    }
  }
}

TEST_F(CupsBackendTest, Submit_LpTimesOut_TimeoutPassedOn) {
  script_zebra_queue();
  runner_.time_out(submit_of("Zebra", "label"));
  auto b = backend();

  // Not turned into PreSubmissionError as a time-out in the earlier reads is, because lp may have
  // queued the job before it was cut off.
  EXPECT_THROW(submit(b), CommandTimeout);
}

TEST_F(CupsBackendTest, Status_FromActiveThenCompletedListings) {
  // Ids are compared whole: Zebra-1 is a prefix of each id listed here and must still be unknown,
  // and Zebra-170 must not be mistaken for Zebra-17.
  const std::string active = "Zebra-17  root  1024  Mon\nZebra-170 root 1\n";
  const std::string completed = "Zebra-12  root  1024  Mon\n";
  const struct {
    std::string id;
    std::string expected;
  } cases[] = {{"Zebra-17", "printing"}, {"Zebra-12", "complete"}, {"Zebra-1", "unknown"}};
  for (const auto& c : cases) {
    runner_.answer(kAllActive, ok(active));
    runner_.answer(kAllCompleted, ok(completed));
    auto b = backend();

    EXPECT_EQ(b.job_status(c.id), c.expected) << c.id;
  }
}

TEST_F(CupsBackendTest, Status_ListingFails_RuntimeError) {
  // A failed listing must raise an error and not end as "unknown", which would say that the job is
  // in neither list. The last two cases get as far as the completed jobs because the active
  // listing is empty.
  const struct {
    CommandResult active;
    CommandResult completed;
    std::string message;
  } cases[] = {
      {failed("lpstat: gone\n"), ok(), "(lpstat: gone)"},
      {failed(""), ok(), "CUPS не вернул активные задания"},
      {ok(), failed(" lpstat: later "), "(lpstat: later)"},
      {ok(), failed(""), "CUPS не вернул завершённые задания"},
  };
  for (const auto& c : cases) {
    runner_.answer(kAllActive, c.active);
    runner_.answer(kAllCompleted, c.completed);
    auto b = backend();
    try {
      b.job_status("Zebra-1");
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const agent::QueueError& e) {
      EXPECT_EQ(told(e), c.message);
    }
  }
}

TEST_F(CupsBackendTest, Cancel_RunsCancelWithTheId) {
  runner_.answer({"/usr/bin/cancel", "Zebra-17"}, ok());
  // CUPS no longer knowing the job is told apart from other failures by this text, so that the
  // caller can treat the job as ended.
  runner_.answer({"/usr/bin/cancel", "Zebra-18"},
                 failed("cancel: cancel-job failed: Job #18 does not exist.\n"));
  runner_.answer({"/usr/bin/cancel", "Zebra-19"}, failed(""));
  auto b = backend();

  EXPECT_NO_THROW(b.cancel("Zebra-17"));
  try {
    b.cancel("Zebra-18");
    ADD_FAILURE() << "no error";
  } catch (const JobAlreadyFinished& e) {
    // Purged from the history: it has left the queue.
    EXPECT_EQ(e.ending(), JobAlreadyFinished::Ending::completed);
    EXPECT_STREQ(e.what(), "cancel: cancel-job failed: Job #18 does not exist.");
  }
  try {
    b.cancel("Zebra-19");
    ADD_FAILURE() << "no error";
  } catch (const agent::QueueError& e) {
    // With nothing on standard error, a general message takes the place of the tool's words.
    EXPECT_STREQ(e.what(), "Не удалось отменить задание CUPS");
  }
}

}  // namespace
}  // namespace lumivexora::printing
