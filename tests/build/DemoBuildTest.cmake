# `make run` builds the app and what its demo needs, and `make install` the app alone, not the tests
# and benchmarks: every build step the Makefile's recipe of TARGET (run, install) takes is listed by
# ninja (without running it) against this build tree; none may link a test or benchmark program, none
# may make anything under a folder of NOTHING_UNDER (optional; folders of the tree, separated by commas),
# and each of PROGRAMS (paths in the tree, separated by commas) must be linked.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DTARGET=run -DPROGRAMS=app/quorvex,... [-DNOTHING_UNDER=tests,bench]
#         -P DemoBuildTest.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var SOURCE_DIR BUILD_DIR TARGET PROGRAMS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
find_program(MAKE_PROGRAM NAMES make gmake)
if(NOT MAKE_PROGRAM)
  message(FATAL_ERROR "make is not installed")
endif()

# The recipe as make would run it; -n prints the commands without running any.
execute_process(COMMAND "${MAKE_PROGRAM}" -n ${TARGET} "BUILD_DIR=${BUILD_DIR}"
  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE recipe RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make -n ${TARGET} failed:\n${recipe}")
endif()
string(REPLACE "\n" ";" lines "${recipe}")
set(builds "")
foreach(line IN LISTS lines)
  if(line MATCHES "^cmake --build ")
    list(APPEND builds "${line}")
  endif()
endforeach()
if(NOT builds)
  message(FATAL_ERROR "make ${TARGET} builds nothing? Its recipe:\n${recipe}")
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

string(REPLACE "," ";" forbidden "${NOTHING_UNDER}")
set(extra "")
foreach(output IN LISTS linked)
  string(REGEX REPLACE "^-o " "" path "${output}")
  set(refused OFF)
  if(path MATCHES "(^|/)(test|bench)_[A-Za-z0-9_]+$")
    set(refused ON)
  endif()
  foreach(folder IN LISTS forbidden)
    string(FIND "${path}" "${folder}/" at)
    if(at EQUAL 0)
      set(refused ON)
    endif()
  endforeach()
  if(refused)
    string(APPEND extra "  ${path}\n")
  endif()
endforeach()
if(extra)
  message(FATAL_ERROR "make ${TARGET} builds tests or benchmarks first:\n${extra}")
endif()
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  if(NOT "-o ${program}" IN_LIST linked)
    message(FATAL_ERROR "make ${TARGET} does not build ${program}; it builds:\n${linked}")
  endif()
endforeach()
