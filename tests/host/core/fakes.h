#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/agent_channel.h"
#include "host/core/agent_process.h"
#include "host/core/clock.h"
#include "host/core/host_core.h"
#include "host/core/log_sink.h"
#include "host/core/platform.h"
#include "host/core/presenter.h"
#include "host/core/update_server.h"

// Fakes of the core's interfaces, for tests that build its parts alone: a clock that moves only
// when told (and fires the timers that fall due), a channel whose requests wait for the test's
// answers, and the rest recording what the core asked of them.
namespace host::core::test {

class FakeClock final : public Clock, public Timers {
 public:
  double uptimeSeconds() const override { return static_cast<double>(nowMs_) / 1000.0; }
  std::int64_t utcMilliseconds() const override { return 1'738'314'902'123 + nowMs_; }
  std::unique_ptr<Timer> make(std::function<void()> fired) override;

  // Moves time on by `ms`, firing every timer that falls due on the way, in order.
  void advance(std::int64_t ms);
  std::int64_t nowMs() const { return nowMs_; }

 private:
  friend class FakeTimer;
  struct Entry {
    std::int64_t due = 0;
    int interval = 0;
    bool repeat = false;
    bool active = false;
    std::function<void()> fired;
  };
  std::int64_t nowMs_ = 5'000'000;
  std::map<int, Entry> timers_;
  int nextId_ = 0;
};

// One request the core made, waiting for its answer.
struct PendingRequest {
  std::string kind;  // "health", "printers", "hostOnly"
  std::string path;
  std::string body;
  ReplyHandler done;
};

class FakeChannel final : public AgentChannel {
 public:
  void health(ReplyHandler done) override;
  void printers(ReplyHandler done) override;
  void hostOnly(std::string_view path, std::string body, ReplyHandler done) override;

  // Requests not yet answered, oldest first; all requests ever made.
  std::deque<PendingRequest> pending;
  std::vector<std::string> made;  // "health", "printers", "hostOnly <path> <body>"

  // Answers the oldest pending request of `kind`; false when there is none.
  bool answer(const std::string& kind, AgentReply reply);
  std::size_t pendingOf(const std::string& kind) const;
};

// Answers as the agent of this host gives them.
AgentReply agentAnswer(int status, std::string body);
std::string healthBody(const std::string& version, const std::string& signing = "null");
AgentReply refused();

class FakeProcess final : public AgentProcess {
 public:
  bool present = true;
  // The next launches' outcomes; `started` when empty.
  std::deque<LaunchOutcome> outcomes;
  std::int64_t running = 0;
  std::int64_t nextPid = 1000;
  int launches = 0;
  int askedToEnd = 0;
  int kills = 0;
  bool stoppedForGood = false;
  std::vector<std::pair<std::int64_t, bool>> staleStops;  // pid, force
  bool staleAgentThere = true;

  bool programPresent() const override { return present; }
  Launch launch() override;
  std::int64_t runningPid() const override { return running; }
  void askToEnd() override { ++askedToEnd; }
  void kill() override { ++kills; }
  void stopForGood() override { stoppedForGood = true; }
  bool stopStaleAgent(std::int64_t pid, bool force) override {
    staleStops.emplace_back(pid, force);
    return staleAgentThere;
  }
};

struct ShownAlert {
  std::string title;
  std::string message;
  std::function<void()> closed;
};

class FakePresenter final : public Presenter {
 public:
  std::vector<StatusView> statuses;
  std::vector<bool> refreshing;
  std::optional<std::vector<std::string>> rows;
  std::string emptyText;
  std::vector<std::string> printersNotes;
  std::vector<std::string> signingLines;
  std::vector<ButtonView> signingButtons;
  std::vector<UpdateRowView> updateRows;
  std::vector<LoginItemView> loginItems;
  int windowShown = 0;
  std::vector<ShownAlert> alerts;
  std::vector<std::pair<Confirmation, std::function<void(bool)>>> confirmations;
  // An alert closes at once, inside `alert`, as a modal one does.
  bool alertsAreModal = false;

