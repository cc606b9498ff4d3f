/*
 * Checks the life of the temporary files that carry print payloads: writing one, sweeping
 * leftovers at a later start, and discarding those in use. The sweep test fills a folder with
 * files that must go and look-alikes that must stay, then compares what is left. The discard test
 * holds two written files, removes them through their owner and checks that later writes are
 * refused and a late remove does no harm.
 */
#include "agent/printing/payload_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tests/support/scratch.hpp"

namespace lumivexora {
namespace {

namespace fs = std::filesystem;
using printing::PayloadFiles;

// Only a view: the text must outlive the returned span, as the string literals here do.
std::span<const std::byte> bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

TEST(PayloadFiles, LeftoverSweep_RemovesOnlyThisUsersPayloadFilesThatNoAgentHolds) {
  test::ScratchDir dir;
  const char* removed[] = {"lumivexora-a1B2c3.tspl", "lumivexora-Zz9Yy8.escpos"};
  // Each differs in one point: another extension, something after the extension, three characters
  // instead of six in the middle, or another prefix.
  const char* kept[] = {"lumivexora-a1b2c3.txt", "lumivexora-a1b2c3.tspl.bak",
                        "lumivexora-abc.tspl", "other-a1b2c3.tspl"};
  for (const char* name : removed) test::write_file(dir / name, "label");
  for (const char* name : kept) test::write_file(dir / name, "label");
  fs::create_directory(dir / "lumivexora-test-env.abc123");
  // The link has a matching name but is not a regular file, so it must stay, and so must its
  // target.
  fs::create_symlink(dir / "other-a1b2c3.tspl", dir / "lumivexora-s1s2s3.tspl");
  // Another user's file, when this test may hand one over (as root).
  const bool foreign_owner = ::geteuid() == 0;
  if (foreign_owner) {
    test::write_file(dir / "lumivexora-n0b0dy.zpl", "label");
    ASSERT_EQ(::chown((dir / "lumivexora-n0b0dy.zpl").c_str(), 65534, 65534), 0);
  }
  // A job being handed over by a running agent right now.
  PayloadFiles running(dir.path());
  // The handle has to stay alive across the sweep; it is what marks the file as in use although
  // its name matches.
  const auto held = running.write(".zpl", bytes("^XA^XZ"));

  const size_t count = printing::remove_leftover_payloads(dir.path());

  EXPECT_EQ(count, 2u);
  for (const char* name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / "lumivexora-test-env.abc123"));
  EXPECT_TRUE(fs::is_symlink(dir / "lumivexora-s1s2s3.tspl"));
  EXPECT_TRUE(!foreign_owner || fs::exists(dir / "lumivexora-n0b0dy.zpl"));
  EXPECT_EQ(test::read_file(held->path()), "^XA^XZ");
}

TEST(PayloadFiles, DiscardAll_RemovesFilesBeingHandedOverAndRefusesNewOnes) {
  test::ScratchDir dir;
  PayloadFiles payloads(dir.path());
  const auto first = payloads.write(".tspl", bytes("one"));
  const auto second = payloads.write(".tspl", bytes("two"));
  EXPECT_EQ(test::mode_of(first->path()), 0600u);

  const size_t discarded = payloads.discard_all();

  EXPECT_EQ(discarded, 2u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // After discard_all the object takes no new files, so a job arriving late cannot leave one
  // behind.
  EXPECT_THROW(payloads.write(".tspl", bytes("three")), std::system_error);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  first->remove();  // the submission ends later: nothing left to remove, and no error
}

}  // namespace
}  // namespace lumivexora
