#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "common/crypto.hpp"
#include "tests/support/agent_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/stored_jobs.hpp"
#include "tests/support/test_environment.hpp"
#include "tests/support/windows_agent.hpp"

// The Windows agent (MinGW-w64) under Wine in the scratch prefix: its spooler reaches the private
// CUPS scheduler (scripts/test-env/cups/start.sh), so a label goes HTTP -> the agent's Windows
// backend -> winspool -> CUPS -> the capture backend's file.
namespace lumivexora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AgentProcess;
using test::eventually;

constexpr char RUN[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr char TSPL[] = "application/vnd.lumivexora.tspl";

// Gives each test process a block of 64 ids, so that runs do not meet each other's jobs. With
// process id 1000 and n = 3 the number is 64003, and the id starts with 0000fa03. Keep n below 64,
// or it falls into the next process's block.
std::string job_id(int n) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%08x-5c6b-4a79-8887-b6c5d4e3f201",
                static_cast<unsigned>(::getpid()) * 64u + static_cast<unsigned>(n));
  return buffer;
}

// The Windows agent started under Wine, its start line read.
class WindowsAgent {
 public:
  // A start line that does not match leaves the port at 0 instead of throwing, so the test can
  // assert started() and print the line it got.
  explicit WindowsAgent(std::vector<std::string> environment)
      : process_(with_port_zero(std::move(environment)), test::AgentLog::captured,
                 test::windows_agent_command()) {
    // Wine's first start in a prefix may take a few seconds.
    start_line_ = process_.next_line(60s);
    std::smatch m;
    // The search skips whatever the log puts before INFO. The three groups are the version, the
    // port and the device id, and the optional \r allows for Windows line endings.
    static const std::regex started(
        R"( INFO OSTRIVEL agent (\S+) started on http://127\.0\.0\.1:(\d+) \(([0-9a-f-]{36})\)\r?$)");
    if (std::regex_search(start_line_, m, started)) {
      version_ = m[1];
      port_ = static_cast<std::uint16_t>(std::stoi(m[2]));
      device_id_ = m[3];
    }
  }

  // Zero is not a port a client can connect to, so it doubles as the mark for an agent that did
  // not start.
  bool started() const { return port_ != 0; }
  const std::string& start_line() const { return start_line_; }
  const std::string& version() const { return version_; }
  const std::string& device_id() const { return device_id_; }
  std::uint16_t port() const { return port_; }
  AgentProcess& process() { return process_; }

  test::HttpReply get(const std::string& target, const test::HeaderList& headers = {}) const {
    return test::http_request(port_, "GET", target, headers);
  }
  // The printer and title go into the query as they are, without escaping here, so pass names that
  // need none. unique_title() keeps to letters, digits and hyphens when its argument does.
  test::HttpReply post_label(const std::string& job, const std::string& printer,
                             const std::string& title, const std::string& payload) const {
    return test::http_request(
        port_, "POST",
        "/v1/jobs/" + job + "?runId=" + RUN + "&printer=" + printer + "&title=" + title,
        {{"Content-Type", TSPL}}, payload);
  }
  // With GET this reads a job's record and with DELETE it cancels the job.
  test::HttpReply job(std::string_view method, const std::string& id) const {
    return test::http_request(port_, method, "/v1/jobs/" + id);
  }

 private:
  // Port 0 lets the system pick a free port, so agents do not compete for a fixed one; the real
  // number comes from the start line.
  static std::vector<std::string> with_port_zero(std::vector<std::string> environment) {
    environment.insert(environment.begin(),
                       {"LUMIVEXORA_PRINT_PORT=0", "LUMIVEXORA_PRINT_HOST=127.0.0.1"});
    return environment;
  }

  // Initialized before the other members, and the constructor's body then reads the start line
  // from it.
  AgentProcess process_;
  std::string start_line_;
  std::string version_;
  std::string device_id_;
  std::uint16_t port_ = 0;
};

