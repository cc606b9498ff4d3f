#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Texts that come from outside the host (the agent's documents, whoever answered on its port),
// made fit before anything shows or logs them. UTF-8 in and out.
namespace host::core::outside_text {

// `text` on one line and bounded: every control character (C0, DEL, C1, the line and paragraph
// separators) becomes a blank, a byte that is not UTF-8 becomes U+FFFD, and beyond `maximum`
// characters it is cut and ends with "…".
std::string bounded(std::string_view text, std::size_t maximum);

// `text` when it has the form of a published version (version.h, at most 32 characters);
// nullopt for anything else.
std::optional<std::string> version(std::string_view text);

}  // namespace host::core::outside_text
