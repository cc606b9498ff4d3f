/*
 * Passes the arguments after the program name to run_preview and returns its exit code.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "preview/preview_command.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return lumivexora::preview::run_preview(arguments, std::cout, std::cerr);
}
