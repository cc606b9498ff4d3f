#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivexora::uuid {

// The canonical lower-case 8-4-4-4-12 form of a UUID written in any usual form: upper or lower
// case, with or without hyphens, in braces, or with the "urn:uuid:" prefix. nullopt otherwise.
std::optional<std::string> canonical(std::string_view text);

// A new random (version 4) UUID in canonical form.
std::string random_v4();

}  // namespace lumivexora::uuid
