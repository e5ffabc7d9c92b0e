# Builds files into the executable as byte arrays.
#
# vx_embed_files(TARGET <library> FUNCTION <name> NAMESPACE <ns> BASE <dir> FILES <files...>)
# adds to <library> a generated source that defines
#     const vexamoor::embedfs::FS& <ns>::<name>();
# serving each file under its path relative to BASE. The table is constant
# data: nothing runs at start-up. The source is regenerated when a file
# changes.
#
# Run with -P, this file is the generator itself.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" files "${FILES}")
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${BASE}" "${f}")
    file(READ "${f}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    # Every byte as a \xNN escape of a string literal, eight to a line.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
    string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f]))" "\\1\"\n    \"" bytes "${bytes}")
    string(APPEND arrays "constexpr char kFile${index}[] =\n    \"${bytes}\";\n")
    string(APPEND entries "    {\"${rel}\", {kFile${index}, ${size}}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(text "// Generated at build time from the files under ${BASE}.\n#include \"embedfs/embedfs.h\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n${arrays}\nconstexpr vexamoor::embedfs::File kFiles[] = {\n${entries}};\n}  // namespace\n\nconst vexamoor::embedfs::FS& ${FUNCTION}() {\n    static constexpr vexamoor::embedfs::FS tree(kFiles, ${index});\n    return tree;\n}\n\n}  // namespace ${NAMESPACE}\n")
  if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUT}" "${text}")
  endif()
  return()
endif()

include_guard(GLOBAL)

function(vx_embed_files)
  cmake_parse_arguments(E "" "TARGET;FUNCTION;NAMESPACE;BASE" "FILES" ${ARGN})
  list(SORT E_FILES)
  string(REPLACE ";" "|" joined "${E_FILES}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DBASE=${E_BASE} -DNAMESPACE=${E_NAMESPACE}
            -DFUNCTION=${E_FUNCTION} "-DFILES=${joined}" -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${E_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding files for ${E_NAMESPACE}::${E_FUNCTION}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
  target_link_libraries(${E_TARGET} PUBLIC vx_embedfs)
endfunction()
