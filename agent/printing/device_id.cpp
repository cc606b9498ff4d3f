/*
 * Reuses the stored text when it parses as a UUID after trimming; otherwise a new id is written
 * before it is returned, so a failed write hands out none.
 */
#include "agent/printing/device_id.hpp"

#include "common/ascii.hpp"
#include "common/private_file.hpp"
#include "common/uuid.hpp"

namespace lumivexora::printing {

std::string read_or_create_device_id(const std::filesystem::path& file) {
  if (const auto stored = files::read_all(file)) {
    if (auto id = uuid::canonical(ascii::trim(*stored))) return *id;
  }
  std::string id = uuid::random_v4();
  files::write_atomically(file, id, ".device-id-");
  return id;
}

}  // namespace lumivexora::printing
