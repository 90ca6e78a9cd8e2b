# The keychain, the user defaults and the clock come from the app's environment, handed down to every
# service that needs them: no code outside the app, the tests and the benchmarks reaches for the
# process-wide ones. The files that define those accessors are the only other place that names them;
# for the clock these are also the two foundation pieces built on the process clock by definition
# (Date::now() without a clock, and a main loop made without one, the process's loop among them).
#   cmake -DSOURCE_DIR=... -P NoGlobalAccessorsTest.cmake
#
#   accessor                    may be named in
#   Keychain::sharedPointer     app/, tests/, bench/, platform/security/Keychain.h/.cpp (the names
#                               Keychain::shared and Keychain::setShared too, should either come back)
#   UserDefaults::standard      app/, tests/, bench/, platform/foundation/UserDefaults.h/.cpp
#   Clock::current              app/, tests/, bench/, platform/foundation/Clock.h/.cpp, Date.h/.cpp,
#                               MainLoop.h/.cpp (the name Clock::setCurrent too, should it come back)
#
# Comments don't count: only the code part of a line (before any //) is looked at.

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(exempt "^(build|\\.deps|\\.git|app/|tests/|bench/)|^platform/security/Keychain\\.(h|cpp)$|^platform/foundation/(UserDefaults|Clock|Date|MainLoop)\\.(h|cpp)$")
# The accessor's name, not a longer name that ends or begins the same way.
set(accessor "(^|[^A-Za-z0-9_])(Keychain::(shared|sharedPointer|setShared)|UserDefaults::standard|Clock::(current|setCurrent))([^A-Za-z0-9_]|$)")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(offenders "")
foreach(file IN LISTS sources)
  if(file MATCHES "${exempt}")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "(Keychain|UserDefaults|Clock)::")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${accessor}")
      string(STRIP "${line}" line)
      string(APPEND offenders "  ${file}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "These files reach the process-wide keychain, user defaults or clock instead of the ones they are given:\n${offenders}")
endif()
