# What the Windows agent is built from besides the MinGW-w64 runtime: Boost's headers as Debian
# ships them (they serve every target), with Boost.JSON and Boost.URL compiled into the program
# from their own sources. Nothing else: SHA-256 and random bytes come from BCrypt, the spooler
# from winspool.
set(LUMIVEXORA_BOOST_INCLUDE_DIR "/usr/include" CACHE PATH
    "Folder holding boost/ (the Debian Boost headers) for the Windows build")
if(NOT EXISTS "${LUMIVEXORA_BOOST_INCLUDE_DIR}/boost/version.hpp")
  message(FATAL_ERROR "No Boost headers in ${LUMIVEXORA_BOOST_INCLUDE_DIR} "
                      "(scripts/setup.sh installs libboost1.81-dev)")
endif()
file(STRINGS "${LUMIVEXORA_BOOST_INCLUDE_DIR}/boost/version.hpp" _boost_version
     REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+).*" "\\1" _boost_version "${_boost_version}")
if(_boost_version LESS 108100)
  message(FATAL_ERROR "Boost 1.81 or later is needed, found ${_boost_version}")
endif()

# Only boost/ of that folder is seen: the rest of /usr/include is Linux's and must never reach a
# Windows compile.
set(_boost_only ${PROJECT_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${_boost_only})
file(CREATE_LINK "${LUMIVEXORA_BOOST_INCLUDE_DIR}/boost" ${_boost_only}/boost SYMBOLIC)

add_library(lumivexora_boost_headers INTERFACE)
target_include_directories(lumivexora_boost_headers SYSTEM INTERFACE ${_boost_only})

add_library(lumivexora_boost_compiled STATIC ${PROJECT_SOURCE_DIR}/cmake/windows/boost_json_url.cpp)
target_link_libraries(lumivexora_boost_compiled PUBLIC lumivexora_boost_headers)
target_compile_definitions(lumivexora_boost_compiled PUBLIC BOOST_ALL_NO_LIB)
add_library(Boost::json ALIAS lumivexora_boost_compiled)
add_library(Boost::url ALIAS lumivexora_boost_compiled)
