# Run by CTest with -P: configures a small project that includes
# cmake/release_settings.cmake once per case and checks that the settings are
# taken (and written into the generated source) or refused with their message.
# Variables: VX_SOURCE_DIR (the source tree), WORK_DIR (scratch space).
cmake_minimum_required(VERSION 3.25)

set(key_message "VX_RELEASE_PUBLIC_KEY must be empty or a 32-byte key in padded base64 (44 characters)")
set(origin_message "VX_RELEASE_ORIGIN must be an https:// URL")
set(failures 0)

# check(<name> <origin> <key> <expected message or "">)
function(check name origin key expected)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\n"
       "project(release_settings_check NONE)\n"
       "include(${VX_SOURCE_DIR}/cmake/release_settings.cmake)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build
                          "-DVX_RELEASE_ORIGIN=${origin}" "-DVX_RELEASE_PUBLIC_KEY=${key}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps its messages: compare with white space runs made one blank.
  string(REGEX REPLACE "[ \t\r\n]+" " " err_line "${err}")
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${name}: the settings were refused: ${err}")
      return()
    endif()
    file(READ ${dir}/build/generated/buildconfig/release.cpp source)
    string(FIND "${source}" "return \"${key}\";" key_at)
    string(FIND "${source}" "return \"${origin}\";" origin_at)
    if(key_at EQUAL -1 OR origin_at EQUAL -1)
      message(SEND_ERROR "${name}: the generated source does not hold the settings:\n${source}")
    endif()
  else()
    string(FIND "${err_line}" "${expected}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "${name}: expected a refusal with \"${expected}\", got status ${rc}: ${err}")
    endif()
  endif()
endfunction()

set(origin "https://127.0.0.1:47613/")
set(key "PyiuMkDK4GeG6oApKYFYtrFnKw5tJe5/2ulMWLa5NJM=")
check(real-key "${origin}" "${key}" "")
check(key-with-plus "${origin}" "+yiuMkDK4GeG6oApKYFYtrFnKw5tJe5/2ulMWLa5NJM=" "")
check(no-key "${origin}" "" "")
check(key-of-43 "${origin}" "yiuMkDK4GeG6oApKYFYtrFnKw5tJe5/2ulMWLa5NJM=" "${key_message}")
check(key-of-45 "${origin}" "PPyiuMkDK4GeG6oApKYFYtrFnKw5tJe5/2ulMWLa5NJM=" "${key_message}")
check(key-without-padding "${origin}" "PyiuMkDK4GeG6oApKYFYtrFnKw5tJe5/2ulMWLa5NJMA" "${key_message}")
check(key-with-url-alphabet "${origin}" "PyiuMkDK4GeG6oApKYFYtrFnKw5tJe5_2ulMWLa5NJM=" "${key_message}")
check(repetition-text "${origin}" "A{43}=" "${key_message}")
check(plain-http-origin "http://127.0.0.1:47613/" "${key}" "${origin_message}")
