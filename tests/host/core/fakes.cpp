/*
 * Replaces the core's surroundings with objects a test steers by hand. Timers wait for an advance
 * of the clock, and requests and downloads wait in queues until the test answers the oldest match,
 * whose handler then runs inside that call. Such a handler may call back into the same fake, so
 * entries are updated, emptied or removed before it runs.
 */
#include "tests/host/core/fakes.h"

#include <algorithm>

namespace host::core::test {

// A handle on one entry of the clock's map, found by id. It holds the clock by reference, so the
// clock must outlive its timers.
class FakeTimer final : public Timer {
 public:
  FakeTimer(FakeClock& clock, int id) : clock_(clock), id_(id) {}
  ~FakeTimer() override { clock_.timers_.erase(id_); }
  void start(int milliseconds, Repeat repeat) override {
    // Starting again overwrites the earlier deadline rather than adding one: a 1000 ms timer
    // restarted after 500 ms fires 1500 ms after the first start.
    auto& entry = clock_.timers_.at(id_);
    entry.due = clock_.nowMs_ + milliseconds;
    entry.interval = milliseconds;
    entry.repeat = repeat == Repeat::every;
    entry.active = true;
  }
  void stop() override { clock_.timers_.at(id_).active = false; }
  bool active() const override { return clock_.timers_.at(id_).active; }

 private:
  FakeClock& clock_;
  int id_;
};

std::unique_ptr<Timer> FakeClock::make(std::function<void()> fired) {
  const int id = nextId_++;
  // Ids grow and are not reused, so the map's order is the order of creation, which settles ties
  // between equal deadlines. The entry stays inactive until start().
  timers_[id] = Entry{0, 0, false, false, std::move(fired)};
  return std::make_unique<FakeTimer>(*this, id);
}

void FakeClock::advance(std::int64_t ms) {
  const std::int64_t end = nowMs_ + ms;
  // The search begins afresh after each callback, since a callback may add, stop or destroy
  // timers. With advance(1000), a timer due at 300 that starts another for 400 ms sees that one
  // fire at 700, in the same advance.
  while (true) {
    // The earliest due timer at or before the end, the first made among equals.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.active && it->second.due <= end &&
          (next == timers_.end() || it->second.due < next->second.due)) {
        next = it;
      }
    }
    if (next == timers_.end()) break;
    // Callbacks see the time of their own deadline, not the end of the advance. The maximum keeps
    // time from going back for a timer started with a negative delay.
    nowMs_ = std::max(nowMs_, next->second.due);
    Entry& entry = next->second;
    if (entry.repeat) {
      // Moved on before the callback, so a restart made inside it has the last word. At least 1 ms
      // is added, or an interval of 0 would keep the loop here forever.
      entry.due += std::max(entry.interval, 1);
    } else {
      entry.active = false;
    }
    // A copy: the callback may destroy or restart its own timer.
    const std::function<void()> fired = entry.fired;
    fired();
  }
  nowMs_ = end;
}

void FakeChannel::health(ReplyHandler done) {
  made.emplace_back("health");
  pending.push_back({"health", "/v1/health", {}, std::move(done)});
}

void FakeChannel::printers(ReplyHandler done) {
  made.emplace_back("printers");
  pending.push_back({"printers", "/v1/printers", {}, std::move(done)});
}

void FakeChannel::hostOnly(std::string_view path, std::string body, ReplyHandler done) {
  // The body is copied into the record first, because the next statement moves it away.
  made.push_back("hostOnly " + std::string(path) + " " + body);
  pending.push_back({"hostOnly", std::string(path), std::move(body), std::move(done)});
}

bool FakeChannel::answer(const std::string& kind, AgentReply reply) {
  const auto found = std::find_if(pending.begin(), pending.end(),
                                  [&kind](const PendingRequest& r) { return r.kind == kind; });
  if (found == pending.end()) return false;
  // The handler is taken out and the entry erased before the call: a handler that makes a new
  // request changes the deque, which would invalidate `found`.
  const ReplyHandler done = std::move(found->done);
  pending.erase(found);
  done(std::move(reply));
  return true;
}

std::size_t FakeChannel::pendingOf(const std::string& kind) const {
  return static_cast<std::size_t>(std::count_if(
      pending.begin(), pending.end(), [&kind](const PendingRequest& r) { return r.kind == kind; }));
}

AgentReply agentAnswer(int status, std::string body) {
  AgentReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.peer = {Holder::agent, 1000, 1000};
  return reply;
}

// `signing` is inserted as raw JSON, so it must be an object or null; `version` lands between
// quotes and must need no escaping.
std::string healthBody(const std::string& version, const std::string& signing) {
  return R"({"ok":true,"name":"Агент OSTRIVEL","version":")" + version +
         R"(","platform":"linux","architecture":"x86_64","deviceId":"dev-1",)"
         R"("formats":["tspl-raster-v1"],"signing":)" +
         signing + "}";
}

AgentReply refused() {
  AgentReply reply;
  reply.error = "QNetworkReply:1";
  return reply;
}

