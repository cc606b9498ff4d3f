#pragma once

#include <string>
#include <string_view>

// UTF-8 and the UTF-16 of the Windows "W" functions. Windows-only (wide_text_win.cpp).
namespace lumivexora::wide {

// Invalid UTF-8 becomes U+FFFD.
std::wstring from_utf8(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace lumivexora::wide
