# The Windows spooler adapter and backend are built only on Windows; this test compiles them (and
# the backend factory's Windows branch) with MinGW-w64 against the real Windows headers, so that
# a mistake shows here first. Compile only: nothing is linked or run.
find_program(LUMIVEXORA_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT LUMIVEXORA_MINGW_CXX)
  # Keep the test, so that a missing compiler fails loudly (scripts/setup.sh test installs it).
  set(LUMIVEXORA_MINGW_CXX x86_64-w64-mingw32-g++)
endif()
set(windows_objects ${CMAKE_CURRENT_BINARY_DIR}/windows-objects)
file(MAKE_DIRECTORY ${windows_objects})
add_test(NAME WindowsBackend.CompilesAgainstWindowsHeaders
         COMMAND ${LUMIVEXORA_MINGW_CXX} -std=c++20 -c -Wall -Wextra -Wpedantic -Wshadow
                 -Wnon-virtual-dtor -Wno-missing-field-initializers -Werror
                 -I${PROJECT_SOURCE_DIR}
                 ${PROJECT_SOURCE_DIR}/agent/printing/spooler_api_win.cpp
                 ${PROJECT_SOURCE_DIR}/agent/printing/windows_backend.cpp
                 ${PROJECT_SOURCE_DIR}/agent/printing/system_print_backend.cpp
         WORKING_DIRECTORY ${windows_objects})
set_tests_properties(WindowsBackend.CompilesAgainstWindowsHeaders PROPERTIES LABELS test_printing)
