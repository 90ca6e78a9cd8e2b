# `make run` builds the app and what its demo needs, not the tests and benchmarks: every build step
# the Makefile's run recipe takes is listed by ninja (without running it) against this build tree, and
# none may link a test or benchmark program, and each of PROGRAMS (paths in the tree, separated by
# commas) must be linked.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DPROGRAMS=app/quorvex,... -P DemoBuildTest.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var SOURCE_DIR BUILD_DIR PROGRAMS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
find_program(MAKE_PROGRAM NAMES make gmake)
if(NOT MAKE_PROGRAM)
  message(FATAL_ERROR "make is not installed")
endif()

# The recipe as make would run it; -n prints the commands without running any.
execute_process(COMMAND "${MAKE_PROGRAM}" -n run "BUILD_DIR=${BUILD_DIR}"
  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE recipe RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make -n run failed:\n${recipe}")
endif()
string(REPLACE "\n" ";" lines "${recipe}")
set(builds "")
foreach(line IN LISTS lines)
  if(line MATCHES "^cmake --build ")
    list(APPEND builds "${line}")
  endif()
endforeach()
if(NOT builds)
  message(FATAL_ERROR "make run builds nothing? Its recipe:\n${recipe}")
endif()

set(linked "")
foreach(build IN LISTS builds)
  separate_arguments(command UNIX_COMMAND "${build}")
  list(POP_FRONT command)
  # Ninja lists the commands the step would run, from scratch, and runs none of them.
  execute_process(COMMAND "${CMAKE_COMMAND}" ${command} -- -t commands
    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE commands ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the steps of '${build}' failed:\n${errors}")
  endif()
  string(REGEX MATCHALL "-o [^ ]+" outputs "${commands}")
  list(APPEND linked ${outputs})
endforeach()

set(extra "")
foreach(output IN LISTS linked)
  if(output MATCHES "/(test|bench)_[A-Za-z0-9_]+$")
    string(APPEND extra "  ${output}\n")
  endif()
endforeach()
if(extra)
  message(FATAL_ERROR "make run builds tests or benchmarks before showing the app:\n${extra}")
endif()
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  if(NOT "-o ${program}" IN_LIST linked)
    message(FATAL_ERROR "make run does not build ${program}; it builds:\n${linked}")
  endif()
endforeach()
