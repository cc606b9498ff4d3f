#include "agent/status_page.hpp"

#include "agent/errors.hpp"

// Interim: answered as an unserved path until the page is built.
namespace lumivexora::agent {

http::Response send_status_page(AgentHandler&) { throw NotFoundError("Адрес не найден"); }

}  // namespace lumivexora::agent
