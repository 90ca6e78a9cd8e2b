# Configures a scratch tree with tests and benchmarks off on a machine that, as far as CMake can tell,
# has neither GoogleTest nor Google Benchmark, and checks that it still builds the app, builds nothing
# that needs them, and treats warnings as errors only when asked to.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DDEPS_DIR=... -P BuildOptionsTest.cmake

foreach(var SOURCE_DIR WORK_DIR GENERATOR DEPS_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

function(configure)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}" "-DQV_DEPS_DIR=${DEPS_DIR}"
            ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring with ${ARGN} failed:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
configure(-DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_BENCH=OFF
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
file(READ "${WORK_DIR}/build.ninja" ninja)
file(READ "${WORK_DIR}/compile_commands.json" commands)
string(FIND "${ninja}" "build app/quorvex:" app)
if(app EQUAL -1)
  fail("the app program is not built")
endif()
string(REGEX MATCH "build [^:\n]*(test_|bench_)[^:\n]*:" needsLibraries "${ninja}")
if(needsLibraries)
  fail("with tests and benchmarks off the tree still builds ${needsLibraries}")
endif()
string(FIND "${commands}" "-Werror" werror)
if(NOT werror EQUAL -1)
  fail("warnings are errors although QUORVEX_WERROR was not set")
endif()

configure(-DQUORVEX_WERROR=ON)
file(READ "${WORK_DIR}/compile_commands.json" commands)
string(FIND "${commands}" "-Werror" werror)
if(werror EQUAL -1)
  fail("QUORVEX_WERROR=ON does not make warnings errors")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "build options:\n${failures}")
endif()
