#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "host/core/agent_process.h"

class QProcess;

namespace host {

class AgentOutput;

// The agent as a child process on Linux (QProcess): the host's environment with the app secret,
// both output streams through a pipe into the log file in whole lines, SIGTERM as its
// parent-death signal, and every end reported with the process's own id.
class LinuxAgentProcess final : public QObject, public core::AgentProcess {
 public:
  // `program` says where the agent is (asked at every start); `ended` gets the end of every
  // process this one started, except at `stopForGood`.
  LinuxAgentProcess(std::function<QString()> program, QString appSecret, QString logFile,
                    std::function<void(std::int64_t pid, int status, int reason)> ended,
                    QObject* parent = nullptr);
  ~LinuxAgentProcess() override;

  bool programPresent() const override;
  core::Launch launch() override;
  std::int64_t runningPid() const override;
  void askToEnd() override;
  void kill() override;
  void stopForGood() override;
  bool stopStaleAgent(std::int64_t pid, bool force) override;

  QString program() const { return program_(); }

 private:
  // Lets go of the agent process without waiting for it or killing it.
  void release();

  const std::function<QString()> program_;
  const QString appSecret_;
  const QString logFile_;
  std::function<void(std::int64_t, int, int)> ended_;
  QProcess* process_ = nullptr;
  QPointer<AgentOutput> output_;  // owned by `process_`
};

}  // namespace host
