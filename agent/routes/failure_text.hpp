#pragma once

#include <exception>
#include <string>
#include <string_view>

// What the person at the desk reads when an operation fails with an error that has no message
// for them: an operating system's, the runtime's or a tool runner's.
namespace lumivexora::agent {

// A Russian text chosen by the error's type, never by its words: "CUPS не отвечает" for a tool
// that timed out, `failed_operation` + ": нет места на диске" and the like for a system error
// (by its errno value), `failed_operation` + ": недостаточно памяти" for an allocation;
// `failed_operation` alone for anything else.
std::string seller_text(const std::exception& error, std::string_view failed_operation);

}  // namespace lumivexora::agent
