/*
 * Decides what the signing button says and what a press does. setSigningStatus derives
 * needsAccess_ from the agent's signing code; openSigningSettings then opens the portal page or
 * sends one unlock request. After either flag is set, buttonChanged carries the new text and
 * enabled state to whoever shows the button.
 */
#include "host/pairing/credential_unlock.h"

#include "contract/agent_contract.hpp"
#include "host/agent/agent_client.h"
#include "host/app/host_constants.h"
#include "host/platform/host_platform.h"

// The signing button: the portal's integration page, or the agent's credential unlock.
namespace host {

namespace contract = lumivexora::contract;

CredentialUnlock::CredentialUnlock(const HostConstants& constants, HostPlatform& platform,
                                   AgentClient& client, QObject* parent)
    : QObject(parent), constants_(constants), platform_(platform), client_(client) {}

CredentialUnlock::Button CredentialUnlock::button() const {
  // inFlight_ wins over needsAccess_, so a signing status that arrives during a request neither
  // changes the waiting text nor enables the button.
  return {inFlight_      ? QStringLiteral("Ожидаем разрешение…")
          : needsAccess_ ? QStringLiteral("Разрешить доступ")
                         : QStringLiteral("Настроить в кабинете"),
          !inFlight_};
}

void CredentialUnlock::setSigningStatus(const SigningStatus& signing) {
  needsAccess_ = signing.code == QLatin1String(contract::signing_code::KEYCHAIN_LOCKED);
  emit buttonChanged(button());
}

void CredentialUnlock::openSigningSettings() {
  if (!needsAccess_) {
    QUrl url = constants_.portalURL;
    url.setPath(QStringLiteral("/app"));
    url.setQuery(QStringLiteral("view=integration"));
    platform_.openUrl(url);
    return;
  }
  // Holds even for a call that does not come through the disabled button.
  if (inFlight_) return;
  inFlight_ = true;
  emit buttonChanged(button());
  client_.appRequest(contract::path::APP_UNLOCK_CREDENTIALS, std::nullopt,
                     QStringLiteral("Не удалось проверить доступ. Повторите попытку в приложении."),
                     this,
                     [this](const std::optional<QByteArray>&, const std::optional<QString>& error) {
                       inFlight_ = false;
                       // At once, not only after the next ready poll: an agent that went away
                       // meanwhile must not leave the button waiting.
                       emit buttonChanged(button());
                       if (error) emit failed(QStringLiteral("Подпись: ") + *error);
                       // Wanted after success and failure alike: the answer itself leaves
                       // needsAccess_ alone, and only a new signing status changes it.
                       emit refreshWanted();
                     });
}

}  // namespace host
