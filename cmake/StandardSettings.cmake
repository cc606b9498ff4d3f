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
# Boost.Asio and Beast without deprecated interfaces; Boost.JSON and URL as compiled libraries.
target_compile_definitions(lumivexora_settings INTERFACE BOOST_ASIO_NO_DEPRECATED
                           BOOST_BEAST_USE_STD_STRING_VIEW)

# lumivexora_sources(<var> <dir>): the .cpp files of one folder, platform files filtered by suffix
# (_win.cpp on Windows, _mac.cpp on Apple, _linux.cpp on Linux), main.cpp left out.
function(lumivexora_sources out dir)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER files EXCLUDE REGEX "/main\\.cpp$")
  if(NOT WIN32)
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
