/*
 * Drives WindowsBackend against an in-memory spooler and checks the answers it gives and the calls
 * it makes. A test scripts printers, status bits, job results or a Windows error in the fake, runs
 * one backend operation, then compares the result, the recorded call order and the balance of open
 * handles. The call record has a second use: the fake looks back through it to learn which printer
 * is open. The submission tests hold to one distinction: a failure up to the start of the document
 * is a PreSubmissionError, while a later one is an ordinary error and the job is cancelled.
 */
#include "agent/printing/windows_backend.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/errors.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora::printing {
namespace {

// A spooler in memory: printers, jobs and scripted failures, with a record of every call.
class FakeSpooler final : public SpoolerApi {
 public:
  // The one printer that submit() prints to; a test that replaces this list makes the same
  // submission fail as "not found".
  std::vector<std::string> printers = {"Zebra ZD420"};
  std::map<std::string, SpoolerPrinter> entries;  // status and jobs by name; none set: zero
  std::optional<std::string> default_name;        // GetDefaultPrinter fails when empty
  // A name missing here and a name mapped to nullopt give the same answer from get_printer: no
  // information.
  std::map<std::string, std::optional<PrinterInfo>> infos;
  // An absent job and a job stored as nullopt both come back as "no status bits", which differs
  // from a stored 0.
  std::map<std::uint32_t, std::optional<std::uint32_t>> job_bits;
  std::map<std::uint32_t, unsigned long> job_errors;
  // Keyed by the first word of the recorded call, so "SetJob" fails "SetJob cancel 17" and
  // "OpenPrinter" fails the opening of every printer. An entry stays in force until the test
  // removes it.
  std::map<std::string, unsigned long> failing;  // call name → Windows error
  long next_job_id = 17;
  // When set, write() reports this count in place of the real size; the full bytes are still kept
  // in `written`.
  std::optional<std::uint32_t> short_write;

  std::vector<std::string> calls;
  std::string document_name, data_type, written;
  // Opens minus closes. Zero after an operation means that each handle obtained was given back, on
  // the failure paths too.
  int open_handles = 0;

  std::vector<SpoolerPrinter> enum_printers() override {
    step("EnumPrinters");
    std::vector<SpoolerPrinter> result;
    for (const auto& name : printers) {
      // The lookup is guarded by contains() because operator[] would add an empty entry for an
      // unknown name. The name is then set from the list, so tests can leave it blank in
      // `entries`.
      SpoolerPrinter entry = entries.contains(name) ? entries[name] : SpoolerPrinter{};
      entry.name = name;
      result.push_back(entry);
    }
    return result;
  }
  std::string default_printer() override {
    step("GetDefaultPrinter");
    if (!default_name) throw SpoolerError("GetDefaultPrinter", 1722);
    return *default_name;
  }
  PrinterHandle open_printer(const std::string& name) override {
    // The step comes before the count: a scripted failure throws here, and a handle that was never
    // given out is not counted as open.
    step("OpenPrinter " + name);
    ++open_handles;
    return PrinterHandle{0x40};
  }
  void close_printer(PrinterHandle) override {
    // Counted before the step, the reverse of open_printer, so a close that is scripted to fail
    // still leaves the balance at zero and only the error itself is under test.
    --open_handles;
    step("ClosePrinter");
  }
  std::optional<PrinterInfo> get_printer(PrinterHandle) override {
    step("GetPrinter");
    const std::string name = opened_name();
    return infos.contains(name) ? infos[name] : std::nullopt;
  }
  long start_doc(PrinterHandle, const std::string& name, const std::string& type) override {
    step("StartDocPrinter");
    document_name = name;
    data_type = type;
    // The id is returned as it stands and does not advance, so repeated submissions to one fake
    // get the same number. Zero stands for a job that was not created.
    return next_job_id;
  }
  void start_page(PrinterHandle) override { step("StartPagePrinter"); }
  std::uint32_t write(PrinterHandle, std::string_view bytes) override {
    step("WritePrinter");
    written = std::string(bytes);
    return short_write ? *short_write : static_cast<std::uint32_t>(bytes.size());
  }
  void end_page(PrinterHandle) override { step("EndPagePrinter"); }
  void end_doc(PrinterHandle) override { step("EndDocPrinter"); }
  void cancel_job(PrinterHandle, std::uint32_t job_id) override {
    step("SetJob cancel " + std::to_string(job_id));
  }
  std::optional<std::uint32_t> job_status(PrinterHandle, std::uint32_t job_id) override {
    step("GetJob " + std::to_string(job_id));
    // A scripted error wins over scripted bits for the same job id.
    if (job_errors.contains(job_id)) throw SpoolerError("GetJob", job_errors[job_id]);
    return job_bits.contains(job_id) ? job_bits[job_id] : std::nullopt;
  }

