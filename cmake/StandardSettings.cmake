# One target that carries warnings and sanitizers; every library and program links it.
add_library(lumivexora_settings INTERFACE)
target_compile_options(lumivexora_settings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(LUMIVEXORA_WERROR)
  target_compile_options(lumivexora_settings INTERFACE -Werror)
endif()
if(LUMIVEXORA_SANITIZE)
  target_compile_options(lumivexora_settings INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(lumivexora_settings INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(lumivexora_settings INTERFACE ${PROJECT_SOURCE_DIR})
# Boost.Asio without deprecated interfaces; Boost.JSON and URL as compiled libraries. (Beast's
# string_view converts to and from std::string_view by itself since 1.81, whose headers only
# print a note for BOOST_BEAST_USE_STD_STRING_VIEW.)
target_compile_definitions(lumivexora_settings INTERFACE BOOST_ASIO_NO_DEPRECATED)

if(WIN32)
  # Windows 10 and later; Windows headers without min/max macros; MinGW's localtime_r and
  # gmtime_r. The program carries its C++ runtime and winpthreads inside, so it runs from any
  # folder.
  target_compile_definitions(lumivexora_settings INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00
                             NOMINMAX WIN32_LEAN_AND_MEAN _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
  target_link_options(lumivexora_settings INTERFACE -static)
endif()

# lumivexora_sources(<var> <dir>): the .cpp files of one folder, platform files filtered by suffix
# (_win.cpp on Windows, _posix.cpp everywhere else, _mac.cpp on Apple, _linux.cpp on Linux),
# main.cpp left out.
function(lumivexora_sources out dir)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER files EXCLUDE REGEX "/main\\.cpp$")
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win\\.cpp$")
  endif()
  if(NOT APPLE)
    list(FILTER files EXCLUDE REGEX "_mac\\.cpp$")
  endif()
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(FILTER files EXCLUDE REGEX "_linux\\.cpp$")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
