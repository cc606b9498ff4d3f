#pragma once

#include <optional>
#include <string>

namespace lumivexora::test {

// Sets (or, for nullptr, removes) an environment variable for one scope and restores what was
// there before. Not for tests that run threads reading the environment meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace lumivexora::test
