#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>

#include "common/platform.hpp"
#include "common/wide_text_win.hpp"

namespace lumivexora::platform {

std::string os_name() {
  return "Windows";
}

std::string machine_architecture() {
  // The machine's own processor, also when an emulated program asks.
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "amd64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "arm64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "arm";
    default:
      return "";
  }
}

std::optional<std::string> environment(const char* name) {
  // The wide environment: the narrow one is in the ANSI code page and loses letters outside it
  // (a Cyrillic user name in LOCALAPPDATA on an English system).
  const std::wstring wide_name = wide::from_utf8(name);
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (length == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(length, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
  value.resize(written < length ? written : 0);
  return wide::to_utf8(value);
}

void unset_environment(const char* name) {
  // The C library's copy and the process's own block, which CreateProcessW hands on.
  _wputenv_s(wide::from_utf8(name).c_str(), L"");
}

int disk_quota_errno() {
  return 0;
}

std::filesystem::path home_directory() {
  if (auto profile = environment("USERPROFILE"); profile && !profile->empty()) {
    return utf8_path(*profile);
  }
  PWSTR folder = nullptr;
  std::filesystem::path home;
  if (SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder) == S_OK) home = folder;
  CoTaskMemFree(folder);
  return home;
}

}  // namespace lumivexora::platform
