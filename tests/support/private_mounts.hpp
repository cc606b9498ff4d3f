#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Small file systems of a test's own, to meet a full disk for real.
namespace lumivexora::test {

// Moves the calling process into a mount namespace of its own, so that what it mounts is seen by
// nobody else and goes with it. Must run before any thread starts (a static initialiser of the
// test program). Empty on success, else why not (it needs root or CAP_SYS_ADMIN).
std::string enter_private_mounts();

// Mounts a fresh tmpfs of `bytes` at the existing folder `at`. Empty on success, else why not.
std::string mount_scratch_filesystem(const std::filesystem::path& at, std::uint64_t bytes);
void unmount_scratch_filesystem(const std::filesystem::path& at);

// Fills the file system that holds `folder` with the file `folder`/name until it has no room
// left; removing that file gives the room back.
void fill_file_system(const std::filesystem::path& folder, const std::string& name = "filler");

}  // namespace lumivexora::test
