/*
 * Checks files that must be readable by their owner alone and never be left half written: atomic
 * replacement, temporary files and creation of new files. Each test works in its own scratch
 * folder and counts the entries left there, so a forgotten temporary file shows up as one too
 * many.
 */
#include "common/private_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tests/support/scratch.hpp"

namespace lumivexora {
namespace {

namespace fs = std::filesystem;

size_t entries(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(PrivateFile, WriteAtomically_ReplacesWholeFilePrivateAndLeavesNoTemporary) {
  test::ScratchDir dir;
  // Nothing creates "sub" beforehand, so the first write has to make the folder, and the second
  // has to replace an existing file.
  const fs::path target = dir / "sub" / "jobs.json";

  files::write_atomically(target, "first", "jobs-", ".json");
  files::write_atomically(target, "second, longer", "jobs-", ".json");

  EXPECT_EQ(test::read_file(target), "second, longer");
  EXPECT_EQ(test::mode_of(target), 0600u);
  EXPECT_EQ(entries(dir / "sub"), 1u);
}

TEST(PrivateFile, WriteAtomically_FailedReplaceKeepsOldFileAndRemovesTemporary) {
  test::ScratchDir dir;
  const fs::path target = dir / "jobs.json";
  fs::create_directory(target);  // a folder cannot be renamed over

  EXPECT_THROW(files::write_atomically(target, "x", "jobs-", ".json"), std::system_error);

  EXPECT_TRUE(fs::is_directory(target));
  // The one entry is the folder standing at the target, so the temporary file is gone although the
  // write threw.
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(PrivateFile, TempFile_PrivateWhileItLivesGoneAfter) {
  test::ScratchDir dir;
  // Declared outside the block so that the name outlives the TempFile, whose destructor removes
  // the file.
  fs::path path;
  {
    files::TempFile temp(dir.path(), "lumivexora-", ".tspl");
    temp.write_all("label");
    temp.sync();
    temp.close();
    path = temp.path();
    const std::string name = path.filename().string();
    EXPECT_TRUE(name.starts_with("lumivexora-") && name.ends_with(".tspl")) << name;
    EXPECT_EQ(test::read_file(path), "label");
    EXPECT_EQ(test::mode_of(path), 0600u);
    // Same folder, prefix and suffix while the first file still exists, so the names must differ
    // in the part between.
    files::TempFile other(dir.path(), "lumivexora-", ".tspl");
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(PrivateFile, WriteNewFile_RefusesATakenNameAndLeavesItUnchanged) {
  test::ScratchDir dir;
  test::write_file(dir / "request.bin", "old");

  files::write_new_file(dir / "new.bin", "fresh");
  // An existing name must raise an error; the old content is checked below.
  EXPECT_THROW(files::write_new_file(dir / "request.bin", "new"), std::system_error);

  EXPECT_EQ(test::read_file(dir / "new.bin"), "fresh");
  EXPECT_EQ(test::mode_of(dir / "new.bin"), 0600u);
  EXPECT_EQ(test::read_file(dir / "request.bin"), "old");
}

}  // namespace
}  // namespace lumivexora
