#pragma once

#include <string_view>

// For tests that check that a text is meant for the person at the desk.
namespace lumivexora::test {

// Whether `message` reads as one of the agent's texts for a person: Russian from its first word
// (or its second, after a product name such as "CUPS" or "Windows"), with no file path. Tool
// output and operating-system texts are English (tools run with LC_ALL=C) and fail this.
bool is_seller_message(std::string_view message);

}  // namespace lumivexora::test
