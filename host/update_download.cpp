#include "host/app_delegate.h"

// Downloading and verifying an offered update.
namespace host {

void AppDelegate::downloadAvailableUpdate() {}

}  // namespace host
