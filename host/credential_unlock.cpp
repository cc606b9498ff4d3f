#include "host/app_delegate.h"

// The signing button: the portal's integration page, or the agent's credential unlock.
namespace host {

void AppDelegate::openSigningSettings() {
  QUrl url = constants_.portalURL;
  url.setPath(QStringLiteral("/app"));
  url.setQuery(QStringLiteral("view=integration"));
  platform_->openUrl(url);
}

}  // namespace host