 private:
  // Records the call, then fails it when the script says so (ClosePrinter after the count).
  void step(const std::string& call) {
    // Recorded before the failure check, so a call that throws still appears in `calls` and a test
    // can prove it was attempted.
    calls.push_back(call);
    // "SetJob cancel 17" is cut to "SetJob". A call without a space keeps its full text, because
    // find() gives npos and substr() then takes the whole string.
    const std::string name = call.substr(0, call.find(' '));
    if (failing.contains(name)) throw SpoolerError(name, failing[name]);
  }
  std::string opened_name() const {
    // Searches from the newest call back, so after several opens the latest printer is found.
    // "OpenPrinter " is 12 characters long, and the rest is the name, spaces included:
    // "OpenPrinter Zebra ZD420" gives "Zebra ZD420".
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->starts_with("OpenPrinter ")) return it->substr(12);
    }
    return {};
  }
};

class WindowsBackendTest : public testing::Test {
 protected:
  WindowsBackendTest() {
    auto owned = std::make_unique<FakeSpooler>();
    // The raw pointer is taken before the move, since `owned` is null afterwards. The backend owns
    // the fake, so spooler_ may be used only while backend_ lives.
    spooler_ = owned.get();
    backend_ = std::make_unique<WindowsBackend>(std::move(owned));
    test::write_file(job_, payload_);
  }

  std::string submit(const std::string& title = "label") {
    return backend_->submit_raw("Zebra ZD420", job_, title);
  }

  // Must stay above job_: members are initialised in declaration order, and the job's path is
  // built from this folder.
  test::ScratchDir scratch_;
  std::filesystem::path job_ = scratch_ / "lumivexora-job.zpl";
  // The length is given because the payload has a zero byte inside: without it the string would
  // end after "^XA\r\n". The ten bytes also include a line ending and 0xFF, so a change made to
  // text or encoding on the way would show.
  std::string payload_ = std::string("^XA\r\n\0\xff^XZ", 10);
  FakeSpooler* spooler_ = nullptr;
  std::unique_ptr<WindowsBackend> backend_;
};

using Calls = std::vector<std::string>;

// The id is "win:", the job number, a colon and the printer name. Only the first colon after the
// number separates, so the name "a:b:c" gives "win:17:a:b:c" and comes back whole.
TEST(WindowsRequestId, MadeAndTakenApart_PrinterNameUnchanged) {
  for (const std::string printer : {"Zebra ZD420", "\\\\srv\\Label:2", ":", "a:b:c"}) {
    const std::string id = windows_request_id(printer, 17);

    const WindowsRequest parts = parse_windows_request_id(id);

    EXPECT_EQ(parts.printer, printer);
    EXPECT_EQ(parts.job_id, 17u);
  }
  EXPECT_EQ(windows_request_id("Zebra ZD420", 17), "win:17:Zebra ZD420");
}

// Covers a missing part, an empty number or name, a sign, a letter, the wrong case and a leading
// space, which is not trimmed. 4294967296 is one more than 32 bits can hold and must be refused,
// not wrapped round to 0.
TEST(WindowsRequestId, Malformed_RefusedAsInvalidInput) {
  for (const std::string id :
       {"", "win:", "win:17", "win:17:", "win::Zebra", "win:x1:Zebra", "win:-1:Zebra",
        "WIN:17:Zebra", "Zebra-17", "win:4294967296:Z", " win:17:Zebra"}) {
    try {
      parse_windows_request_id(id);
      ADD_FAILURE() << "accepted " << id;
    } catch (const agent::InvalidInput& e) {
      EXPECT_STREQ(e.what(), "Некорректный номер задания Windows");
    }
  }
}

TEST(WindowsBackend, NoSpooler_RefusesToStart) {
  try {
    WindowsBackend backend(nullptr);
    ADD_FAILURE() << "constructed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Компонент печати Windows не установлен");
  }
}

