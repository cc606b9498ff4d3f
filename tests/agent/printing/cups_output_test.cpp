/*
 * Checks how text printed by the CUPS command-line tools is turned into values: printer lists,
 * models, resolutions, request ids, job listings and refusals. Each test hands literal strings or
 * recorded outputs to functions of `cups::` and compares the results, so it needs no running
 * scheduler. The table-driven tests stream the input into the failure message, which is how a
 * failing row is identified. The tests share no mutable state and can run in any order; the
 * recorded files under the fixtures folder are what they read from outside.
 */
#include "agent/printing/cups_output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/ascii.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora::printing {
namespace {

// Real outputs of the CUPS 2.4 tools, taken from the private test scheduler.
std::string fixture(const std::string& name) {
  // Without the std::string around the macro, a macro that is a plain string literal could not be
  // joined with "/cups/", as two literals cannot be added.
  return test::read_file(std::string(LUMIVEXORA_FIXTURES_DIR) + "/cups/" + name);
}

// "name state accepting" per printer, then "default: name" when there is one.
std::string summary(const std::optional<PrinterList>& list) {
  // A missing list and an empty one must stay distinguishable: no value gives "not running", while
  // a running scheduler without queues or default gives an empty string.
  if (!list) return "not running";
  std::string text;
  // Printers are written in the order received, without sorting here, so the expected texts also
  // check the order that printer_list produces.
  for (const auto& printer : list->printers) {
    text += printer.name + " " + std::string(to_text(printer.state)) +
            (printer.accepting_jobs ? " accepting" : " refusing") + "\n";
  }
  if (list->default_printer) text += "default: " + *list->default_printer + "\n";
  return text;
}

// State and acceptance are independent: Lumi_Held is stopped yet accepting, Lumi_Rejecting is idle
// yet refusing. The order is by character code, so "Lumi.Dot+1" comes before "Lumi_Busy" ('.' is
// 0x2E, '_' is 0x5F).
TEST(CupsOutput, PrinterList_RealOutputs_StatesAcceptanceAndDefault) {
  EXPECT_EQ(summary(cups::printer_list(fixture("lpstat-r-d-p-a.out"))),
            "Lumi.Dot+1 idle accepting\n"
            "Lumi_Busy printing accepting\n"
            "Lumi_Held stopped accepting\n"
            "Lumi_Label idle accepting\n"
            "Lumi_Raw idle accepting\n"
            "Lumi_Rejecting idle refusing\n"
            "default: Lumi_Raw\n");
  // No queues is an answer, not a failure: the list is present but empty. Only the stopped
  // scheduler below yields no list at all.
  EXPECT_EQ(summary(cups::printer_list(fixture("lpstat-r-d-p-a-empty.out"))), "");
  EXPECT_EQ(summary(cups::printer_list(fixture("lpstat-r-d-p-a-stopped.out"))), "not running");
}

// State lines and acceptance lines are merged by queue name. In the first case Zebra appears in
// both kinds and is listed once, while Alpha is known by its acceptance line alone and is taken as
// idle.
TEST(CupsOutput, PrinterList_LineForms) {
  // Ends in a newline so that cases can put other lines before or after it. Used without an
  // acceptance line it still expects "accepting": a queue counts as accepting unless a line says
  // otherwise.
  const std::string zebra = "printer Zebra is idle.  enabled since Mon\n";
  const struct {
    std::string output;
    std::string expected;
  } cases[] = {
      // Names once each, sorted by character code; CR line ends and blank lines ignored.
      {"printer zebra is idle.  enabled since Mon\r\n\nZebra accepting requests since Mon\n" +
           zebra + "Alpha not accepting requests since Mon -\n",
       "Alpha idle refusing\nZebra idle accepting\nzebra idle accepting\n"},
      {"", ""},
      // The default only when it is listed.
      {zebra + "system default destination: Zebra\n", "Zebra idle accepting\ndefault: Zebra\n"},
      {zebra + "system default destination: Gone\n", "Zebra idle accepting\n"},
      {zebra + "system default destination: Zebra/label\n", "Zebra idle accepting\n"},
      {zebra + "no system default destination\n", "Zebra idle accepting\n"},
      {"printer Zebra is holding new jobs.  enabled since Mon\n", "Zebra stopped accepting\n"},
      // A state line of a form not known here still leaves the queue, by its acceptance line.
      {"printer Zebra is warming up.\nZebra accepting requests since Mon\n",
       "Zebra idle accepting\n"},
      // Queues named like the words of the other lines are told apart by the whole form.
      {"printer accepting disabled since Mon -\nprinter printer is idle.  enabled since Mon\n"
       "printer not accepting requests since Mon -\naccepting accepting requests since Mon\n",
       "accepting stopped accepting\nprinter idle refusing\n"},
      // An indented detail line never names a queue.
      {"printer Zebra disabled since Mon -\n\tprinter Other is idle.\n",
       "Zebra stopped accepting\n"},
      {"scheduler is running\n" + zebra, "Zebra idle accepting\n"},
      {"scheduler is not running\n", "not running"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(cups::printer_list(c.output)), c.expected) << c.output;
  }
}

// The message must stand alone. In the last case a second line says "Forbidden", and treating that
// output as "no printers" would pass a failed query off as an empty system.
TEST(CupsOutput, NoDestinations_OnlyWhenThatIsAllTheErrorSays) {
  EXPECT_TRUE(cups::reports_no_destinations(fixture("lpstat-r-d-p-a-empty.err")));
  EXPECT_FALSE(cups::reports_no_destinations(""));
  EXPECT_FALSE(
      cups::reports_no_destinations("lpstat: No destinations added.\nlpstat: Forbidden\n"));
}

// A non-empty model in the options wins; otherwise the details are searched from the top for the
// first label with a value. So "Label room" beats the "second" below it, but a bare "Description:"
// is passed over in favour of "Zebra GK420d". Labels match in any letter case and values are
// trimmed, while "Descriptions:" is a different label and gives nothing.
TEST(CupsOutput, MakeAndModel_OptionsFirstThenDetails) {
  const struct {
    std::string options;
    std::string details;
    std::optional<std::string> expected;
  } cases[] = {
      {"copies=1 printer-make-and-model='Zebra ZD420' printer-state=3", "", "Zebra ZD420"},
      {"printer-make-and-model=\"TSC TE200\" x=1", "", "TSC TE200"},
      {"PRINTER-MAKE-AND-MODEL=Godex_G500 printer-state=3", "", "Godex_G500"},
      {"a=1\tprinter-make-and-model=Xprinter", "", "Xprinter"},
      // Only a whole option name counts.
      {"my-printer-make-and-model=Fake", "\tDescription: Real one  \n", "Real one"},
      // An unclosed quote leaves the plain run of characters.
      {"printer-make-and-model='Broken Model", "", "'Broken"},
      {"printer-make-and-model='' x=1", "\tDescription: From details\n", "From details"},
      {"", "printer Z is idle.\n\tMake and Model: Zebra ZT410\n", "Zebra ZT410"},
      {"", "  description:   Label room  \n\tMake and Model: second\n", "Label room"},
      {"", "\tDescription:\n\tMake and Model: Zebra GK420d\n", "Zebra GK420d"},
      {"", "\tDescriptions: none\n", std::nullopt},
      {"", "", std::nullopt},
      {fixture("lpoptions-p-label.out"), fixture("lpstat-l-p-label.out"),
       "Lumivexora Test Label 203"},
      {"", fixture("lpstat-l-p-raw.out"), "Lumivexora raw test queue"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cups::make_and_model(c.options, c.details), c.expected)
        << "options: " << c.options << "\ndetails: " << c.details;
  }
}

// The results are 203, 300 or nothing. Dots per millimetre are mapped, not just multiplied: 12 x
// 25.4 is 304.8, yet the answer is 300. In a pair both numbers must be known ones, so 203x300
// gives 203 but 300x600 gives nothing. An unsupported option does not end the search: after 600dpi
// the later resolution=300dpi is still found. The cases 3000dpi, 300dpix and 128dpmm make sure
// that part of a longer number or word is not taken for a match.
TEST(CupsOutput, Dpi_RulesInOrderOnlyKnownResolutions) {
  // In `choices` the star marks the selected value, and only that one counts. With "203dpi 300dpi
  // *600dpi" the result is empty rather than one of the supported but unselected values.
  const struct {
    std::string options;
    std::string choices;
    std::optional<int> expected;
  } cases[] = {
      {"copies=1 printer-resolution=300x300dpi x=1", "", 300},
      {"resolution=203dpi", "", 203},
      {"PrinterResolution=300DPI", "", 300},
      {"printer-resolution=203x300dpi", "", 203},
      {"resolution=8dpmm", "", 203},
      {"resolution=12x12dpmm", "", 300},
      // dpi in the choices outranks dpmm in the options.
      {"resolution=12dpmm", "Resolution/Resolution: *203dpi 300dpi\n", 203},
      {"", "Resolution/Output Resolution: 203dpi *300x300dpi\n", 300},
      {"", "Resolution/Resolution: 203dpi *8dpmm\n", 203},
      {"", "Resolution/Resolution: 203dpi 300dpi *600dpi\n", std::nullopt},
      {"printer-resolution=600dpi", "", std::nullopt},
      {"printer-resolution=3000dpi", "", std::nullopt},
      {"printer-resolution=300x600dpi", "", std::nullopt},
      {"printer-resolution=300dpix", "", std::nullopt},
      {"printer-resolution=128dpmm", "", std::nullopt},
      {"my-resolution=300dpi", "", std::nullopt},
      {"x printer-resolution=600dpi resolution=300dpi", "", 300},
      {"", "Resolution: 203dpi 300dpi\n", std::nullopt},
      {fixture("lpoptions-p-label.out"), fixture("lpoptions-p-l-label.out"), 203},
      {fixture("lpoptions-p-raw.out"), "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cups::dpi(c.options, c.choices), c.expected)
        << "options: " << c.options << "\nchoices: " << c.choices;
  }
}

// The "request id is" statement is tried first and is believed even when it names another queue:
// asked about Zebra, it still returns "Other-5". Without the statement, an id is accepted only as
// a whole word made of the given name, a dash and digits. Punctuation around the id is dropped,
// but a letter touching it, as in "xZebra-4" or "Zebra-4x", rules it out.
TEST(CupsOutput, RequestIdFromOutput_StatementThenLiteralPrinterName) {
  const struct {
    std::string output;
    std::string printer;
    std::optional<std::string> expected;
  } cases[] = {
      {"request id is Zebra-17 (1 file(s))", "Zebra", "Zebra-17"},
      {fixture("lp-dot.out"), "Lumi.Dot+1", "Lumi.Dot+1-3"},
      {"REQUEST ID IS Other-5.", "Zebra", "Other-5"},
      {"request id is Zebra-9:;,.\n", "Zebra", "Zebra-9"},
      {"lp: job (Zebra-4) queued", "Zebra", "Zebra-4"},
      {"Zebra-4, done", "Zebra", "Zebra-4"},
      {"queued Zebra-12", "Zebra", "Zebra-12"},
      {"xZebra-4", "Zebra", std::nullopt},
      {"Zebra-4x", "Zebra", std::nullopt},
      {"Zebra-", "Zebra", std::nullopt},
      {"Zebra_ZD420-17", "Zebra", std::nullopt},
      // Pattern characters in a name have no special meaning.
      {"LumiXDot+1-3", "Lumi.Dot+1", std::nullopt},
      {"Lumi.Dottt1-3", "Lumi.Dot+1", std::nullopt},
      {"a+b-7", "a+b", "a+b-7"},
      {"ab-7", "a+b", std::nullopt},
      {"(a.b-7)", "a.b", "a.b-7"},
      {"request id is", "Zebra", std::nullopt},
      {"", "Zebra", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cups::request_id_from_output(c.output, c.printer), c.expected)
        << c.output << " / " << c.printer;
  }
}

// After the name and its dash only digits may follow. "Zebra-2-5" leaves "2-5", so it belongs to a
// queue called "Zebra-2" and must not be counted for "Zebra".
TEST(CupsOutput, ListedRequestIds_OnlyThisPrintersJobs) {
  // Two of the six ids qualify. Names are compared with letter case, which drops "zebra-9", and
  // leading blanks are ignored, which keeps "Zebra-21".
  const std::string listing =
      "Zebra-17   root  1024   Mon 01 Jan 2024\n"
      "\n"
      "Zebra-2-5  root  1024\n"
      "Zebra2-8   root  1024\n"
      "zebra-9    root  1024\n"
      "  Zebra-21 root  1024\n"
      "Zebra-x    root\n";

  EXPECT_EQ(cups::listed_request_ids(listing, "Zebra"),
            (std::set<std::string>{"Zebra-17", "Zebra-21"}));
  // One recorded listing is asked about two queues, so a job credited to the wrong queue would
  // show up in either set. This name itself ends in a digit, and the job number still has to be
  // split off after the final dash.
  EXPECT_EQ(cups::listed_request_ids(fixture("lpstat-W-completed.out"), "Lumi.Dot+1"),
            (std::set<std::string>{"Lumi.Dot+1-2", "Lumi.Dot+1-3"}));
  EXPECT_EQ(cups::listed_request_ids(fixture("lpstat-W-completed.out"), "Lumi_Held"),
            (std::set<std::string>{"Lumi_Held-1"}));
}

// Equality is needed because ids can be prefixes of each other: "Lumi_Held-1" is listed, and a
// prefix test in either direction would wrongly accept "Lumi_Held-10" or "Lumi_Held".
TEST(CupsOutput, JobIsListed_FirstWordMustEqualId) {
  const std::string listing = fixture("lpstat-W-completed.out");

  EXPECT_TRUE(cups::job_is_listed(listing, "Lumi_Held-1"));
  EXPECT_TRUE(cups::job_is_listed(listing, "Lumi.Dot+1-2"));
  EXPECT_FALSE(cups::job_is_listed(listing, "Lumi_Held-10"));
  EXPECT_FALSE(cups::job_is_listed(listing, "Lumi_Held"));
  EXPECT_FALSE(cups::job_is_listed(listing, "root"));
  // The first word of a blank line is empty and would equal an empty id, so blank lines must not
  // count as jobs.
  EXPECT_FALSE(cups::job_is_listed("\n\n", ""));
}

// The result is -1 whenever no valid number follows the last dash. Splitting at the last dash
// matters for names that contain dashes: "a-b-1002" gives 1002.
TEST(CupsOutput, RequestNumber_AfterLastDash) {
  EXPECT_EQ(cups::request_number("Zebra_ZD420-17"), 17);
  EXPECT_EQ(cups::request_number("a-b-1002"), 1002);
  EXPECT_EQ(cups::request_number("Zebra"), -1);
  EXPECT_EQ(cups::request_number("Zebra-"), -1);
  EXPECT_EQ(cups::request_number("Zebra-1x"), -1);
  // std::stoi and strtol would accept this sign, so a parser built on them needs its own check for
  // digits.
  EXPECT_EQ(cups::request_number("Zebra-+1"), -1);
  // Twenty digits exceed even an unsigned 64-bit integer; the overflow must give -1, not a wrapped
  // or clamped number.
  EXPECT_EQ(cups::request_number("Zebra-99999999999999999999"), -1);
}

// The whole text has to match, from an optional program prefix to the final period. That is why
// the recorded error is trimmed first, and why a missing period, an added "Retry" or an empty
// queue name each make the answer false.
TEST(CupsOutput, StoppedQueueRefusal_OnlyTheToolsExactWording) {
  EXPECT_TRUE(
      cups::is_stopped_queue_refusal(std::string(ascii::trim(fixture("lp-rejecting.err")))));
  EXPECT_TRUE(cups::is_stopped_queue_refusal("Destination \"a.b+c\" is not accepting jobs."));
  EXPECT_FALSE(cups::is_stopped_queue_refusal("Destination \"\" is not accepting jobs."));
  EXPECT_FALSE(cups::is_stopped_queue_refusal("lp: Destination \"X\" is not accepting jobs"));
  EXPECT_FALSE(
      cups::is_stopped_queue_refusal("lp: Destination \"X\" is not accepting jobs. Retry"));
  EXPECT_FALSE(cups::is_stopped_queue_refusal("lp: Error - The printer or class does not exist."));
  EXPECT_FALSE(cups::is_stopped_queue_refusal("Printer \"X\" is not accepting jobs."));
}

// Unlike is_stopped_queue_refusal, this needs the program prefix: "lp:" or a path whose last part
// is lp, so "notlp" and a bare message give nothing. An empty result means the text does not prove
// that nothing was queued, as with "Unable to send data to printer."
TEST(CupsOutput, LpRefusal_WhatLpSaysBeforeQueueingAnything) {
  using cups::LpRefusal;
  const struct {
    const char* error;
    std::optional<LpRefusal> refusal;
  } cases[] = {
      {"/usr/bin/lp: Destination \"Lumi_Rejecting\" is not accepting jobs.",
       LpRefusal::not_accepting},
      {"lp: Too many active jobs.", LpRefusal::too_many_jobs},
      {"/usr/bin/lp: Too many active jobs.", LpRefusal::too_many_jobs},
      {"/usr/bin/lp: Error - The printer or class does not exist.", LpRefusal::no_such_printer},
      {"lp: The printer or class does not exist.", LpRefusal::no_such_printer},
      {"/usr/bin/notlp: Too many active jobs.", std::nullopt},
      {"Too many active jobs.", std::nullopt},
      {"lp: Too many active jobs. Retry", std::nullopt},
      {"lp: Unable to send data to printer.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cups::lp_refusal(c.error), c.refusal) << c.error;
}

// A failed cancel can still reveal how the job ended, and a job that CUPS no longer knows becomes
// `forgotten`. The message must come from cancel and carry a job number; "Job #" without digits,
// or the same words from lp, give nothing. Connection and permission errors say nothing about the
// job, so they stay empty too.
TEST(CupsOutput, CancelRefusal_JobsThatLeftTheQueue) {
  using cups::FinishedJob;
  const struct {
    const char* error;
    std::optional<FinishedJob> finished;
  } cases[] = {
      {"/usr/bin/cancel: cancel-job failed: Job #4 is already completed - can't cancel.",
       FinishedJob::completed},
      {"cancel: cancel-job failed: Job #5 is already canceled - can't cancel.",
       FinishedJob::cancelled},
      {"cancel: cancel-job failed: Job #6 is already aborted - can't cancel.",
       FinishedJob::aborted},
      {"/usr/bin/cancel: cancel-job failed: Job #999999 does not exist.", FinishedJob::forgotten},
      {"cancel: cancel-job failed: Job # is already completed - can't cancel.", std::nullopt},
      {"cancel: cancel-job failed: Forbidden", std::nullopt},
      {"lp: cancel-job failed: Job #4 is already completed - can't cancel.", std::nullopt},
      {"cancel: Unable to connect to server", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cups::cancel_refusal(c.error), c.finished) << c.error;
}

// Control characters become visible escapes, which keeps a log entry on one line, while quotes and
// backslashes inside the text stay as they are. The limit counts characters, not bytes: cutting
// the Cyrillic text at 3 keeps three letters, six bytes in UTF-8, without splitting one.
TEST(CupsOutput, QuotedForLog_EscapedAndCut) {
  EXPECT_EQ(cups::quoted_for_log("a'b\\c\n\t\x01", 500), "'a'b\\c\\n\\t\\x01'");
  EXPECT_EQ(cups::quoted_for_log("абвгд", 3), "'абв'");
  EXPECT_EQ(cups::quoted_for_log("", 500), "''");
}

}  // namespace
}  // namespace lumivexora::printing
