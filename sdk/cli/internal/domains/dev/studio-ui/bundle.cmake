# The Local Studio bundle: the hand-written page in this directory, laid out
# as the server serves it and compiled into the executable. Nothing here
# needs npm: the script and the style sheet are copied under names that carry
# the first 8 hexadecimal digits of their SHA-256 (so the server can mark them
# immutable), the index names them, and the CSP source of the index's one
# inline style ('sha256-' and the base64 digest of its text) is generated into
# a source of the dev package. A change to any file here reconfigures.

include(${CMAKE_SOURCE_DIR}/cmake/embed.cmake)

# The base64 form of a digest given as hexadecimal digits.
function(vx_hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" n)
  set(result "")
  set(i 0)
  while(i LESS n)
    math(EXPR left "${n} - ${i}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${i} ${left} chunk)
    math(EXPR value "0x${chunk}")
    # Bytes in this group, and the group as 24 bits.
    math(EXPR bytes "${left} / 2")
    math(EXPR value "${value} << (8 * (3 - ${bytes}))")
    math(EXPR chars "${bytes} + 1")
    foreach(k RANGE 0 3)
      if(k LESS chars)
        math(EXPR index "(${value} >> (18 - 6 * ${k})) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 c)
        string(APPEND result "${c}")
      else()
        string(APPEND result "=")
      endif()
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# vx_local_studio_bundle(TARGET <library> SOURCE <dir>)
function(vx_local_studio_bundle)
  cmake_parse_arguments(B "" "TARGET;SOURCE" "" ${ARGN})
  set(src ${B_SOURCE})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/studio-ui)
  set(inputs ${src}/index.html ${src}/studio.js ${src}/studio.css ${src}/local-studio-packages.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs} ${src}/bundle.cmake)

  file(SHA256 ${src}/studio.js script_hash)
  file(SHA256 ${src}/studio.css style_hash)
  string(SUBSTRING "${script_hash}" 0 8 script_short)
  string(SUBSTRING "${style_hash}" 0 8 style_short)
  set(STUDIO_SCRIPT "index-${script_short}.js")
  set(STUDIO_STYLE "index-${style_short}.css")
  # Assets of earlier contents go.
  file(GLOB stale ${out}/assets/*)
  list(REMOVE_ITEM stale ${out}/assets/${STUDIO_SCRIPT} ${out}/assets/${STUDIO_STYLE})
  if(stale)
    file(REMOVE ${stale})
  endif()
  configure_file(${src}/studio.js ${out}/assets/${STUDIO_SCRIPT} COPYONLY)
  configure_file(${src}/studio.css ${out}/assets/${STUDIO_STYLE} COPYONLY)
  configure_file(${src}/local-studio-packages.json ${out}/local-studio-packages.json COPYONLY)
  configure_file(${src}/index.html ${out}/index.html @ONLY NEWLINE_STYLE UNIX)

  # The one inline style of the index, exactly as served.
  file(READ ${out}/index.html index)
  string(FIND "${index}" "<style>" open)
  string(FIND "${index}" "</style>" close)
  if(open EQUAL -1 OR close EQUAL -1 OR close LESS open)
    message(FATAL_ERROR "the Local Studio index must hold one <style> element")
  endif()
  math(EXPR begin "${open} + 7")
  math(EXPR length "${close} - ${begin}")
  string(SUBSTRING "${index}" ${begin} ${length} inline_style)
  string(FIND "${index}" "<style" second REVERSE)
  if(NOT second EQUAL open)
    message(FATAL_ERROR "the Local Studio index must hold exactly one <style> element")
  endif()
  string(SHA256 inline_hash "${inline_style}")
  vx_hex_to_base64(${inline_hash} inline_base64)
  set(LOCAL_STUDIO_STYLE_SOURCE "'sha256-${inline_base64}'")
  configure_file(${src}/style_source.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/local_studio_style_source.cpp @ONLY)
  target_sources(${B_TARGET} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/local_studio_style_source.cpp)

  vx_embed_files(TARGET ${B_TARGET} FUNCTION localStudioBundle NAMESPACE vexamoor::dev BASE ${out}
                 FILES ${out}/index.html ${out}/assets/${STUDIO_SCRIPT} ${out}/assets/${STUDIO_STYLE}
                       ${out}/local-studio-packages.json)
endfunction()
