# Code depends downwards only: each folder includes only the folders whose libraries its own targets
# link (docs/ARCHITECTURE.md, "Layers" and "Targets"). Every target has the repository root on its
# include path, so the compiler accepts any include; this check is what keeps the layers apart.
#   cmake -DSOURCE_DIR=... -P LayeringTest.cmake
#
# A file belongs to the most specific folder of the table that holds it: a folder without a row of its
# own belongs to the nearest folder above it that has one (tests/platform/host is `tests`). An include
# of one of our folders (#include "folder/...") is placed the same way and must name a folder its row
# allows. In a row:
#   folder     that folder and the folders under it that have no row of their own
#   folder/*   that folder and every folder under it, rows of their own or not
#   *          any folder
#   !folder    never that folder, even where * allows everything
# A file under none of the table's folders fails the check. A new top-level folder, or a new library
# folder whose targets link less than its parent's, gets its row here and in the Targets table of
# docs/ARCHITECTURE.md.
#
# The store's storage engine (Features/Kovalt/Storage) is reached only through the store's public
# face: no row outside Features/Kovalt allows it, except the store's own tests and benchmarks, which
# measure and check the engine directly. The store's internal headers (KovaltInternal.h,
# Security/KovaltSecurityManagerInternal.h) follow the same rule, though they lie beside its face.
set(internal_headers "^Features/Kovalt/(KovaltInternal|Security/KovaltSecurityManagerInternal)\\.h$")
set(internal_allowed "^(Features/Kovalt/|tests/Features/Kovalt/|bench/store/)")
set(rules
  # folder                        may include, besides its own files
  "platform/foundation           :"
  "platform/client               : platform/foundation"
  "platform/security             : platform/foundation"
  "platform/shell                : platform/foundation"
  "platform/runtime              : platform/foundation"
  "platform/marketing            : platform/foundation"
  "platform/device               : platform/foundation"
  "platform/device/identity      : platform/device platform/foundation"
  "platform/device/camera        : platform/foundation"
  "platform/device/telephony     :"
  "platform/device/mail          : platform/device platform/foundation"
  "platform/device/contacts      : platform/foundation"
  "platform/device/calendar      : platform/foundation"
  "platform/device/documents     : platform/foundation"
  "platform/device/printing      : platform/device/documents platform/foundation"
  "platform/device/notifications : platform/shell platform/foundation"
  "platform/host                 : platform/host/desktop platform/shell platform/runtime platform/security platform/device/calendar platform/foundation"
  "platform/host/desktop         : platform/host platform/shell platform/runtime platform/security platform/device/calendar platform/device/documents platform/device/printing platform/foundation"
  "common                        : platform/foundation"
  "rateengine                    : common platform/foundation"
  "Features/Kovalt               : Features/Kovalt/Storage Features/Kovalt/Security platform/security platform/client platform/foundation"
  "Features/Kovalt/Storage       : Features/Kovalt platform/foundation"
  "Features/Kovalt/Security      : Features/Kovalt common platform/security platform/client platform/foundation"
  "Features/Kovalt/Bridge        : Features/Kovalt Features/Kovalt/Security common platform/shell platform/runtime platform/client platform/foundation"
  "backgroundsync                : Features/Kovalt common platform/security platform/shell platform/client platform/foundation"
  "plugins                       : rateengine common platform/device/* platform/marketing platform/shell platform/runtime platform/client platform/foundation"
  "app                           : plugins backgroundsync Features/Kovalt Features/Kovalt/Security Features/Kovalt/Bridge rateengine common platform/*"
  "resources                     : platform/foundation"
  "tests                         : * !Features/Kovalt/Storage"
  "tests/support                 : app Features/Kovalt platform/*"
  "tests/Features/Kovalt         : *"
  "tests/Features/Kovalt/Storage : Features/Kovalt/Storage Features/Kovalt platform/security platform/client platform/foundation tests/support"
  "bench                         : * !Features/Kovalt/Storage"
  "bench/store                   : *"
)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(folders "")
set(roots "")
foreach(rule IN LISTS rules)
  if(NOT rule MATCHES "^([^ :]+) *:(.*)$")
    message(FATAL_ERROR "Not a rule: ${rule}")
  endif()
  set(folder "${CMAKE_MATCH_1}")
  separate_arguments(allowed UNIX_COMMAND "${CMAKE_MATCH_2}")
  list(APPEND folders "${folder}")
  set("allowed_${folder}" "${allowed}")
  string(REGEX REPLACE "/.*" "" root "${folder}")
  list(APPEND roots "${root}")
