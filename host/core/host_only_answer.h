#pragma once

#include <optional>
#include <string>

#include "host/core/agent_channel.h"

// What a host-only request (pairingRequest) came back with: the body of a 200 answer, or the
// message to show.
namespace host::core {

struct HostOnlyAnswer {
  std::optional<std::string> body;   // on success
  std::optional<std::string> error;  // otherwise
};

// Success only with no transport error, status 200 and a body. Otherwise the agent's own `error`
// text when the body has one, a message saying that another program holds `port` when the
// request was withheld from it, else `failureMessage`.
HostOnlyAnswer hostOnlyAnswer(const AgentReply& reply, const std::string& failureMessage, int port);

}  // namespace host::core
