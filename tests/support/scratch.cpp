/*
 * Gives a test a folder named after it, and helpers to read, write and check files.
 */
#include "tests/support/scratch.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace lumivexora::test {

ScratchDir::ScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Names of parameterised tests contain slashes, which would turn the name into a path through
  // folders that do not exist.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::string templ = (std::filesystem::temp_directory_path() / ("lvtest-" + name + "-XXXXXX"));
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info && info->result()->Failed()) {
    std::cerr << "scratch folder kept: " << path_ << '\n';
    return;
  }
  // A test may have taken the owner's rights off the folder, and without them its entries cannot
  // be removed. The error code keeps a file system failure from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type bits: 0100600 becomes 0600.
  return st.st_mode & 07777;
}

}  // namespace lumivexora::test
