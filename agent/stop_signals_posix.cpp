/*
 * Turns POSIX stop signals into a flag that the rest of the program can watch.
 */
#include <signal.h>
#include <unistd.h>

#include "agent/stop_signals.hpp"

namespace lumivexora::agent {
namespace {

std::atomic<bool>* stop_flag = nullptr;

void on_stop(int) {
  if (stop_flag) *stop_flag = true;
}

}  // namespace

void install_stop_handlers(std::atomic<bool>& stop) {
  // Set before the handlers are installed, because a signal may arrive as soon as sigaction
  // returns.
  stop_flag = &stop;
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void leave_process(int status) {
  ::_exit(status);
}

}  // namespace lumivexora::agent