class WindowsAgentUnderWine : public ::testing::Test {
 protected:
  // The whole suite depends on both Wine and the CUPS scheduler, so the requirements are checked
  // here, ahead of each test, and capture_ is set after they hold.
  void SetUp() override {
    LUMIVEXORA_REQUIRE_ENVIRONMENT(!test::windows_agent_command().empty(),
                                   "the Windows agent and the scratch Wine prefix "
                                   "(LUMIVEXORA_WINDOWS_AGENT, LUMIVEXORA_WINE, WINEPREFIX)");
    LUMIVEXORA_REQUIRE_ENVIRONMENT(test::environment("LUMIVEXORA_CUPS_CAPTURE"),
                                   "the private CUPS scheduler (LUMIVEXORA_CUPS_CAPTURE)");
    capture_ = test::environment("LUMIVEXORA_CUPS_CAPTURE");
  }

  // The agent is a Windows program, so the Linux folder is translated into a path it can open.
  std::vector<std::string> data_in(const fs::path& folder) const {
    return {"LUMIVEXORA_PRINT_DATA_DIR=" + test::wine_path(folder)};
  }

  // The bytes CUPS handed to the capture device for the job with this title; "" until then.
  std::string captured(const std::string& queue, const std::string& title) const {
    // The queue's folder may not exist before its first job, so its absence means "nothing yet"
    // and not an error.
    if (!fs::exists(capture_ / queue)) return "";
    for (const auto& entry : fs::directory_iterator(capture_ / queue)) {
      // The capture device names its files itself, so a job is found by the content of its .title
      // file. The bytes lie beside it under the same stem: 7.title belongs to 7.prn.
      if (entry.path().extension() != ".title" || test::read_file(entry.path()) != title) continue;
      fs::path bytes = entry.path();
      bytes.replace_extension(".prn");
      // The title can be there before the bytes are. The search then ends in "" and the caller
      // tries again.
      if (fs::exists(bytes)) return test::read_file(bytes);
    }
    return "";
  }

  // The process id keeps captures left by an earlier run from being taken for this one's, as in
  // win-label-1234.
  static std::string unique_title(const char* what) {
    return std::string("win-") + what + "-" + std::to_string(::getpid());
  }

  fs::path capture_;
};

