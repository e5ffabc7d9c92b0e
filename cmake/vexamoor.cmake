# Helpers shared by every package's CMakeLists.txt.

set(VX_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O3 reports overlapping copies inside std::string concatenation
# that cannot happen (GCC bug 105651); keep the warning, not the error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VX_WARNINGS -Wno-error=restrict)
endif()
# A unity build (CMAKE_UNITY_BUILD, as scripts/build and scripts/test use)
# compiles a target's sources as includes of a few generated sources, where
# g++ takes a class member of a type from a source's anonymous namespace for
# one declared in a header.
if(CMAKE_UNITY_BUILD)
  list(APPEND VX_WARNINGS -Wno-subobject-linkage)
endif()

# Compile options of the test programs' own sources in a sanitizer build.
# Unit-test programs (large test functions full of temporaries) compile a
# third faster unoptimised and without AddressSanitizer's use-after-scope
# poisoning; the code under test, in the package libraries, keeps both. The
# end-to-end programs, the fake platform and the test servers are the harness,
# not the product: they drive the sanitized executable and libraries, and are
# compiled without instrumentation of their own (they still link the
# sanitizer runtime).
set(VX_UNIT_TEST_OPTIONS "")
set(VX_E2E_TEST_OPTIONS "")
if(VX_SANITIZE)
  set(VX_UNIT_TEST_OPTIONS -O0 -fno-sanitize-address-use-after-scope)
  set(VX_E2E_TEST_OPTIONS -fno-sanitize=all)
endif()

# vx_test_precompiled_header(<target> <compile options...>)
# An object library that precompiles GoogleTest and common standard headers
# with the given options, for test programs compiled with the same options
# to reuse (target_precompile_headers(... REUSE_FROM <target>)).
function(vx_test_precompiled_header name)
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
  target_compile_options(${name} PRIVATE ${VX_WARNINGS} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <chrono> <functional> <map> <memory> <optional>
                            <string> <thread> <vector>)
endfunction()

# Libraries from Debian's packages, linked statically where a static archive is
# shipped so that the executable does not load them at start-up.
find_library(VX_RE2_STATIC NAMES libre2.a)
if(VX_RE2_STATIC)
  add_library(vx_ext_re2 INTERFACE)
  target_link_libraries(vx_ext_re2 INTERFACE ${VX_RE2_STATIC} pthread)
else()
  find_library(VX_RE2_SHARED NAMES re2 REQUIRED)
  add_library(vx_ext_re2 INTERFACE)
  target_link_libraries(vx_ext_re2 INTERFACE ${VX_RE2_SHARED})
endif()

# yaml-cpp: in the product only the Workspace model reads YAML
# (pnpm-lock.yaml), inside one source file. Tests that read output back as
# YAML link the package's own target instead.
find_library(VX_YAML_CPP_STATIC NAMES libyaml-cpp.a)
add_library(vx_ext_yaml_cpp INTERFACE)
if(VX_YAML_CPP_STATIC)
  target_link_libraries(vx_ext_yaml_cpp INTERFACE ${VX_YAML_CPP_STATIC})
else()
  find_library(VX_YAML_CPP_SHARED NAMES yaml-cpp REQUIRED)
  target_link_libraries(vx_ext_yaml_cpp INTERFACE ${VX_YAML_CPP_SHARED})
endif()

# Where scripts/modern-git.sh installs the git (2.49 or newer) that git-backed
# tests run; scripts/install-deps builds it.
set(VX_TEST_GIT_PREFIX /opt/vexamoor-test-git CACHE PATH "Prefix of the git that git-backed tests run")

# vx_package(NAME <name> [DEPS <vx packages...>] [LIBS <other libraries...>]
#            [TEST_DEPS <...>] [TEST_LIBS <...>] [MODERN_GIT])
# Builds the static library vx_<name> from the directory's *.cpp files other
# than *_test.cpp, *_bench.cpp, *_fuzz.cpp and *_main.cpp, and, when tests are
# enabled and *_test.cpp files exist, the test program <name>_test.
# MODERN_GIT puts the git of VX_TEST_GIT_PREFIX first on the test's search
# path (without it, an older git on the path makes the test fail).
function(vx_package)
  cmake_parse_arguments(P "MODERN_GIT" "NAME" "DEPS;LIBS;TEST_DEPS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|bench|fuzz|main)\\.cpp$")
  set(target vx_${P_NAME})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_compile_options(${target} PRIVATE ${VX_WARNINGS})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  foreach(dep IN LISTS P_DEPS)
    target_link_libraries(${target} ${scope} vx_${dep})
  endforeach()
  if(P_LIBS)
    target_link_libraries(${target} ${scope} ${P_LIBS})
  endif()

  if(VX_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${P_NAME}_test ${tests})
      target_compile_options(${P_NAME}_test PRIVATE ${VX_WARNINGS})
      target_compile_options(${P_NAME}_test PRIVATE ${VX_UNIT_TEST_OPTIONS})
      target_precompile_headers(${P_NAME}_test REUSE_FROM vx_unit_test_pch)
      target_link_libraries(${P_NAME}_test PRIVATE ${target} GTest::gtest GTest::gtest_main GTest::gmock)
      foreach(dep IN LISTS P_TEST_DEPS)
        target_link_libraries(${P_NAME}_test PRIVATE vx_${dep})
      endforeach()
      if(P_TEST_LIBS)
        target_link_libraries(${P_NAME}_test PRIVATE ${P_TEST_LIBS})
      endif()
      add_test(NAME ${P_NAME} COMMAND ${P_NAME}_test)
      set_tests_properties(${P_NAME} PROPERTIES
        ENVIRONMENT "VX_SOURCE_DIR=${CMAKE_SOURCE_DIR};VX_BINARY_DIR=${CMAKE_BINARY_DIR};VX_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/testdata")
      if(P_MODERN_GIT)
        set_tests_properties(${P_NAME} PROPERTIES
          ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${VX_TEST_GIT_PREFIX}/bin")
      endif()
    endif()
  endif()
endfunction()

# zlib and OpenSSL: static archives where Debian ships them, so that commands
# that never touch compression or TLS do not pay for loading them.
find_library(VX_ZLIB_STATIC NAMES libz.a)
add_library(vx_ext_zlib INTERFACE)
if(VX_ZLIB_STATIC)
  target_link_libraries(vx_ext_zlib INTERFACE ${VX_ZLIB_STATIC})
else()
  find_library(VX_ZLIB_SHARED NAMES z REQUIRED)
  target_link_libraries(vx_ext_zlib INTERFACE ${VX_ZLIB_SHARED})
endif()

find_library(VX_SSL_STATIC NAMES libssl.a)
find_library(VX_CRYPTO_STATIC NAMES libcrypto.a)
add_library(vx_ext_openssl INTERFACE)
if(VX_SSL_STATIC AND VX_CRYPTO_STATIC)
  target_link_libraries(vx_ext_openssl INTERFACE ${VX_SSL_STATIC} ${VX_CRYPTO_STATIC} ${CMAKE_DL_LIBS} pthread)
else()
  find_library(VX_SSL_SHARED NAMES ssl REQUIRED)
  find_library(VX_CRYPTO_SHARED NAMES crypto REQUIRED)
  target_link_libraries(vx_ext_openssl INTERFACE ${VX_SSL_SHARED} ${VX_CRYPTO_SHARED})
endif()
