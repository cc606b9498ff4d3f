/*
 * Checks that read_or_create_device_id returns a stored UUID in one canonical form, and otherwise
 * creates an id and writes it to the file. Each case works in its own scratch directory, so no id
 * carries over to the next.
 */
#include "agent/printing/device_id.hpp"

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace lumivexora {
namespace {

// The sample is a version 3 UUID: a stored id is accepted whatever its version, though new ones
// are version 4.
TEST(DeviceId, StoredUuidForms_ReadAsCanonicalAndFileKept) {
  const struct {
    const char* stored;
    const char* id;
  } cases[] = {
      {"{6FA459EA-EE8A-3CA4-894E-DB77E160355E}", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
      {"  6fa459ea-ee8a-3ca4-894e-db77e160355e\n", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
      {"urn:uuid:6FA459EAEE8A3CA4894EDB77E160355E", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
      {"6fa459eaee8a3ca4894edb77e160355e", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    test::write_file(dir / "device-id", c.stored);

    const std::string id = printing::read_or_create_device_id(dir / "device-id");

    EXPECT_EQ(id, c.id) << c.stored;
    // Only the returned value is normalised; the file keeps its braces, blanks and letter case.
    EXPECT_EQ(test::read_file(dir / "device-id"), c.stored);
  }
}

TEST(DeviceId, MissingOrForeign_ReplacedByNewPrivateUuid) {
  // The third text is one digit short of a UUID; nullptr means that no file exists, unlike the
  // empty file of the first case. The list type is spelled out because it cannot be deduced from
  // literals mixed with nullptr.
  for (const char* stored : std::initializer_list<const char*>{
           "", "not a uuid", "6fa459ea-ee8a-3ca4-894e-db77e160355", nullptr}) {
    test::ScratchDir dir;
    if (stored) test::write_file(dir / "device-id", stored);

    const std::string id = printing::read_or_create_device_id(dir / "device-id");

    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');  // version 4
    EXPECT_EQ(test::read_file(dir / "device-id"), id);
    EXPECT_EQ(test::mode_of(dir / "device-id"), 0600u);
    // A second call must return the stored id, or the device would change identity on each read.
    EXPECT_EQ(printing::read_or_create_device_id(dir / "device-id"), id);
  }
}

}  // namespace
}  // namespace lumivexora
