/*
 * Builds the error values the update code returns, pairing each kind of failure with its domain.
 * Only network errors carry a code chosen by the caller; the others use a fixed one, so the domain
 * tells them apart.
 */
#include "host/update/update_error.h"

namespace host::update {

UpdateError updateError(const QString& message) {
  return {QString::fromLatin1(kUpdateErrorDomain), 1, message};
}

UpdateError fileError(const QString& description) {
  return {QString::fromLatin1(kFileErrorDomain), 0, description};
}

UpdateError networkError(int code, const QString& description) {
  return {QString::fromLatin1(kNetworkErrorDomain), code, description};
}

UpdateError jsonError(const QString& description) {
  return {QString::fromLatin1(kJsonErrorDomain), 0, description};
}

QString buildMissingMessage(const QString& platformName) {
  return QStringLiteral("Сборка для ") + platformName + QStringLiteral(" пока не опубликована.");
}

}  // namespace host::update