endforeach()
list(REMOVE_DUPLICATES roots)
list(JOIN roots "|" roots_alternation)

# The most specific folder of the table that holds `path` (a file or folder relative to the root), or
# "" when none does. Answers are kept per folder of `path`.
function(layer_of path out)
  get_filename_component(dir "${path}" DIRECTORY)
  if(DEFINED "layer_cache_${dir}")
    set(${out} "${layer_cache_${dir}}" PARENT_SCOPE)
    return()
  endif()
  set(best "")
  set(best_length 0)
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" length)
    if(length GREATER best_length AND ("${dir}" STREQUAL "${folder}" OR "${dir}/" MATCHES "^${folder}/"))
      set(best "${folder}")
      set(best_length ${length})
    endif()
  endforeach()
  set("layer_cache_${dir}" "${best}" PARENT_SCOPE)
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# True when the row of `from` lets it include a file of folder `to`.
function(may_include from to out)
  set(ok FALSE)
  foreach(entry IN LISTS "allowed_${from}")
    if(entry STREQUAL "!${to}")
      set(${out} FALSE PARENT_SCOPE)
      return()
    elseif(entry STREQUAL "*" OR entry STREQUAL to)
      set(ok TRUE)
    elseif(entry MATCHES "^(.*)/\\*$")
      if(to STREQUAL CMAKE_MATCH_1 OR to MATCHES "^${CMAKE_MATCH_1}/")
        set(ok TRUE)
      endif()
    endif()
  endforeach()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.c" "${SOURCE_DIR}/*.cpp")
set(offenders "")
set(storage_offenders "")
set(unplaced "")
foreach(file IN LISTS sources)
  if(file MATCHES "^(build|\\.deps|\\.git)")
    continue()
  endif()
  layer_of("${file}" layer)
  if(layer STREQUAL "")
    string(APPEND unplaced "  ${file}\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${roots_alternation})/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
    if(included MATCHES "${internal_headers}" AND NOT file MATCHES "${internal_allowed}")
      string(APPEND storage_offenders "  ${file}\n")
    endif()
    layer_of("${included}" target)
    if(target STREQUAL "" OR target STREQUAL layer)
      continue()
    endif()
    may_include("${layer}" "${target}" ok)
    if(NOT ok)
      list(JOIN "allowed_${layer}" " " allowed)
      if(allowed STREQUAL "")
        set(allowed "nothing of ours")
      endif()
      string(APPEND offenders "  ${file}: ${included} (${layer} may include: ${allowed})\n")
      if(target STREQUAL "Features/Kovalt/Storage")
        string(APPEND storage_offenders "  ${file}\n")
      endif()
    endif()
  endforeach()
endforeach()

set(report "")
if(unplaced)
  string(APPEND report "These files are in no folder of the layering table: give their folder a row in tests/build/LayeringTest.cmake (the folders it may include: what its targets link) and in the Targets table of docs/ARCHITECTURE.md:\n${unplaced}")
endif()
if(storage_offenders)
  string(APPEND report "These files reach the store's storage engine or internal headers past its public face:\n${storage_offenders}")
endif()
if(offenders)
  string(APPEND report "These includes reach a folder that their folder's targets do not link:\n${offenders}")
endif()
if(report)
  message(FATAL_ERROR "${report}")
endif()
