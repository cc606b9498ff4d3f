#pragma once

#include <filesystem>
#include <string>

namespace lumivexora::printing {

// The installation's device id from the "device-id" file: a UUID in any usual text form is read
// as its canonical lower-case form and the file is left as it is; a missing, unreadable or
// foreign file is replaced by a new random UUID (0600). Throws std::system_error when the file
// cannot be written.
std::string read_or_create_device_id(const std::filesystem::path& file);

}  // namespace lumivexora::printing
