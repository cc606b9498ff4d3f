#pragma once

#include <QString>

namespace host {

// The colours a status is shown in; the tray icon and the status dot follow them.
enum class StatusColor { checking, green, orange, red };

// What the host knows of its agent, as the window and the tray show it. Only a ready agent gets
// printer polls, pairing requests and the check after a wake-up.
struct AgentStatus {
  bool ready = false;
  StatusColor color = StatusColor::checking;
  QString title;
  QString details;

  bool operator==(const AgentStatus&) const = default;
};

}  // namespace host