Launch FakeProcess::launch() {
  // Failed launches count too, but they take no pid and leave `running` alone: after one refusal
  // the next success still gets 1000.
  ++launches;
  LaunchOutcome outcome = LaunchOutcome::started;
  if (!outcomes.empty()) {
    outcome = outcomes.front();
    outcomes.pop_front();
  }
  if (outcome != LaunchOutcome::started) return {outcome, 0, 0, "Test"};
  running = nextPid++;
  return {outcome, running, 0, "Test"};
}

void FakePresenter::alert(const std::string& title, const std::string& message,
                          std::function<void()> closed) {
  if (alertsAreModal) {
    // Recorded with an empty handler, so that a later closeAlert() skips it and the handler does
    // not run twice.
    alerts.push_back({title, message, {}});
    if (closed) closed();
    return;
  }
  alerts.push_back({title, message, std::move(closed)});
}

void FakePresenter::closeAlert() {
  for (ShownAlert& shown : alerts) {
    if (shown.closed) {
      // Emptied before the call to mark the alert closed. The handler may open another alert and
      // so reallocate the vector, hence the return straight after it.
      const auto closed = std::exchange(shown.closed, {});
      closed();
      return;
    }
  }
}

std::optional<std::string> FakePlatform::setLoginItemEnabled(bool enabled) {
  // The error is used up by one call, which leaves the login item as it was; the next call
  // succeeds.
  if (loginItemError) return std::exchange(loginItemError, std::nullopt);
  loginItem.enabled = enabled;
  return std::nullopt;
}

void FakeLog::append(std::string_view text) {
  while (!text.empty()) {
    // A newline ends a line and opens no empty one: "a\nb\n" gives "a" and "b". Text without a
    // final newline still counts as a whole line.
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

std::vector<std::string> FakeLog::messages() const {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    const std::size_t at = line.find(" elapsed_s=");
    if (at == std::string::npos) continue;
    // `at` is the space before the marker, so the search starts one further on to find the space
    // behind the value: " elapsed_s=1.5 app_launch" gives "app_launch".
    found.push_back(line.substr(line.find(' ', at + 1) + 1));
  }
  return found;
}

std::vector<std::string> FakeLog::messagesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& message : messages()) {
    if (message.starts_with(prefix)) found.push_back(message);
  }
  return found;
}

void FakeUpdateServer::respond(int status, const std::string& body, std::size_t piece,
                               std::int64_t announced) {
  // Needs a waiting GET. It leaves the queue first, so a handler may ask for the next one.
  PendingGet get = std::move(gets.front());
  gets.pop_front();
  // -2 announces the body's real size; any other value is passed on as it is, so a test can
  // announce a wrong length.
  const std::int64_t length = announced == -2 ? static_cast<std::int64_t>(body.size()) : announced;
  std::optional<UpdateError> failure = get.sink.head(status, length);
  // A body of 10 bytes in pieces of 4 arrives as 4, 4 and 2. The first refusal, from the head or a
  // piece, stops the rest and is handed to `done`. `piece` must not be 0.
  for (std::size_t at = 0; !failure && at < body.size(); at += piece) {
    const std::size_t size = std::min(piece, body.size() - at);
    failure = get.sink.data(body.data() + at, size);
  }
  get.done(status, failure);
}

FakePackageStore::File::~File() {
  // A part counts as open until it is kept or destroyed; the flag stops a kept one from being
  // subtracted twice.
  if (!kept) --store->openParts;
}

std::optional<UpdateError> FakePackageStore::File::write(const char* data, std::size_t size) {
  if (store->writeFailure) return store->writeFailure;
  bytes.append(data, size);
  return std::nullopt;
}

std::variant<std::string, UpdateError> FakePackageStore::File::keep() {
  kept = true;
  --store->openParts;
  const std::string path = "/home/u/Downloads/" + name;
  store->saved[path] = bytes;
  return path;
}

std::variant<std::unique_ptr<PackageFile>, UpdateError> FakePackageStore::create(
    const std::string& filename) {
  if (createFailure) return *createFailure;
  auto file = std::make_unique<File>();
  file->store = this;
  file->name = filename;
  ++openParts;
  return std::unique_ptr<PackageFile>(std::move(file));
}

Settings linuxSettings() {
  Settings s;
  // The host tests repeat this version in the launch line and in the ready agent's answer, so they
  // must change together.
  s.appVersion = "0.6.5";
  s.agentPort = 43127;
  s.portalUrl = "https://cabinet.lumivexora.ru";
  s.updateHost = "downloads.lumivexora.ru";
  s.updateManifestUrl = "https://downloads.lumivexora.ru/downloads/print-agent/latest-linux.json";
  s.updateBuildKey = "linux-x86_64";
  s.updateFilenameSystem = "-Linux-";
  s.updateFilenamePlatform = "x86_64";
  s.updateFilenameSuffix = ".deb";
  s.updatePlatformName = "Linux x86-64";
  s.wording = Wording::freedesktop;
  return s;
}

}  // namespace host::core::test
