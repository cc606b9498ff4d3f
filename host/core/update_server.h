#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/core/update_error.h"

// The update server as the core reaches it (the shell's HTTPS client), and the files a download
// becomes (the platform's). The core decides what is fetched and what an answer means.
namespace host::core {

// A GET's answer, piece by piece. Either function may end the transfer at once by returning a
// failure.
struct UpdateSink {
  // The status and the announced body length (-1 when none, or when the body arrives compressed
  // and its length says nothing about what will be handed on). A redirect that was not followed
  // (to another scheme, or past the fifth) is itself the answer.
  std::function<std::optional<UpdateError>(int status, std::int64_t announced)> head;
  std::function<std::optional<UpdateError>(const char* data, std::size_t size)> data;
};

// The status (0 without an HTTP answer) and the failure, if any: the sink's own, or the
// network's (update_error.h, networkError).
using UpdateDone = std::function<void(int status, std::optional<UpdateError> failure)>;

class UpdateServer {
 public:
  virtual ~UpdateServer() = default;
  // GET `url` with the User-Agent "Lumivexora-Print/<version>", nothing from or into a cache, no
  // cookies or remembered credentials, verification on, redirects followed to https addresses
  // only and at most five times; ended when no byte moves for the idle limit or after the total
  // limit. `done` runs once, later, on the main thread; none after the server is destroyed.
  virtual void get(const std::string& url, UpdateSink sink, UpdateDone done) = 0;
};

// One package while it arrives: a part file in this user's cache, never in the folder the user
// sees. Destroying it removes the part file unless `keep` succeeded.
class PackageFile {
 public:
  virtual ~PackageFile() = default;
  // Appends the next bytes; the file system's error otherwise.
  virtual std::optional<UpdateError> write(const char* data, std::size_t size) = 0;
  // Forces it to disk and puts it under `filename` in the Downloads folder in one rename (over
  // an older file of that name); the final path, or the failure.
  virtual std::variant<std::string, UpdateError> keep() = 0;
};

class PackageStore {
 public:
  virtual ~PackageStore() = default;
  // A new part file for a package that will be called `filename`; the file system's error
  // otherwise.
  virtual std::variant<std::unique_ptr<PackageFile>, UpdateError> create(
      const std::string& filename) = 0;
  // Removes the part files that downloads cut short by the end of an earlier host left behind.
  virtual void removeLeftovers() = 0;
};

}  // namespace host::core
