#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

// The command line of lumivexora-label-preview:
//
//   lumivexora-label-preview [--format <language or media type>] <job> <picture.png>
//
// Reads a label job (a file, or "-" for standard input), admits it exactly as the agent does and
// writes the picture of what the printer puts on the labels as a one-bit PNG. Messages for the
// user are Russian; a refusal is the agent's own text.
namespace lumivexora::preview {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_REFUSED = 1;  // the agent would refuse the job: nothing was written
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_FILE = 3;  // the job could not be read or the picture not written

// Runs the command with `arguments` (the program name left out); the summary goes to `out`,
// errors to `err`. Returns the exit code.
int run_preview(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

}  // namespace lumivexora::preview
