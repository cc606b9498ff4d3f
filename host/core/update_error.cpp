/*
 * Builds the UpdateError values for each kind of failure, pairing a domain and code with the
 * user's message and the detail for the log. File and network failures are first sorted into a
 * small set of causes, whose wording comes from texts.
 */
#include "host/core/update_error.h"

#include <cerrno>

#include "common/platform.hpp"
#include "host/core/texts.h"

namespace host::core {
namespace {

// What the user can do about a failed save, by the system's error.
texts::update::FileFailure fileFailure(int errnoValue) {
  using F = texts::update::FileFailure;
  const int quota = lumivexora::platform::disk_quota_errno();
  // The quota error is a run-time value and cannot be a case label. Zero means there is none, and
  // without that test an unknown errno of 0 would read as a full disk.
  if (errnoValue == ENOSPC || (quota != 0 && errnoValue == quota)) return F::noSpace;
  switch (errnoValue) {
    case EROFS:
      return F::readOnly;
    case EISDIR:
      return F::folderInThePlace;
    case ENOTDIR:
    case EEXIST:
      return F::fileInThePlace;
    case EACCES:
    case EPERM:
      return F::noPermission;
    case EIO:
      return F::diskError;
    case EMFILE:
    case ENFILE:
      return F::tooManyFiles;
    case ENOMEM:
      return F::noMemory;
    case ENAMETOOLONG:
      return F::pathTooLong;
    default:
      return F::unknown;
  }
}

}  // namespace

UpdateError updateError(std::string message) {
  return {kUpdateErrorDomain, 1, std::move(message), {}};
}

UpdateError fileError(int errnoValue, std::string detail) {
  return {kFileErrorDomain, errnoValue, texts::update::fileFailure(fileFailure(errnoValue)),
          std::move(detail)};
}

UpdateError networkError(NetworkFailure failure, int code, std::string detail) {
  return {kNetworkErrorDomain, code, texts::update::networkFailure(failure), std::move(detail)};
}

UpdateError jsonError(std::string description) {
  // Copied before description is moved from, since both fields carry the same text.
  std::string detail = description;
  return {kJsonErrorDomain, 0, std::move(description), std::move(detail)};
}

}  // namespace host::core
