#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The desktop's facts and services the core needs, behind one small interface; the shell hands
// in its system's implementation (host/platform/). Paths and texts are UTF-8.
namespace host::core {

// What the login item is as the system holds it.
struct LoginItemState {
  bool supported = true;
  bool enabled = false;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)", for the log.
  virtual std::string operatingSystemVersion() const = 0;
  virtual std::int64_t processId() const = 0;
  // Removes an agent that an earlier version left registered with the system (the launchd job
  // on macOS); true when there was one, so the port may need a moment to come free.
  virtual bool removeLegacyAgent() = 0;
  // Whether the program runs from where it cannot stay (macOS: its disk image).
  virtual bool runsFromDiskImage() const = 0;
  // Whether the file this program was started from has been replaced since (an upgrade in
  // place).
  virtual bool programReplaced() const = 0;

  // Opens a web address in the user's browser; false when nothing took it.
  virtual bool openUrl(const std::string& url) = 0;
  // Shows the file selected in the file manager, or at least its folder.
  virtual void revealFile(const std::string& path) = 0;

  // The user's Downloads folder; this program's folder in the user's cache.
  virtual std::string downloadsFolder() const = 0;
  virtual std::string cacheFolder() const = 0;

  virtual LoginItemState loginItemState() const = 0;
  // The system's error text when the change failed.
  virtual std::optional<std::string> setLoginItemEnabled(bool enabled) = 0;
};

}  // namespace host::core
