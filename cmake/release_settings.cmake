# Checks the release origin and key settings and writes them into the one
# generated source that the code reads them from (buildconfig/release.h
# declares what it defines).
#
# vx_release_settings_source(<out> <origin> <key>) checks one pair of settings
# and writes its source to <out>; an executable with other settings links
# another such source ahead of the libraries, in place of vx_buildconfig's.
set(VX_RELEASE_SETTINGS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/release_settings.cpp.in)

function(vx_release_settings_source out origin key)
  if(NOT origin MATCHES "^https://[^/?#@]+/([^?#]*/)?$")
    message(FATAL_ERROR "VX_RELEASE_ORIGIN must be an https:// URL without user, query or fragment, ending in \"/\" (got \"${origin}\")")
  endif()
  # CMake's regular expressions have no counted repetition ({43} is literal
  # text), so the length is checked on its own: 43 base64 characters and "=".
  string(LENGTH "${key}" key_length)
  if(NOT key STREQUAL "" AND (NOT key_length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+=$"))
    message(FATAL_ERROR "VX_RELEASE_PUBLIC_KEY must be empty or a 32-byte key in padded base64 (44 characters)")
  endif()
  # Written into C++ string literals.
  foreach(name origin key)
    string(REPLACE "\\" "\\\\" ${name} "${${name}}")
    string(REPLACE "\"" "\\\"" ${name} "${${name}}")
  endforeach()
  set(VX_RELEASE_ORIGIN "${origin}")
  set(VX_RELEASE_PUBLIC_KEY "${key}")
  configure_file(${VX_RELEASE_SETTINGS_TEMPLATE} ${out} @ONLY)
endfunction()

set(VX_RELEASE_SETTINGS_SOURCE ${CMAKE_BINARY_DIR}/generated/buildconfig/release.cpp)
vx_release_settings_source(${VX_RELEASE_SETTINGS_SOURCE} "${VX_RELEASE_ORIGIN}" "${VX_RELEASE_PUBLIC_KEY}")
