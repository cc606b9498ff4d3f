#pragma once

#include <string>
#include <string_view>

namespace lumivexora::html {

// Text for an HTML element or attribute: &, <, >, " and ' replaced by character references.
std::string escape(std::string_view text);

}  // namespace lumivexora::html
