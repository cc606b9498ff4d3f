#include "common/shared_library.hpp"

#include <dlfcn.h>

namespace lumivexora {

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = ::dlerror();
    throw SharedLibraryError("cannot load " + name + ": " + (reason ? reason : "unknown error"));
  }
}

SharedLibrary::~SharedLibrary() {
  // Libraries such as GLib cannot be unloaded safely once used; the mapping stays for the life
  // of the process, which is also what a linked library would do.
}

void* SharedLibrary::address(const char* name) const {
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (!found) {
    throw SharedLibraryError("cannot find " + std::string(name) + " in " + name_);
  }
  return found;
}

}  // namespace lumivexora
