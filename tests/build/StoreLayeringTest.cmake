# The store's storage engine (Features/Kovalt/Storage) is reached only through the store's public
# face: no source outside Features/Kovalt may include a Storage header, except the store's own tests
# and benchmarks, which measure and check the engine directly. The store's internal helpers
# (KovaltInternal.h, Security/KovaltSecurityManagerInternal.h) follow the same rule.
#   cmake -DSOURCE_DIR=... -P StoreLayeringTest.cmake

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(allowed "^(Features/Kovalt/|tests/Features/Kovalt/|bench/store)")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(offenders "")
foreach(file IN LISTS sources)
  if(file MATCHES "^(build|\\.deps|\\.git)" OR file MATCHES "${allowed}")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" hits REGEX "#include \"Features/Kovalt/(Storage/|KovaltInternal\\.h|Security/KovaltSecurityManagerInternal\\.h)")
  if(hits)
    string(APPEND offenders "  ${file}\n")
  endif()
endforeach()
if(offenders)
  message(FATAL_ERROR "These files reach the store's storage engine past its public face:\n${offenders}")
endif()
