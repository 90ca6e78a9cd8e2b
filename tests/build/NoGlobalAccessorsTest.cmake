# The keychain and the user defaults come from the app's environment, handed down to every service
# that needs them: no code outside the app, the tests and the benchmarks reaches for the process-wide
# ones. The files that define those accessors are the only other place that names them.
#   cmake -DSOURCE_DIR=... -P NoGlobalAccessorsTest.cmake
#
#   accessor                    may be named in
#   Keychain::shared            app/, tests/, bench/, platform/security/Keychain.h/.cpp
#   Keychain::sharedPointer     app/, tests/, bench/, platform/security/Keychain.h/.cpp
#   Keychain::setShared         app/, tests/, bench/, platform/security/Keychain.h/.cpp
#   UserDefaults::standard      app/, tests/, bench/, platform/foundation/UserDefaults.h/.cpp
#
# Comments don't count: only the code part of a line (before any //) is looked at.

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(exempt "^(build|\\.deps|\\.git|app/|tests/|bench/)|^platform/security/Keychain\\.(h|cpp)$|^platform/foundation/UserDefaults\\.(h|cpp)$")
# The accessor's name, not a longer name that ends or begins the same way.
set(accessor "(^|[^A-Za-z0-9_])(Keychain::(shared|sharedPointer|setShared)|UserDefaults::standard)([^A-Za-z0-9_]|$)")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(offenders "")
foreach(file IN LISTS sources)
  if(file MATCHES "${exempt}")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "(Keychain|UserDefaults)::")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${accessor}")
      string(STRIP "${line}" line)
      string(APPEND offenders "  ${file}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "These files reach the process-wide keychain or user defaults instead of the ones they are given:\n${offenders}")
endif()
