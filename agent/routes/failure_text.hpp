#pragma once

#include <exception>
#include <string>
#include <string_view>

// What the person at the desk reads when an operation fails.
namespace lumivexora::agent {

// Whether `message` is one of the agent's own messages for a person: Russian from its first word
// (or its second, after a product name such as "CUPS" or "Windows"), with no file path. Tool
// output and operating-system texts are English (tools run with LC_ALL=C) and fail this.
bool is_seller_message(std::string_view message);

// A Russian text for a failure whose message is not the agent's own, chosen by the failure's
// kind: "CUPS не отвечает", `failed_operation` + ": нет места на диске", and so on; never a path
// or a tool's words. Falls back to `failed_operation` alone.
std::string seller_text(const std::exception& error, std::string_view failed_operation);

}  // namespace lumivexora::agent
