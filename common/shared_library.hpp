#pragma once

#include <stdexcept>
#include <string>

namespace lumivexora {

struct SharedLibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A system library opened at run time (POSIX systems: shared_library_posix.cpp), for dependencies
// only some paths of the program need: the process does not map them (nor their own dependencies)
// until then.
class SharedLibrary {
 public:
  // Opens the library by its file name (e.g. "libcurl.so.4"). Throws SharedLibraryError.
  explicit SharedLibrary(const std::string& name);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of a function of the library (or of one it depends on), typed as `Function`,
  // e.g. symbol<decltype(&curl_easy_init)>("curl_easy_init"). Throws SharedLibraryError.
  template <typename Function>
  Function symbol(const char* name) const {
    return reinterpret_cast<Function>(address(name));
  }

 private:
  void* address(const char* name) const;

  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace lumivexora
