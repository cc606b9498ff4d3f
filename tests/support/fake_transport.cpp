/*
 * Stands in for the portal by looking up a scripted responder under the request's "action" text.
 * Each request is recorded first and answered second, so refused and unscripted ones show up in
 * calls() as well. The helpers that answer, refuse or fail all go through on(), so the latest
 * script for an action replaces the earlier one.
 */
#include "tests/support/fake_transport.hpp"

#include "agent/signing/signing_error.hpp"
#include "common/json.hpp"

namespace lumivexora::test {

std::string PortalCall::action() const {
  const auto* action = request.if_contains("action");
  // A missing or non-string action reads as an empty string, which is then looked up like any
  // other key.
  return action && action->is_string() ? std::string(action->get_string()) : std::string();
}

boost::json::object FakePortalTransport::post(std::string_view origin,
                                              const boost::json::object& request,
                                              const std::optional<std::string>& token) {
  PortalCall call{std::string(origin), request, token};
  PortalResponder responder;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    const auto found = responders_.find(call.action());
    // The responder is copied out so that it runs without the lock; it may then call on() or
    // calls(), and a slow one doesn't block other threads.
    if (found != responders_.end()) responder = found->second;
  }
  if (!responder) throw signing::PortalTransportError("no answer scripted for " + call.action());
  return responder(call);
}

void FakePortalTransport::on(const std::string& action, PortalResponder responder) {
  std::lock_guard lock(mutex_);
  responders_[action] = std::move(responder);
}

void FakePortalTransport::answer(const std::string& action, std::string_view json_object) {
  // Parsed once, when scripted; the lambda keeps the object and returns a fresh copy for each
  // request.
  const auto answer = json::parse(json_object).as_object();
  on(action, [answer](const PortalCall&) { return answer; });
}

void FakePortalTransport::refuse(const std::string& action, std::string message,
                                 signing::SigningCode code) {
  on(action, [message, code](const PortalCall&) -> boost::json::object {
    throw signing::SigningError(message, code);
  });
}

void FakePortalTransport::unreachable(const std::string& action) {
  on(action, [](const PortalCall&) -> boost::json::object {
    throw signing::PortalTransportError("connection refused");
  });
}

std::vector<PortalCall> FakePortalTransport::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<PortalCall> FakePortalTransport::calls(std::string_view action) const {
  std::lock_guard lock(mutex_);
  std::vector<PortalCall> out;
  for (const auto& call : calls_) {
    if (call.action() == action) out.push_back(call);
  }
  return out;
}

}  // namespace lumivexora::test
