# Checks the release origin and key settings and writes them into the one
# generated header that the code reads them from (buildconfig/release.h).
if(NOT VX_RELEASE_ORIGIN MATCHES "^https://[^/?#@]+/([^?#]*/)?$")
  message(FATAL_ERROR "VX_RELEASE_ORIGIN must be an https:// URL without user, query or fragment, ending in \"/\" (got \"${VX_RELEASE_ORIGIN}\")")
endif()
# CMake's regular expressions have no counted repetition ({43} is literal
# text), so the length is checked on its own: 43 base64 characters and "=".
string(LENGTH "${VX_RELEASE_PUBLIC_KEY}" VX_RELEASE_PUBLIC_KEY_LENGTH)
if(NOT VX_RELEASE_PUBLIC_KEY STREQUAL "" AND
   (NOT VX_RELEASE_PUBLIC_KEY_LENGTH EQUAL 44 OR NOT VX_RELEASE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$"))
  message(FATAL_ERROR "VX_RELEASE_PUBLIC_KEY must be empty or a 32-byte key in padded base64 (44 characters)")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/release_settings.h.in ${CMAKE_BINARY_DIR}/generated/buildconfig/release.h @ONLY)
