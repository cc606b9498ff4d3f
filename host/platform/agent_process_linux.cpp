#include "host/platform/agent_process_linux.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include "contract/agent_contract.hpp"
#include "host/platform/agent_output_linux.h"
#include "host/platform/agent_port.h"
#include "host/platform/log_file_posix.h"

namespace host {
namespace {

// How long the agent's output is still read after its SIGTERM at shutdown: it ends within
// milliseconds when nothing is under way.
constexpr int kLastOutputMs = 1000;
// The agent gives requests under way 5 s after its SIGTERM; one still there after this has
// hung (or ignores the signal) and gets SIGKILL.
constexpr int kStopGraceMs = 6000;

// Agent processes let go at shutdown. QProcess's destructor would kill the agent and wait for
// it; the agent must instead get its SIGTERM and finish in-flight work on its own. Kept
// reachable for the rest of the process so nothing destroys them: the list itself is never
// destroyed either, or it would let go of them at exit (a leak to the leak checker).
QList<QProcess*>& releasedProcesses() {
  static auto* const processes = new QList<QProcess*>;
  return *processes;
}

core::LaunchOutcome outcomeOf(QProcess::ProcessError error) {
  switch (error) {
    case QProcess::FailedToStart:
      // The file is there and executable (checked before): the system refused to run it.
      return core::LaunchOutcome::refused;
    case QProcess::Timedout:
      return core::LaunchOutcome::timedOut;
    default:
      return core::LaunchOutcome::failed;
  }
}

}  // namespace

LinuxAgentProcess::LinuxAgentProcess(std::function<QString()> program, QString appSecret,
                                     QString logFile,
                                     std::function<void(std::int64_t, int, int)> ended,
                                     QObject* parent)
    : QObject(parent),
      program_(std::move(program)),
      appSecret_(std::move(appSecret)),
      logFile_(std::move(logFile)),
      ended_(std::move(ended)) {}

LinuxAgentProcess::~LinuxAgentProcess() {
  release();
}

bool LinuxAgentProcess::programPresent() const {
  const QFileInfo info(program_());
  return info.isFile() && info.isExecutable();
}

core::Launch LinuxAgentProcess::launch() {
  if (runningPid() != 0) return {core::LaunchOutcome::started, runningPid()};
  diagnostic_log::ensureFile(logFile_);
  auto* process = new QProcess(this);
  process->setProgram(program_());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(lumivexora::contract::APP_SECRET_VARIABLE), appSecret_);
  process->setProcessEnvironment(environment);
  process->setStandardInputFile(QProcess::nullDevice());
  // Both output streams reach the log through the host, which writes them in whole lines; the
  // sink holds the path only, so output that is still read during shutdown needs nothing else.
  AgentOutput* output = AgentOutput::open(
      [path = logFile_](const QByteArray& lines) {
        diagnostic_log::ensureFile(path);
        diagnostic_log::append(path, lines);
      },
      process);
  // Without a pipe the streams stay the host's own.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  const pid_t host = ::getpid();
  const int outputFd = output ? output->writeEnd() : -1;
  process->setChildProcessModifier([host, outputFd] {
    // The child still has the host's handlers until its exec: a SIGTERM must end it now.
    ::signal(SIGTERM, SIG_DFL);
    // The agent ends with its host however the host ends (SIGKILL, a crash, the display gone),
    // so no agent with an old secret keeps the port. A host that ended before this call has
    // already handed the child to another parent.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != host) ::raise(SIGTERM);
    if (outputFd >= 0) {
      ::dup2(outputFd, STDOUT_FILENO);
      ::dup2(outputFd, STDERR_FILENO);
    }
  });

  // The end notice names its own process, so an older agent's end never clears a newer one.
  connect(process, &QProcess::finished, this,
          [this, process, output = QPointer<AgentOutput>(output)](int exitCode,
                                                                  QProcess::ExitStatus exitStatus) {
            // The agent's last lines come before the line about its end.
            if (output) output->finish(0);
            const std::int64_t pid = process->property("agentPid").toLongLong();
            if (process_ == process) {
              process_ = nullptr;
              output_ = nullptr;
            }
            process->deleteLater();
            ended_(pid, exitCode, exitStatus == QProcess::CrashExit ? 2 : 1);
          });

  process->start();
  if (output) output->closeWriteEnd();
  if (!process->waitForStarted(10000)) {
    const QProcess::ProcessError error = process->error();
    process->disconnect(this);
    process->deleteLater();
    return {outcomeOf(error), 0, static_cast<int>(error), "QProcess"};
  }
  process->setProperty("agentPid", process->processId());
  if (process_) process_->deleteLater();
  process_ = process;
  output_ = output;
  return {core::LaunchOutcome::started, process->processId(), 0, "QProcess"};
}

std::int64_t LinuxAgentProcess::runningPid() const {
  return process_ && process_->state() == QProcess::Running ? process_->processId() : 0;
}

void LinuxAgentProcess::askToEnd() {
  if (runningPid() == 0) return;
  // A stopped agent keeps a SIGTERM pending, and the port and the secret with it.
  ::kill(static_cast<pid_t>(process_->processId()), SIGCONT);
  process_->terminate();
}

void LinuxAgentProcess::kill() {
  if (runningPid() != 0) process_->kill();
}

void LinuxAgentProcess::stopForGood() {
  if (!process_) return;
  // Its end is neither reported nor answered. The host waits for its last lines, briefly, and
  // for its end only as long as the agent's own shutdown may take.
  process_->disconnect(this);
  if (process_->state() != QProcess::NotRunning) {
    QElapsedTimer clock;
    clock.start();
    askToEnd();
    if (output_) output_->finish(kLastOutputMs);
    const int left = static_cast<int>(qMax<qint64>(0, kStopGraceMs - clock.elapsed()));
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(left)) {
      process_->kill();
      process_->waitForFinished(1000);
    }
  } else if (output_) {
    output_->finish(0);
  }
  release();
}

bool LinuxAgentProcess::stopStaleAgent(std::int64_t pid, bool force) {
  return agent_port::stopStaleAgent(pid, program_(), force);
}

void LinuxAgentProcess::release() {
  if (!process_) return;
  QProcess* process = std::exchange(process_, nullptr);
  process->disconnect(this);
  // What the agent still writes after this is not read: nothing of the host may run for a
  // process it let go.
  if (output_) {
    output_->finish(0);
    delete output_;
  }
  if (process->state() == QProcess::NotRunning) {
    delete process;
    return;
  }
  process->setParent(nullptr);
  releasedProcesses().append(process);
}

}  // namespace host
