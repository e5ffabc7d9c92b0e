# Writes the build stamp (release version and source revision) and touches the
# file only when its text changes, so an unchanged stamp costs no rebuild.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  set(rev "")
endif()
set(text "// Generated at build time.\nnamespace vexamoor::version {\nextern const char* const kReleaseVersion;\nextern const char* const kSourceRevision;\nconst char* const kReleaseVersion = \"${RELEASE_VERSION}\";\nconst char* const kSourceRevision = \"${rev}\";\n}  // namespace vexamoor::version\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