  void showStatus(const StatusView& status) override { statuses.push_back(status); }
  void showRefreshing(bool on) override { refreshing.push_back(on); }
  void showPrinters(const std::vector<std::string>& r, const std::string& empty) override {
    rows = r;
    emptyText = empty;
  }
  void showPrintersNote(const std::string& text) override { printersNotes.push_back(text); }
  void showSigningLine(const std::string& line) override { signingLines.push_back(line); }
  void showSigningButton(const ButtonView& button) override { signingButtons.push_back(button); }
  void showUpdateRow(const UpdateRowView& row) override { updateRows.push_back(row); }
  void showLoginItem(const LoginItemView& item) override { loginItems.push_back(item); }
  void showWindow() override { ++windowShown; }
  void alert(const std::string& title, const std::string& message,
             std::function<void()> closed) override;
  void confirm(const Confirmation& question, std::function<void(bool)> answered) override {
    confirmations.emplace_back(question, std::move(answered));
  }

  const StatusView& status() const { return statuses.back(); }
  // Closes the oldest open alert.
  void closeAlert();
};

class FakePlatform final : public Platform {
 public:
  bool legacyAgent = false;
  bool diskImage = false;
  bool replaced = false;
  LoginItemState loginItem;
  std::optional<std::string> loginItemError;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;

  std::string operatingSystemVersion() const override { return "Test OS 1.0"; }
  std::int64_t processId() const override { return 4242; }
  bool removeLegacyAgent() override { return std::exchange(legacyAgent, false); }
  bool runsFromDiskImage() const override { return diskImage; }
  bool programReplaced() const override { return replaced; }
  bool openUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  void revealFile(const std::string& path) override { revealed.push_back(path); }
  std::string downloadsFolder() const override { return "/home/u/Downloads"; }
  std::string cacheFolder() const override { return "/home/u/.cache/lumivexora-print"; }
  LoginItemState loginItemState() const override { return loginItem; }
  std::optional<std::string> setLoginItemEnabled(bool enabled) override;
};

class FakeLog final : public LogSink {
 public:
  std::vector<std::string> lines;
  bool fileThere = true;

  void append(std::string_view text) override;
  bool ensureFile() override { return fileThere; }
  std::string path() const override { return "/home/u/.local/state/lumivexora-print/log"; }
  // The messages of the host lines (after "elapsed_s=<s> ").
  std::vector<std::string> messages() const;
  std::vector<std::string> messagesStartingWith(const std::string& prefix) const;
};

struct PendingGet {
  std::string url;
  UpdateSink sink;
  UpdateDone done;
};

class FakeUpdateServer final : public UpdateServer {
 public:
  std::deque<PendingGet> gets;
  void get(const std::string& url, UpdateSink sink, UpdateDone done) override {
    gets.push_back({url, std::move(sink), std::move(done)});
  }
  // Answers the oldest GET with `status` and `body` in pieces of `piece` bytes, as the server
  // would (the sink may refuse on the way), then ends it.
  void respond(int status, const std::string& body, std::size_t piece = 1 << 20,
               std::int64_t announced = -2);
};

class FakePackageStore final : public PackageStore {
 public:
  struct File final : PackageFile {
    FakePackageStore* store = nullptr;
    std::string name;
    std::string bytes;
    bool kept = false;
    ~File() override;
    std::optional<UpdateError> write(const char* data, std::size_t size) override;
    std::variant<std::string, UpdateError> keep() override;
  };
  std::optional<UpdateError> createFailure;
  std::optional<UpdateError> writeFailure;
  std::map<std::string, std::string> saved;  // final path -> bytes
  int openParts = 0;
  int leftoverSweeps = 0;

  std::variant<std::unique_ptr<PackageFile>, UpdateError> create(
      const std::string& filename) override;
  void removeLeftovers() override { ++leftoverSweeps; }
};

// Everything a HostCore needs, faked, and the settings of this build's Linux host.
struct FakeShell {
  FakeClock clock;
  FakeChannel channel;
  FakeProcess process;
  FakePresenter presenter;
  FakePlatform platform;
  FakeLog log;
  FakeUpdateServer updateServer;
  FakePackageStore packages;

  Shell shell() {
    return {clock, clock, channel, process, presenter, platform, log, updateServer, packages};
  }
};
Settings linuxSettings();

}  // namespace host::core::test