// The one test that gives no data folder, so the agent has to choose its default inside the Wine
// profile.
TEST_F(WindowsAgentUnderWine, Start_ReportsWindowsKeepsDataInLocalAppDataAndSweepsTemp) {
  const fs::path data = test::wine_profile_folder() / "AppData" / "Local" / "Lumivexora Print";
  // What an agent killed while it handed a job over leaves in TEMP, beside what is not its own.
  const fs::path temp = test::wine_profile_folder() / "Temp";
  // Both files have to exist before the agent starts, because the sweep belongs to its start. They
  // share a name and differ in the extension, which shows that the prefix alone does not get a
  // file deleted.
  test::write_file(temp / "lumivexora-a1B2c3.tspl", "label");
  test::write_file(temp / "lumivexora-a1B2c3.txt", "not a payload");
  WindowsAgent agent({});
  ASSERT_TRUE(agent.started()) << agent.start_line();

  const auto health = agent.get("/v1/health");
  const auto page = agent.get("/");
  // The process is stopped before the assertions, so its exit code and the final state of the
  // folders can be checked together.
  const int status = agent.process().interrupt_and_wait();

  ASSERT_EQ(health.status, 200) << health.raw;
  // A reference into the parsed document, which is why that document is kept in a variable of its
  // own.
  const boost::json::value document = health.json();
  const auto& doc = document.as_object();
  EXPECT_EQ(doc.at("platform"), "windows");
  EXPECT_EQ(doc.at("architecture"), "amd64");
  EXPECT_EQ(doc.at("version"), "0.6.4");
  EXPECT_EQ(agent.version(), "0.6.4");
  EXPECT_EQ(doc.at("name"), "Агент OSTRIVEL");
  EXPECT_EQ(doc.at("deviceId").as_string(), agent.device_id());
  EXPECT_EQ(doc.at("signing").at("supported"), false);
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(agent.device_id(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")))
      << agent.device_id();
  // An exact comparison: the file holds the id and nothing else, not even a line break.
  EXPECT_EQ(test::read_file(data / "device-id"), agent.device_id());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Lumi_Raw"), std::string::npos) << page.body;
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(temp / "lumivexora-a1B2c3.tspl"));
  EXPECT_TRUE(fs::exists(temp / "lumivexora-a1B2c3.txt"));
  // The agent rightly leaves this file alone and the prefix outlives the test, so the test removes
  // it.
  fs::remove(temp / "lumivexora-a1B2c3.txt");
}

TEST_F(WindowsAgentUnderWine, Printers_AreTheCupsQueuesAsWinesSpoolerListsThem) {
  test::ScratchDir dir;
  WindowsAgent agent(data_in(dir / "data"));
  ASSERT_TRUE(agent.started()) << agent.start_line();

  const auto reply = agent.get("/v1/printers");

  ASSERT_EQ(reply.status, 200) << reply.raw;
  std::set<std::string> names;
  // Held in a variable because the loop walks an array inside it; a temporary would be gone before
  // the first pass in C++20.
  const boost::json::value list = reply.json();
  for (const auto& printer : list.at("printers").as_array()) {
    names.emplace(printer.at("name").as_string());
    // Checked for each printer, so a second default or a missing flag on Lumi_Raw fails as well.
    EXPECT_EQ(printer.at("isDefault"), printer.at("name") == "Lumi_Raw");
  }
  // Just the presence of these queues is required; others may be listed too. The dot and plus sign
  // in one name show that such characters come through unchanged.
  for (const char* queue : {"Lumi_Raw", "Lumi.Dot+1", "Lumi_Label", "Lumi_Held"}) {
    EXPECT_TRUE(names.contains(queue)) << queue << " missing from " << reply.body;
  }
}

TEST_F(WindowsAgentUnderWine, TsplLabel_ReachesCupsByteForByteThenCompleteAndNotCancellable) {
  test::ScratchDir dir;
  WindowsAgent agent(data_in(dir / "data"));
  ASSERT_TRUE(agent.started()) << agent.start_line();
  const std::string payload = test::make_label_job(test::Language::tspl, {.labels = 2});
  const std::string title = unique_title("label");

  const auto submitted = agent.post_label(job_id(1), "Lumi_Raw", title, payload);

  ASSERT_EQ(submitted.status, 200) << submitted.raw;
  const boost::json::value answer = submitted.json();
  const auto& record = answer.at("job").as_object();
  EXPECT_EQ(record.at("status"), "spooling");
  // The id joins the spooler's job number, which may not be zero, with the queue, for example
  // win:12:Lumi_Raw.
  EXPECT_TRUE(std::regex_match(std::string(record.at("cupsJobId").as_string()),
                               std::regex("win:[1-9][0-9]*:Lumi_Raw")))
      << record.at("cupsJobId");
  // SHA-256 from BCrypt, checked against the Linux side's.
  EXPECT_EQ(record.at("sha256").as_string(), crypto::sha256_hex(payload));
  std::string bytes;
  // The reply came while the job was still spooling, so the capture is awaited. The lambda keeps
  // the bytes it found for the comparison below.
  EXPECT_TRUE(eventually([&] { return !(bytes = captured("Lumi_Raw", title)).empty(); }, 30s));
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two whole payloads.
  EXPECT_TRUE(bytes == payload) << "captured " << bytes.size() << " bytes, sent " << payload.size();
  // Wine hands the document to CUPS when it ends and forgets the job: the spooler no longer
  // knows it, which the backend reads as "complete".
  std::string status;
  EXPECT_TRUE(eventually([&] {
    status = std::string(agent.job("GET", job_id(1)).json().at("job").at("status").as_string());
    return status == "complete";
  }));
  // Sent after the status has become "complete", because the refusal expected here is the one for
  // a printed job.
  const auto cancel = agent.job("DELETE", job_id(1));
  EXPECT_EQ(cancel.status, 409);
  EXPECT_EQ(cancel.json().at("error"), "Задание уже напечатано");
  // The payload went through a temporary file in the user's TEMP folder, gone at once.
  const fs::path temp = test::wine_profile_folder() / "Temp";
  // Makes sure the folder being searched exists, so that finding no leftovers means something.
  ASSERT_TRUE(fs::is_directory(temp)) << temp;
  for (const auto& entry : fs::directory_iterator(temp)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("lumivexora-")) << entry.path();
  }
}

