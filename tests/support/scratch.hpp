#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumivexora::test {

// A fresh folder per test, removed when the test passes and kept (its path printed) when it fails.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole file as bytes; fails the test when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Permission bits (e.g. 0600).
unsigned mode_of(const std::filesystem::path& path);

}  // namespace lumivexora::test