// " Zebra " and "Zebra" become one entry after trimming, and the two blank names disappear, so
// five names give two. The default is trimmed as well before it is looked up in the list.
TEST_F(WindowsBackendTest, ListAndDefault_TrimmedDistinctSortedAndListedOnly) {
  spooler_->printers = {" Zebra ", "", "Alpha", "Zebra", "   "};
  spooler_->default_name = " Zebra\t";

  const PrinterList list = backend_->printer_list();

  EXPECT_EQ(backend_->list_printers(), (std::vector<std::string>{"Alpha", "Zebra"}));
  ASSERT_EQ(list.printers.size(), 2u);
  EXPECT_EQ(list.printers[0].name, "Alpha");
  EXPECT_EQ(list.printers[1].name, "Zebra");
  EXPECT_EQ(list.default_printer, "Zebra");
  // A default that is not among the listed printers is reported as no default.
  spooler_->default_name = "Gone";
  EXPECT_EQ(backend_->printer_list().default_printer, std::nullopt);
  // The fake now throws from GetDefaultPrinter. That must cost only the default: the list still
  // arrives with both printers.
  spooler_->default_name.reset();
  EXPECT_EQ(backend_->printer_list().default_printer, std::nullopt);
  EXPECT_EQ(backend_->printer_list().printers.size(), 2u);
}

// Fault bits outrank activity: paper_out with printing is stopped, and so is paused with three
// jobs. Waiting jobs alone, with no bits set, already mean printing. Of the bits tried, only
// pending_deletion turns acceptance off, and it leaves the state idle.
TEST_F(WindowsBackendTest, PrinterList_StateAndAcceptanceFromStatusBitsAndJobs) {
  using namespace printer_status_bit;
  const struct {
    std::uint32_t status;
    std::uint32_t jobs;
    PrinterState state;
    bool accepting;
  } cases[] = {
      {0, 0, PrinterState::idle, true},
      {0, 2, PrinterState::printing, true},
      {printing, 0, PrinterState::printing, true},
      {paused, 3, PrinterState::stopped, true},
      {offline, 0, PrinterState::stopped, true},
      {paper_out | printing, 1, PrinterState::stopped, true},
      {door_open, 0, PrinterState::stopped, true},
      {pending_deletion, 0, PrinterState::idle, false},
  };
  for (const auto& c : cases) {
    spooler_->entries["Zebra ZD420"] = SpoolerPrinter{"", c.status, c.jobs};

    const PrinterList list = backend_->printer_list();

    ASSERT_EQ(list.printers.size(), 1u);
    EXPECT_EQ(list.printers[0].state, c.state) << c.status << " " << c.jobs;
    EXPECT_EQ(list.printers[0].accepting_jobs, c.accepting) << c.status;
  }
}

// The model is the trimmed driver name, or the printer name when the driver is blank. For the
// resolution the two numbers are tried in order: {600, 203} skips 600 and gives 203, {300, 203}
// stops at 300, {-3, 300} gives 300, and {600, 600} gives none.
TEST_F(WindowsBackendTest, Capabilities_DriverNameAndFirstKnownResolution) {
  const struct {
    std::optional<PrinterInfo> info;
    std::optional<std::string> model;
    std::optional<int> dpi;
  } cases[] = {
      {PrinterInfo{"Zebra ZD420", " ZDesigner ZD420-203dpi ZPL ", DeviceMode{600, 203}},
       "ZDesigner ZD420-203dpi ZPL", 203},
      {PrinterInfo{"Zebra ZD420", "", DeviceMode{300, 203}}, "Zebra ZD420", 300},
      {PrinterInfo{" ", " ", DeviceMode{600, 600}}, std::nullopt, std::nullopt},
      {PrinterInfo{"Zebra ZD420", "TSC", std::nullopt}, "TSC", std::nullopt},
      {PrinterInfo{"Zebra ZD420", "TSC", DeviceMode{-3, 300}}, "TSC", 300},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    spooler_->infos["Zebra ZD420"] = c.info;

    const auto capabilities = backend_->printer_capabilities("Zebra ZD420");

    // Capabilities are returned even when the spooler has no information; then both fields inside
    // are empty.
    ASSERT_TRUE(capabilities);
    EXPECT_EQ(capabilities->make_and_model, c.model);
    EXPECT_EQ(capabilities->dpi, c.dpi);
    EXPECT_EQ(spooler_->open_handles, 0);
  }
}

TEST_F(WindowsBackendTest, Capabilities_SpoolerFails_ErrorPassesAndHandleClosed) {
  spooler_->failing["GetPrinter"] = 5;

  EXPECT_THROW(backend_->printer_capabilities("Zebra ZD420"), SpoolerError);
  EXPECT_EQ(spooler_->open_handles, 0);
}