TEST_F(WindowsAgentUnderWine, Refusals_AnswerAsOnEverySystem) {
  test::ScratchDir dir;
  WindowsAgent agent(data_in(dir / "data"));
  ASSERT_TRUE(agent.started()) << agent.start_line();
  const std::string label = test::make_label_job(test::Language::tspl);
  struct Case {
    const char* name;
    test::HttpReply reply;
    unsigned status;
    const char* error;
  } cases[] = {
      {"missing printer", agent.post_label(job_id(2), "Lumi_Nowhere", "t", label), 400,
       "Выбранный принтер не найден в системе"},
      {"invalid payload", agent.post_label(job_id(3), "Lumi_Raw", "t", "SIZE 1 mm\r\n"), 400,
       nullptr},
      {"foreign origin", agent.get("/v1/printers", {{"Origin", "https://evil.example"}}), 403,
       "Недоверенный сайт"},
      {"foreign host", agent.get("/v1/health", {{"Host", "192.168.1.5:43127"}}), 403,
       "Недоверенный сайт"},
      {"unknown route", agent.get("/v1/nothing"), 404, nullptr},
      {"unsupported method", test::http_request(agent.port(), "PUT", "/v1/health"), 501, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.name << ": " << c.reply.raw;
    if (c.error) {
      EXPECT_EQ(c.reply.json().at("error"), c.error) << c.name;
    }
  }
  const auto retried = agent.post_label(job_id(2), "Lumi_Raw", "t", label);
  EXPECT_EQ(retried.json().at("job").at("status"), "cancelled") << retried.raw;
  EXPECT_EQ(retried.json().at("job").at("cancelledBeforeSubmission"), true);
}

// A cancellation can overtake the label it is meant for. The id has to stay cancelled even if the
// agent is killed between the two.
TEST_F(WindowsAgentUnderWine, JobStore_KeepsCancelledIdAcrossRestartSoItNeverPrints) {
  test::ScratchDir dir;
  const std::string title = unique_title("restart");
  std::string device_id;
  {
    WindowsAgent first(data_in(dir / "data"));
    ASSERT_TRUE(first.started()) << first.start_line();
    device_id = first.device_id();
    // No label was posted under this id, yet the cancellation succeeds and creates a record.
    const auto cancelled = first.job("DELETE", job_id(4));
    ASSERT_EQ(cancelled.status, 200) << cancelled.raw;
    EXPECT_EQ(cancelled.json().at("job").at("status"), "cancelled");
    // A hard stop: the store must already be on disk.
    ::kill(first.process().pid(), SIGKILL);
    // Waits until the killed process is gone, so that two agents do not work on the same data
    // folder.
    first.process().wait();
  }

  WindowsAgent second(data_in(dir / "data"));
  ASSERT_TRUE(second.started()) << second.start_line();
  const auto late =
      second.post_label(job_id(4), "Lumi_Raw", title, test::make_label_job(test::Language::tspl));

  EXPECT_EQ(second.device_id(), device_id);
  // The late label is not an error: the reply is 200 with the stored, cancelled record.
  ASSERT_EQ(late.status, 200) << late.raw;
  EXPECT_EQ(late.json().at("job").at("status"), "cancelled");
  EXPECT_EQ(late.json().at("job").at("cancelledBeforeSubmission"), true);
  const auto store = boost::json::parse(test::durable_jobs_text(dir / "data"));
  EXPECT_TRUE(store.as_object().contains(job_id(4))) << store;
  // That nothing prints cannot be waited for, so a label submitted by mistake gets one second to
  // reach the capture folder.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(captured("Lumi_Raw", title), "");
}

}  // namespace
}  // namespace lumivexora
