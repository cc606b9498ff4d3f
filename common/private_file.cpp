#include "common/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/log.hpp"

namespace lumivexora::files {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor and removes the file unless released; keeps every failure path clean.
class TempGuard {
 public:
  explicit TempGuard(TempFile file) : file_(std::move(file)) {}
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  ~TempGuard() {
    close_fd();
    if (!released_) ::unlink(file_.path.c_str());
  }
  int fd() const { return file_.fd; }
  const std::filesystem::path& path() const { return file_.path; }
  void close_fd() {
    if (file_.fd >= 0) ::close(file_.fd);
    file_.fd = -1;
  }
  void release() { released_ = true; }

 private:
  TempFile file_;
  bool released_ = false;
};

}  // namespace

void make_private(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) throw_errno("chmod " + path.string());
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

TempFile create_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                          std::string_view suffix) {
  std::string name = (folder / std::string(prefix)).string();
  name += "XXXXXX";
  name += suffix;
  // mkstemps opens with O_EXCL and mode 0600.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw_errno("create temporary file in " + folder.string());
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    // Only a tool started meanwhile could inherit the descriptor; the file stays private (0600).
    log::warning("Could not keep " + name + " from child processes: " + std::strerror(errno));
  }
  return TempFile{fd, std::filesystem::path(name)};
}

void write_atomically(const std::filesystem::path& path, std::string_view bytes,
                      std::string_view temp_prefix, std::string_view temp_suffix) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::create_directories(folder);
  TempGuard temp(create_temp_file(folder, temp_prefix, temp_suffix));
  if (::fchmod(temp.fd(), S_IRUSR | S_IWUSR) != 0) throw_errno("chmod temporary file");
  write_all(temp.fd(), bytes);
  if (::fsync(temp.fd()) != 0) throw_errno("fsync " + temp.path().string());
  temp.close_fd();
  if (::rename(temp.path().c_str(), path.c_str()) != 0) throw_errno("rename to " + path.string());
  temp.release();
  // The rename itself is durable only once the folder is flushed; a failure here loses nothing.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::optional<std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

}  // namespace lumivexora::files
