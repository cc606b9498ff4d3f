# The product's version, defined here once. The macOS release runs ahead of the others; the host
# and the agent of one platform always carry the same number, because the host accepts only an
# agent of its own version.
set(LUMIVEXORA_VERSION_DARWIN "0.6.5")
set(LUMIVEXORA_VERSION_LINUX "0.6.4")
set(LUMIVEXORA_VERSION_WINDOWS "0.6.4")
set(LUMIVEXORA_VERSION_OTHER "0.5.5")

if(CMAKE_SYSTEM_NAME)
  set(_lumivexora_system "${CMAKE_SYSTEM_NAME}")
else()
  set(_lumivexora_system "${CMAKE_HOST_SYSTEM_NAME}")
endif()
if(_lumivexora_system STREQUAL "Darwin")
  set(LUMIVEXORA_VERSION "${LUMIVEXORA_VERSION_DARWIN}")
elseif(_lumivexora_system STREQUAL "Linux")
  set(LUMIVEXORA_VERSION "${LUMIVEXORA_VERSION_LINUX}")
elseif(_lumivexora_system STREQUAL "Windows")
  set(LUMIVEXORA_VERSION "${LUMIVEXORA_VERSION_WINDOWS}")
else()
  set(LUMIVEXORA_VERSION "${LUMIVEXORA_VERSION_OTHER}")
endif()
