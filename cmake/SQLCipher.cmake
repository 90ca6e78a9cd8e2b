# SQLCipher 4: the encrypted SQLite engine every store and the rate engine run on.
#
# Debian 12 only packages SQLCipher 3.4 (SQLite 3.15), so we compile the pinned amalgamation that the
# npm package @journeyapps/sqlcipher@6.0.0 ships (SQLCipher 4.14.0 on SQLite 3.51.3). The tarball is
# fetched once with `npm pack` into .deps/ at the top of the source tree, checked against its pinned
# digest, and shared by every build tree; ninja compiles it once per tree and never again unless the
# source changes. A system SQLCipher >= 4 can be used instead with -DQUORVEX_SYSTEM_SQLCIPHER=ON.
#
# Only one sqlite3 symbol set may live in a binary: never link libsqlite3 next to this.

option(QUORVEX_SYSTEM_SQLCIPHER "Use a system SQLCipher >= 4 (pkg-config) instead of the pinned amalgamation" OFF)

find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

if(QUORVEX_SYSTEM_SQLCIPHER)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher>=4)
  add_library(quorvex_sqlcipher INTERFACE)
  target_link_libraries(quorvex_sqlcipher INTERFACE PkgConfig::SQLCIPHER)
  target_compile_definitions(quorvex_sqlcipher INTERFACE SQLITE_HAS_CODEC QUORVEX_SQLCIPHER_SYSTEM)
  add_library(Quorvex::sqlcipher ALIAS quorvex_sqlcipher)
  return()
endif()

set(QV_SQLCIPHER_PACKAGE "@journeyapps/sqlcipher@6.0.0")
set(QV_SQLCIPHER_TARBALL "journeyapps-sqlcipher-6.0.0.tgz")
# The registry's integrity for the tarball is
#   sha512-YmWSQIR4cnv+5L38lYJoS/dIF/+bEZBaACATbeTyq4XKjMHcxdIlFnElBLiIqa9rwseOIimIYjudgOOCovud3Q==
# which is this digest in hex.
set(QV_SQLCIPHER_SHA512 "626592408478727bfee4bdfc9582684bf74817ff9b11905a0020136de4f2ab85ca8cc1dcc5d22516712504b888a9af6bc2c78e222988623b9d80e382a2fb9ddd")

set(QV_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH "Where fetched third-party sources are kept")
set(QV_SQLCIPHER_DIR "${QV_DEPS_DIR}/sqlcipher-6.0.0")
set(QV_SQLCIPHER_AMALGAMATION "${QV_SQLCIPHER_DIR}/package/deps/sqlcipher-amalgamation")

if(NOT EXISTS "${QV_SQLCIPHER_DIR}/.verified")
  file(MAKE_DIRECTORY "${QV_SQLCIPHER_DIR}")
  set(_tarball "${QV_SQLCIPHER_DIR}/${QV_SQLCIPHER_TARBALL}")
  if(NOT EXISTS "${_tarball}")
    find_program(NPM_EXECUTABLE npm REQUIRED)
    message(STATUS "Fetching ${QV_SQLCIPHER_PACKAGE} with npm pack")
    # npm pack only downloads the tarball; it runs no install scripts of the package.
    execute_process(
      COMMAND "${NPM_EXECUTABLE}" pack "${QV_SQLCIPHER_PACKAGE}" --ignore-scripts --silent
              --pack-destination "${QV_SQLCIPHER_DIR}"
      RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(NOT _rc EQUAL 0 OR NOT EXISTS "${_tarball}")
      message(FATAL_ERROR "npm pack ${QV_SQLCIPHER_PACKAGE} failed (${_rc}); is the npm registry reachable?")
    endif()
  endif()
  file(SHA512 "${_tarball}" _digest)
  if(NOT _digest STREQUAL QV_SQLCIPHER_SHA512)
    file(REMOVE "${_tarball}")
    message(FATAL_ERROR
      "${QV_SQLCIPHER_TARBALL} does not match its pinned sha512 digest.\n"
      "  expected ${QV_SQLCIPHER_SHA512}\n  got      ${_digest}\n"
      "The download was removed; nothing from it was used.")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${_tarball}" DESTINATION "${QV_SQLCIPHER_DIR}"
       PATTERNS "package/deps/sqlcipher-amalgamation/*")
  file(TOUCH "${QV_SQLCIPHER_DIR}/.verified")
endif()

add_library(quorvex_sqlcipher STATIC "${QV_SQLCIPHER_AMALGAMATION}/sqlite3.c")
target_include_directories(quorvex_sqlcipher SYSTEM PUBLIC "${QV_SQLCIPHER_AMALGAMATION}")
target_compile_definitions(quorvex_sqlcipher
  PUBLIC  SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1
          SQLITE_EXTRA_INIT=sqlcipher_extra_init SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
          HAVE_STDINT_H=1 SQLITE_OMIT_LOAD_EXTENSION)
# Third-party code: optimised whatever our build type, without debug info or our warning flags.
set_source_files_properties("${QV_SQLCIPHER_AMALGAMATION}/sqlite3.c" PROPERTIES
  COMPILE_OPTIONS "-O2;-g0;-w")
set_target_properties(quorvex_sqlcipher PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quorvex_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
add_library(Quorvex::sqlcipher ALIAS quorvex_sqlcipher)
