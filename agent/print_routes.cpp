#include "agent/print_routes.hpp"

#include "agent/errors.hpp"

// Interim: the print routes answer as unserved paths until the print service is complete.
namespace lumivexora::agent {

http::Response get_printers(AgentHandler&) { throw NotFoundError("Адрес не найден"); }
http::Response get_job(AgentHandler&) { throw NotFoundError("Адрес не найден"); }
http::Response post_job(AgentHandler&) { throw NotFoundError("Адрес не найден"); }
http::Response delete_job(AgentHandler&) { throw NotFoundError("Адрес не найден"); }

}  // namespace lumivexora::agent