// The title is 150 characters or 300 bytes in UTF-8, and the cut falls between characters. The
// call list fixes the order: page inside document, document inside handle.
TEST_F(WindowsBackendTest, Submit_OneRawDocumentWithTitleCut) {
  std::string title;
  for (int i = 0; i < 150; ++i) title += "э";

  const std::string id = submit(title);

  EXPECT_EQ(id, "win:17:Zebra ZD420");
  EXPECT_EQ(spooler_->document_name, title.substr(0, 200));  // 100 two-byte characters
  EXPECT_EQ(spooler_->data_type, "RAW");
  EXPECT_EQ(spooler_->written, payload_);
  EXPECT_EQ(spooler_->calls,
            (Calls{"EnumPrinters", "OpenPrinter Zebra ZD420", "StartDocPrinter", "StartPagePrinter",
                   "WritePrinter", "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}));
}

TEST_F(WindowsBackendTest, Submit_FailureBeforeDocument_PreSubmissionError) {
  const struct {
    const char* name;
    // Takes the path by reference because one case breaks the file and not the spooler.
    std::function<void(FakeSpooler&, std::filesystem::path&)> arrange;
    std::string message;
  } cases[] = {
      {"printer not listed", [](FakeSpooler& s, auto&) { s.printers = {"Other"}; },
       "Выбранный принтер не найден в системе"},
      {"enumeration fails", [](FakeSpooler& s, auto&) { s.failing["EnumPrinters"] = 1801; },
       "EnumPrinters failed with Windows error 1801"},
      {"file missing", [](FakeSpooler&, std::filesystem::path& f) { f += ".gone"; }, ""},
      {"open fails", [](FakeSpooler& s, auto&) { s.failing["OpenPrinter"] = 1801; },
       "OpenPrinter failed with Windows error 1801"},
      {"no job made", [](FakeSpooler& s, auto&) { s.next_job_id = 0; },
       "Windows не создала задание печати"},
      {"start fails", [](FakeSpooler& s, auto&) { s.failing["StartDocPrinter"] = 5; },
       "StartDocPrinter failed with Windows error 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fake and backend, so a scripted failure or a recorded call cannot
    // leak into the next one.
    auto owned = std::make_unique<FakeSpooler>();
    FakeSpooler& spooler = *owned;
    WindowsBackend backend(std::move(owned));
    std::filesystem::path file = job_;
    c.arrange(spooler, file);

    try {
      backend.submit_raw("Zebra ZD420", file, "label");
      ADD_FAILURE() << "submitted";
    } catch (const agent::PreSubmissionError& e) {
      // The person's text, or for the spooler's and the system's failures their words for the
      // log (the file's name when the file is gone).
      const std::string expected = c.message.empty() ? file.string() : c.message;
      // what() and detail() are joined because the expected words may be in either: the person's
      // text in one, the technical cause in the other.
      const std::string said = std::string(e.what()) + "|" + e.detail();
      EXPECT_NE(said.find(expected), std::string::npos) << said;
    }
    EXPECT_EQ(spooler.open_handles, 0);
    EXPECT_TRUE(spooler.written.empty());
  }
}

TEST_F(WindowsBackendTest, Submit_ShortWrite_JobCancelledAndOrdinaryError) {
  // Four of the ten bytes are reported as taken. By then the document has started, so the error
  // must not claim that nothing was queued, and the job is cancelled in place of EndDocPrinter.
  spooler_->short_write = 4;

  try {
    submit();
    ADD_FAILURE() << "submitted";
  } catch (const agent::PreSubmissionError&) {
    ADD_FAILURE() << "reported as never queued";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Windows передала принтеру не всё задание");
  }

  EXPECT_EQ(spooler_->calls,
            (Calls{"EnumPrinters", "OpenPrinter Zebra ZD420", "StartDocPrinter", "StartPagePrinter",
                   "WritePrinter", "EndPagePrinter", "SetJob cancel 17", "ClosePrinter"}));
}

// The cancel is a clean-up step, so its own error 5 must not hide error 6, which explains why the
// submission failed. The handle is closed after both.
TEST_F(WindowsBackendTest, Submit_EndDocFailsAndCancelFails_FirstFailurePassed) {
  spooler_->failing["EndDocPrinter"] = 6;
  spooler_->failing["SetJob"] = 5;

  try {
    submit();
    ADD_FAILURE() << "submitted";
  } catch (const agent::PreSubmissionError&) {
    ADD_FAILURE() << "reported as never queued";
  } catch (const SpoolerError& e) {
    EXPECT_EQ(e.code(), 6u);
  }

  EXPECT_EQ(spooler_->calls, (Calls{"EnumPrinters", "OpenPrinter Zebra ZD420", "StartDocPrinter",
                                    "StartPagePrinter", "WritePrinter", "EndPagePrinter",
                                    "EndDocPrinter", "SetJob cancel 17", "ClosePrinter"}));
  EXPECT_EQ(spooler_->open_handles, 0);
}

// The job is already queued when the close fails. Throwing here would report a failure for a label
// that prints, so the error goes to the log and the id is returned.
TEST_F(WindowsBackendTest, Submit_CloseFails_LoggedAndIdReturned) {
  spooler_->failing["ClosePrinter"] = 6;
  const test::LogCapture log;

  const std::string id = submit();
  const auto records = log.records();

  EXPECT_EQ(id, "win:17:Zebra ZD420");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("ERROR Could not close Windows printer handle"), std::string::npos);
  EXPECT_NE(records[0].find("ClosePrinter failed with Windows error 6"), std::string::npos);
}

// The order of precedence is error, then cancelled, then complete, and printing when none applies.
// So printed with error is "error", offline with deleting is "error", and deleted with printed is
// "cancelled". Missing bits count as still printing.
TEST_F(WindowsBackendTest, Status_FromJobBits) {
  using namespace job_status_bit;
  const struct {
    std::optional<std::uint32_t> bits;
    std::string expected;
  } cases[] = {
      {0, "printing"},
      {std::nullopt, "printing"},
      {0x10 /* printing */, "printing"},
      {printed, "complete"},
      {complete, "complete"},
      {printed | error, "error"},
      {paper_out, "error"},
      {offline | deleting, "error"},
      {blocked_devq, "error"},
      {user_intervention | complete, "error"},
      {deleting, "cancelled"},
      {deleted | printed, "cancelled"},
  };
  for (const auto& c : cases) {
    spooler_->job_bits[17] = c.bits;

    EXPECT_EQ(backend_->job_status("win:17:Zebra ZD420"), c.expected)
        << (c.bits ? *c.bits : 0xFFFFFFFF);
    EXPECT_EQ(spooler_->open_handles, 0);
  }
}

TEST_F(WindowsBackendTest, Status_JobGoneFromSpooler_CompleteOtherErrorsPass) {
  // The keys are job ids, the values Windows errors. Two of the errors mean that the spooler no
  // longer knows the job, which is read as finished; the third must reach the caller.
  spooler_->job_errors = {{2, kWindowsFileNotFound}, {87, kWindowsInvalidParameter}, {5, 5}};

  EXPECT_EQ(backend_->job_status("win:2:Zebra ZD420"), "complete");
  EXPECT_EQ(backend_->job_status("win:87:Zebra ZD420"), "complete");
  EXPECT_THROW(backend_->job_status("win:5:Zebra ZD420"), SpoolerError);
  EXPECT_EQ(spooler_->open_handles, 0);
}

TEST_F(WindowsBackendTest, Status_PrinterCannotBeOpened_ErrorPasses) {
  // The same code that means "complete" when GetJob returns it must stay an error when it comes
  // from OpenPrinter, so the reading depends on the call and not on the code alone.
  spooler_->failing["OpenPrinter"] = kWindowsInvalidParameter;

  EXPECT_THROW(backend_->job_status("win:17:Gone printer"), SpoolerError);
  EXPECT_THROW(backend_->job_status("win:17"), agent::InvalidInput);
}

TEST_F(WindowsBackendTest, Cancel_SetsJobControlOnItsPrinter) {
  backend_->cancel("win:23:Label:2");
  spooler_->failing["SetJob"] = 5;

  EXPECT_THROW(backend_->cancel("win:24:Zebra ZD420"), SpoolerError);
  EXPECT_THROW(backend_->cancel("win:x:Zebra ZD420"), agent::InvalidInput);
  // The malformed id left no trace here: it was refused before a printer was opened. A refused
  // cancel is still followed by a close, and the printers are not listed first.
  EXPECT_EQ(spooler_->calls,
            (Calls{"OpenPrinter Label:2", "SetJob cancel 23", "ClosePrinter",
                   "OpenPrinter Zebra ZD420", "SetJob cancel 24", "ClosePrinter"}));
  EXPECT_EQ(spooler_->open_handles, 0);
}

}  // namespace
}  // namespace lumivexora::printing
