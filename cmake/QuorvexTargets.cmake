# Helpers that give every target of ours the same flags, and register test binaries with CTest.

option(QUORVEX_SANITIZE "Build our code with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# Off by default so that a user's build never fails on a warning that a newer compiler adds; the
# Makefile and CI turn it on, so no warning lands on a branch.
option(QUORVEX_WERROR "Treat compiler warnings in our code as errors" OFF)

set(QUORVEX_WARNINGS -Wall -Wextra)
# GCC 12 at -O2/-O3 reports overlapping copies inside libstdc++'s own string concatenation (GCC
# bugs 105329, 105651): never in our code, and at a new site with nearly every change. Off for that
# compiler only, once here, instead of a workaround at each site.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUORVEX_WARNINGS -Wno-restrict)
endif()
if(QUORVEX_WERROR)
  list(APPEND QUORVEX_WARNINGS -Werror)
endif()
set(QUORVEX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

function(quorvex_apply_defaults target)
  target_compile_options(${target} PRIVATE ${QUORVEX_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(QUORVEX_SANITIZE)
    target_compile_options(${target} PRIVATE ${QUORVEX_SANITIZER_FLAGS})
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# quorvex_library(name SOURCES ... LIBS ... [PRIVATE_LIBS ...])
# LIBS are linked publicly (their headers are part of this library's face); PRIVATE_LIBS only for
# the library's own sources.
function(quorvex_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  quorvex_apply_defaults(${name})
endfunction()

# quorvex_executable(name SOURCES ... LIBS ...)
function(quorvex_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  quorvex_apply_defaults(${name})
endfunction()

# quorvex_test(name SOURCES ... LIBS ... [TIMEOUT seconds] [LAUNCHER program args...])
# One GoogleTest binary, registered with CTest as one test. Tests see the build's bundle folder and
# get a private, empty app home of their own. A LAUNCHER runs the binary (xvfb-run -a for a display).
function(quorvex_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LAUNCHER" ${ARGN})
  quorvex_executable(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_LAUNCHER)
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} "$<TARGET_FILE:${name}>")
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QUORVEX_BUNDLE=${QUORVEX_BUNDLE_DIR};QUORVEX_HOME=${CMAKE_BINARY_DIR}/test-home/${name};QUORVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(QUORVEX_BUNDLE_TARGET)
    add_dependencies(${name} ${QUORVEX_BUNDLE_TARGET})
  endif()
endfunction()

# quorvex_benchmark(name SOURCES ... LIBS ...)
function(quorvex_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  quorvex_executable(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} benchmark::benchmark)
  if(QUORVEX_BUNDLE_TARGET)
    add_dependencies(${name} ${QUORVEX_BUNDLE_TARGET})
  endif()
endfunction()
