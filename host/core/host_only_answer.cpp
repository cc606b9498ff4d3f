/*
 * Sorts an agent's reply into a body or a message, never both; the first matching case wins.
 */
#include "host/core/host_only_answer.h"

#include "host/core/documents.h"
#include "host/core/texts.h"

namespace host::core {

HostOnlyAnswer hostOnlyAnswer(const AgentReply& reply, const std::string& failureMessage,
                              int port) {
  if (!reply.error && reply.status == 200 && reply.body) return {reply.body, std::nullopt};
  // Comes before the body is looked at, so a withheld request names the port.
  if (reply.withheld) return {std::nullopt, texts::portTakenRefusal(port)};
  std::optional<std::string> message;
  if (reply.body) message = decodeAgentError(*reply.body);
  return {std::nullopt, message.value_or(failureMessage)};
}

}  // namespace host::core
