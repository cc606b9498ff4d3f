#include "agent/signing_routes.hpp"

#include "agent/errors.hpp"

// Interim: answered as unserved paths until the signing routes are built.
namespace lumivexora::agent {

http::Response get_browser(AgentHandler&) { throw NotFoundError("Адрес не найден"); }
http::Response get_signing(AgentHandler&) { throw NotFoundError("Адрес не найден"); }
http::Response post_host_app(AgentHandler&) { throw NotFoundError("Адрес не найден"); }
http::Response post_browser_request(AgentHandler&) { throw NotFoundError("Адрес не найден"); }
http::Response post_signing(AgentHandler&) { throw NotFoundError("Адрес не найден"); }

}  // namespace lumivexora::agent
