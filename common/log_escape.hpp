#pragma once

#include <string>
#include <string_view>

// The one rule for putting outside text (paths, tool output, request lines, error texts) into a
// log line: nothing it holds may end the line early, forge another one or garble a viewer.
// Plain standard C++, for any program's log.
namespace lumivexora::log {

enum class LineFeeds { escaped, kept };

// `text` with its control characters written as escapes: "\n", "\r", "\t", "\xNN" for the other
// C0 controls, DEL and the C1 controls (U+0080 to U+009F, by code point), "\u2028" and "\u2029"
// for the line and paragraph separators; a byte that is not part of valid UTF-8 becomes "\xNN"
// too. Everything else, Cyrillic included, stays as it is. Line feeds stay when `kept`.
std::string escaped(std::string_view text, LineFeeds line_feeds);

}  // namespace lumivexora::log
