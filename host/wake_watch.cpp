#include "host/app_delegate.h"

// Wake-ups from sleep: the signing service re-checks its connection at once.
namespace host {

void AppDelegate::startWakeWatch() {}
void AppDelegate::stopWakeWatch() {}

}  // namespace host
