#pragma once

#include "agent/http/request.hpp"
#include "agent/routes/route_context.hpp"

// The host application's routes under /v1/app/, reached after host-application admission.
namespace lumivexora::agent {

// Body exactly {}: the computer woke, poll now; the signing status is the whole answer.
http::Response post_resume(RouteContext& context);
// Body exactly {}: read the device token letting the store ask the user.
http::Response post_unlock_credentials(RouteContext& context);
// Body exactly {"pairingToken": token}: the pairing preview the host shows, then its completion.
http::Response post_pairing_preview(RouteContext& context);
http::Response post_pairing_confirm(RouteContext& context);

}  // namespace lumivexora::agent
