#include <windows.h>

#include "agent/stop_signals.hpp"

namespace lumivexora::agent {
namespace {

std::atomic<bool>* stop_flag = nullptr;

// Runs on a thread of its own. Ctrl+C and Ctrl+Break only ask; when the console closes, the user
// logs off or Windows shuts down, the process ends as soon as the handler returns, so the
// handler waits (Windows allows about five seconds) while the closing steps run and the process
// leaves by itself.
BOOL WINAPI on_stop(DWORD event) {
  if (stop_flag) *stop_flag = true;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(10000);
  }
  return TRUE;
}

}  // namespace

void install_stop_handlers(std::atomic<bool>& stop) {
  stop_flag = &stop;
  SetConsoleCtrlHandler(on_stop, TRUE);
}

void leave_process(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // Not reached: TerminateProcess of the own process does not return.
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace lumivexora::agent
