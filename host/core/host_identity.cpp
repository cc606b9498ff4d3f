/*
 * Makes a new identity from random UUIDs on each call to make.
 */
#include <algorithm>
#include <cctype>

#include "common/uuid.hpp"
#include "host/core/host_core.h"

namespace host::core {
namespace {

std::string upperUuid() {
  std::string id = lumivexora::uuid::random_v4();
  // The lambda takes unsigned char because toupper is undefined for negative char values.
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return id;
}

}  // namespace

HostIdentity HostIdentity::make() {
  return {upperUuid(), upperUuid() + upperUuid()};
}

}  // namespace host::core
