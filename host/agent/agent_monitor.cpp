/*
 * Polls the agent and turns the outcome into one status, which it keeps and emits. A poll runs
 * from refreshStatus through fetchHealth to handleHealth, which asks who holds the connection,
 * then whether the answer is healthy, then whether its version matches. Only a reply that passes
 * all three makes the status ready, refreshes the printers and lets a pending wake-up check go
 * out. Other outcomes stop a leftover agent, start or replace the host's own, or tell the user
 * what is in the way. In-flight flags keep one request of each kind open at a time.
 */
#include "host/agent/agent_monitor.h"

#include <QTimer>

#include "contract/agent_contract.hpp"
#include "host/agent/agent_client.h"
#include "host/agent/agent_supervisor.h"
#include "host/agent/logind_wake_signal.h"
#include "host/agent/outside_text.h"
#include "host/app/host_constants.h"
#include "host/build_settings.h"
#include "host/log/diagnostic_log.h"
#include "host/platform/host_platform.h"
#include "host/ui/window_texts.h"

// The health poll every 3 seconds and its outcomes, the printer list after every ready one, and
// the check after a wake-up.
namespace host {
namespace {

// Failed polls in a row, and seconds since its start, before an agent that runs but does not
// answer is replaced: a start under load may take a few seconds.
constexpr qint64 kUnansweredPollsBeforeReplacing = 5;
// Both limits must be met. Five quick failures 6 seconds after a start do not replace the agent;
// the first failed poll at 15 seconds or later does.
constexpr double kSecondsBeforeReplacing = 15.0;

QString seconds(double value) {
  return QString::asprintf("%.3f", value);
}

}  // namespace

AgentMonitor::AgentMonitor(const HostConstants& constants, HostPlatform& platform,
                           DiagnosticLog& log, AgentSupervisor& supervisor, AgentClient& client,
                           QObject* parent)
    : QObject(parent),
      constants_(constants),
      platform_(platform),
      log_(log),
      supervisor_(supervisor),
      client_(client) {
  pollTimer_ = new QTimer(this);
  pollTimer_->setObjectName(QStringLiteral("pollTimer"));
  pollTimer_->setInterval(3000);
  connect(pollTimer_, &QTimer::timeout, this, &AgentMonitor::refreshStatus);
}

AgentMonitor::~AgentMonitor() {
  stopWakeWatch();
}

// Does not poll by itself: the first timeout comes 3 seconds later, so a caller that wants a
// status at once also calls refreshStatus.
void AgentMonitor::start() {
  pollTimer_->start();
  if (wakeWatch_ || stopped_) return;
  auto* watch = new LogindWakeSignal(this);
  if (!watch->failure().isEmpty()) {
    // Without a system bus (a container, a session without logind) the host works on without
    // the check after a wake-up; the agent's own polling still reaches the portal.
    log_.write(QStringLiteral("wake_watch_unavailable error=%1").arg(watch->failure()));
    delete watch;
    return;
  }
  connect(watch, &LogindWakeSignal::woke, this, &AgentMonitor::resumeAfterSleep);
  wakeWatch_ = watch;
}

// The flag is set first, and health and printer replies that arrive afterwards clear their
// in-flight flags and do nothing more. None of these methods clears it again, so a stopped monitor
// does not resume polling.
void AgentMonitor::stop() {
  stopped_ = true;
  stopWakeWatch();
  pollTimer_->stop();
}

void AgentMonitor::stopWakeWatch() {
  delete wakeWatch_;
  // Cleared so that stop() followed by the destructor does not delete the watch twice.
  wakeWatch_ = nullptr;
}

// Emits on every call, also when nothing changed, so receivers hear the same status again with
// each poll.
void AgentMonitor::setStatus(const AgentStatus& status) {
  status_ = status;
  emit statusChanged(status_);
}

// Lets other parts of the host show a status. It always sets ready to false, so the next good poll
// logs service_ready again, and a wake-up check waits for that poll.
void AgentMonitor::report(const AgentStatus& status) {
  setStatus({false, status.color, status.title, status.details});
}

void AgentMonitor::showRejectedPort() {
  const QString value = *constants_.rejectedAgentPort;
  const std::optional<int> privilegedBelow = constants_.firstUnprivilegedPort;
  // Polls keep coming back here every 3 seconds; the flag limits the log to one line while the
  // status is still set each time.
  if (!rejectedPortLogged_) {
    rejectedPortLogged_ = true;
    log_.write(QStringLiteral("agent_port_invalid value=%1%2")
                   .arg(value, privilegedBelow ? QStringLiteral(" reason=privileged") : QString()));
  }
  // The card holds two lines: a long value is cut there, the log keeps it whole.
  const QString shown = value.size() > 12 ? value.left(12) + u'…' : value;
  const QString variable = QLatin1String(lumivexora::contract::PORT_VARIABLE);
  setStatus({false, StatusColor::red, QStringLiteral("Неверная настройка порта службы"),
             privilegedBelow
                 ? QStringLiteral("%1 «%2» — порт ниже %3 доступен только администратору. "
                                  "Укажите число от %3 до 65535 или удалите настройку.")
                       .arg(variable, shown)
                       .arg(*privilegedBelow)
                 : QStringLiteral("%1 «%2» — не номер порта. Укажите число от 1 до 65535 или "
                                  "удалите настройку.")
                       .arg(variable, shown)});
}

void AgentMonitor::refreshStatus() {
  if (stopped_) return;
  // The agent would not start on that port, and the default one is not where it was asked to be.
  if (constants_.rejectedAgentPort) {
    showRejectedPort();
    return;
  }
  // A tick that finds the previous request still open is dropped, not queued, so slow answers
  // cannot pile up or arrive out of order.
  if (refreshInFlight_) return;
  refreshInFlight_ = true;
  emit refreshingChanged(true);
  const double startedAt = platform_.systemUptime();
  client_.fetchHealth(this, [this, startedAt](const AgentClient::HealthReply& reply) {
    handleHealth(reply, startedAt);
  });
}

void AgentMonitor::handleHealth(const AgentClient::HealthReply& reply, double startedAt) {
  // Cleared before the stopped_ test, so that the refreshing indicator is switched off even when
  // the reply comes after stop().
  refreshInFlight_ = false;
  emit refreshingChanged(false);
  if (stopped_) return;

  const std::optional<AgentHealth>& health = reply.health;
  const double requestSeconds = platform_.systemUptime() - startedAt;
  const bool valid = health && health->ok;
  // Whoever answered: only a version of the published form is written anywhere.
  const std::optional<QString> version =
      health ? outside_text::version(health->version) : std::nullopt;
  const QString diagnostic =
      QStringLiteral("http=%1 error=%2 valid=%3 version=%4")
          .arg(reply.statusCode)
          .arg(reply.error, valid ? QStringLiteral("true") : QStringLiteral("false"),
               health ? version.value_or(QStringLiteral("invalid")) : QStringLiteral("none"));
  const bool healthy = reply.statusCode == 200 && valid;
  // Counts unhealthy replies from whoever holds the port and only paces the log. unansweredPolls_
  // is the separate count that decides on replacing the host's own agent.
  healthFailures_ = healthy ? 0 : healthFailures_ + 1;
  // A line is written when the outcome changes and at every tenth failure in a row, about every 30
  // seconds at the usual pace. The duration stays out of the compared text, since it differs from
  // poll to poll.
  if (!lastHealthDiagnostic_ || *lastHealthDiagnostic_ != diagnostic ||
      (healthFailures_ > 0 && healthFailures_ % 10 == 0)) {
    log_.write(QStringLiteral("health_result %1 request_s=%2 failures=%3")
                   .arg(diagnostic, seconds(requestSeconds))
                   .arg(healthFailures_));
    lastHealthDiagnostic_ = diagnostic;
  }

  // Who took this very connection decides whose answer it was.
  const agent_port::Listener& peer = reply.peer;
  // The holder is examined before the health, because a leftover agent may answer perfectly well.
  // This round only stops it; a later poll finds the port without it and starts the new one.
  if (peer.holder == agent_port::Holder::staleAgent) {
    supervisor_.stopStaleAgent(peer.pid);
    setStatus(
        {false, StatusColor::orange, QStringLiteral("Служба запускается…"),
         QStringLiteral("Завершаем службу, которая осталась от прошлого запуска программы.")});
    return;
  }
  const QString appVersion = QString::fromUtf8(build::version);
  if (peer.holder == agent_port::Holder::stranger) {
    // Failures while a stranger holds the port say nothing about the host's own agent, so they
    // must not count towards replacing it.
    unansweredPolls_ = 0;
    if (healthy && version && *version != appVersion) {
      // Another program's agent holds the port; starting ours would only fail.
      setStatus({false, StatusColor::orange,
                 QStringLiteral("Найдена старая служба версии ") + *version,
                 QStringLiteral("Завершите старую версию программы и снова откройте эту.")});
    } else {
      showPortTaken(peer);
    }
    return;
  }
  // Forgets the last foreign holder, so that the same program taking the port again later is
  // logged again.
  lastPortHolderDiagnostic_.reset();
  // A good answer whose sender could not be identified is treated like no answer: the status turns
  // ready only for the host's own agent.
  if (!healthy || peer.holder != agent_port::Holder::agent) {
    handleUnanswered();
    return;
  }
  unansweredPolls_ = 0;
  // The raw version is compared, not the filtered one, so a malformed version also counts as a
  // mismatch.
  if (health->version != appVersion) {
    showOwnAgentOfOtherVersion(version);
    return;
  }

  // Must come before setStatus: the old status is what tells a change to ready from one more good
  // poll.
  if (!status_.ready) {
    const std::optional<double> elapsed = supervisor_.secondsSinceStart();
    log_.write(QStringLiteral("service_ready helper_elapsed_s=%1")
                   .arg(elapsed ? seconds(*elapsed) : QStringLiteral("unknown")));
  }
  setStatus({true, StatusColor::green, QStringLiteral("Агент работает"),
             QStringLiteral("Версия ") + health->version + QStringLiteral(" · ") +
                 health->architecture + QStringLiteral(" · устройство ") + health->deviceId});
  // From here on the order matters: resumeSigningIfNeeded reads the ready flag that setStatus has
  // just stored.
  refreshPrinters();
  resumeSigningIfNeeded();
  emit agentReady();
  if (health->signing) emit signingChanged(*health->signing);
}

void AgentMonitor::handleUnanswered() {
  // Failed polls of the agent this host runs: one that goes on running without answering
  // (stopped, hung) is replaced once it has had time to start and a run of polls went unanswered.
  if (supervisor_.processId() > 0) {
    ++unansweredPolls_;
    const std::optional<double> running = supervisor_.secondsSinceStart();
    if (unansweredPolls_ >= kUnansweredPollsBeforeReplacing && running &&
        *running >= kSecondsBeforeReplacing) {
      supervisor_.replaceUnresponsive(unansweredPolls_);
      // The replacement starts with a clean count and gets its own full run of polls.
      unansweredPolls_ = 0;
      setStatus({false, StatusColor::orange, QStringLiteral("Служба не отвечает"),
                 QStringLiteral("Служба перестала отвечать, приложение запускает её заново. "
                                "Причина записана в журнале.")});
      return;
    }
  } else {
    // Without a running process there is nothing to replace, and old failures must not be charged
    // to the next one.
    unansweredPolls_ = 0;
  }
  setStatus({false, StatusColor::orange, QStringLiteral("Служба запускается…"),
             supervisor_.startingDetails()});
  supervisor_.start();
}

// Tells an upgrade under a running host, which a restart cures, from mismatched packages, which
// only the user can put right. Each differing version is logged once, not at every poll.
void AgentMonitor::showOwnAgentOfOtherVersion(const std::optional<QString>& version) {
  // The agent this host started is of another version: the programs were replaced while the
  // host ran (an upgrade in place), and this host is the old one.
  const QString shown = version.value_or(QStringLiteral("invalid"));
  if (lastVersionMismatch_ != shown) {
    lastVersionMismatch_ = shown;
    log_.write(QStringLiteral("agent_version_mismatch version=%1").arg(shown));
  }
  if (platform_.programReplaced()) {
    // The restart is asked for once; later polls with the same finding return without a second
    // signal or a new status.
    if (!restartAsked_) {
      restartAsked_ = true;
      log_.write(QStringLiteral("host_restart reason=program_replaced"));
      setStatus({false, StatusColor::orange, QStringLiteral("Программа обновлена"),
                 QStringLiteral("Перезапускаем программу, чтобы работать с новой службой.")});
      emit restartWanted();
    }
    return;
  }
  setStatus({false, StatusColor::red, QStringLiteral("Версия службы не совпадает с программой"),
             QStringLiteral("Служба и программа установлены из разных пакетов. Переустановите "
                            "приложение.")});
}

void AgentMonitor::showPortTaken(const agent_port::Listener& listener) {
  const QString diagnostic =
      QStringLiteral("port_taken uid=%1 pid=%2")
          .arg(listener.uid)
          .arg(listener.pid > 0 ? QString::number(listener.pid) : QStringLiteral("unknown"));
  // Logged once per holder: the same uid and pid on the next poll add no line, another pid does.
  if (lastPortHolderDiagnostic_ != diagnostic) {
    log_.write(diagnostic);
    lastPortHolderDiagnostic_ = diagnostic;
  }
  const int port = constants_.privateAgentURL.port();
  setStatus({false, StatusColor::red, QStringLiteral("Порт %1 занят другой программой").arg(port),
             QStringLiteral("На порту %1 отвечает не служба этой программы: приложение ничего ей "
                            "не передаёт. Завершите программу, которая занимает порт, и служба "
                            "запустится автоматически.")
                 .arg(port)});
}

// Called after each ready poll and open to other callers, so it repeats the stop and port checks
// and ignores a call while a list is still on its way.
void AgentMonitor::refreshPrinters() {
  if (printerRefreshInFlight_ || stopped_ || constants_.rejectedAgentPort) return;
  printerRefreshInFlight_ = true;
  const double startedAt = platform_.systemUptime();
  client_.fetchPrinters(this, [this, startedAt](AgentClient::PrintersReply reply) {
    handlePrinters(std::move(reply.response), std::move(reply.refusal), reply.error,
                   reply.statusCode, startedAt);
  });
}

void AgentMonitor::handlePrinters(std::optional<PrintersResponse> response,
                                  std::optional<QString> refusal, const QString& error,
                                  int statusCode, double startedAt) {
  printerRefreshInFlight_ = false;
  if (stopped_) return;
  const bool valid = response && response->ok;
  const QString diagnostic =
      QStringLiteral("http=%1 error=%2 valid=%3 count=%4")
          .arg(statusCode)
          .arg(error, valid ? QStringLiteral("true") : QStringLiteral("false"))
          .arg(response ? response->printers.size() : 0);
  // Compares the outcome and the number of printers, so a steady "http=200 ... count=3" is logged
  // once. A renamed printer changes the list without a log line.
  if (!lastPrinterDiagnostic_ || *lastPrinterDiagnostic_ != diagnostic) {
    log_.write(QStringLiteral("printers_result %1 request_s=%2")
                   .arg(diagnostic, seconds(platform_.systemUptime() - startedAt)));
    lastPrinterDiagnostic_ = diagnostic;
  }
  // Only a good list replaces the stored one. A refusal is passed on as a message, and a transport
  // error emits nothing, so the last known printers stay.
  if (statusCode == 200 && valid) {
    printers_ = response->printers;
    emit printersChanged(printers_);
  } else if (refusal) {
    emit printersRefused(*refusal);
  }
}

void AgentMonitor::resumeAfterSleep() {
  if (stopped_) return;
  log_.write(QStringLiteral("system_wake"));
  // Set before both calls below. If the agent was ready before the sleep, the check goes out at
  // once; otherwise the flag waits for the next ready poll.
  resumeCheckPending_ = true;
  refreshStatus();
  resumeSigningIfNeeded();
}

void AgentMonitor::resumeSigningIfNeeded() {
  if (!status_.ready || !resumeCheckPending_ || resumeRequestInFlight_ || stopped_) return;
  // Cleared before sending, so that a second wake-up during the request sets it anew and is not
  // lost when this one succeeds.
  resumeCheckPending_ = false;
  resumeRequestInFlight_ = true;
  client_.appRequest(lumivexora::contract::path::APP_RESUME, std::nullopt,
                     QStringLiteral("Проверка после сна временно недоступна"), this,
                     [this](const std::optional<QByteArray>&, const std::optional<QString>& error) {
                       resumeRequestInFlight_ = false;
                       if (error) {
                         // The check is not repeated here; the restored flag makes the next ready
                         // poll send it again.
                         resumeCheckPending_ = true;
                         log_.write(QStringLiteral("wake_check_retry"));
                         return;
                       }
                       log_.write(QStringLiteral("wake_check_requested"));
                       // Polls at once, so that the signing state after the check shows without
                       // waiting for the timer.
                       refreshStatus();
                     });
}

}  // namespace host
