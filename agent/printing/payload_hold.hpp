#pragma once

#include <filesystem>

#include "common/private_file.hpp"

// How a running agent marks the payload files it is handing over, so that another agent's sweep
// of leftovers leaves them alone; one file per platform (payload_hold_posix.cpp: an exclusive
// flock; payload_hold_win.cpp: the open handle itself, which refuses an exclusive opener).
namespace lumivexora::printing {

// Holds `file`, just created at `path`. False when `path` no longer names that file (a starting
// agent's sweep removed it before it was held): make another. Throws std::system_error.
bool hold_payload_file(files::FileHandle& file, const std::filesystem::path& path);

// Removes `path` when it is a regular file of this user that no running agent holds; false when
// it is held, not such a file, gone, or cannot be removed (logged).
bool remove_unheld_payload_file(const std::filesystem::path& path);

}  // namespace lumivexora::printing
