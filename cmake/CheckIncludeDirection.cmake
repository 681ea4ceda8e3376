# Fails when a source under LIBRARY_DIR includes a header of FORBIDDEN (a folder name such as "wrapperlib"): the
# library must stand below that folder's code. Run as a CTest test:
#   cmake -DLIBRARY_DIR=<folder> -DFORBIDDEN=<name> -P CheckIncludeDirection.cmake
if(NOT LIBRARY_DIR OR NOT FORBIDDEN)
  message(FATAL_ERROR "LIBRARY_DIR and FORBIDDEN are required")
endif()
if(NOT IS_DIRECTORY "${LIBRARY_DIR}")
  message(FATAL_ERROR "No folder ${LIBRARY_DIR}")
endif()

file(GLOB_RECURSE _sources "${LIBRARY_DIR}/*.h" "${LIBRARY_DIR}/*.hpp" "${LIBRARY_DIR}/*.cpp" "${LIBRARY_DIR}/*.c"
     "${LIBRARY_DIR}/*.inl" "${LIBRARY_DIR}/*.mm")
set(_offences "")
foreach(_source IN LISTS _sources)
  file(STRINGS "${_source}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(_line IN LISTS _lines)
    # "wrapperlib/...", "../wrapperlib/..." and <wrapperlib/...> alike.
    if(_line MATCHES "#[ \t]*include[ \t]*[<\"]([^\">]*/)?${FORBIDDEN}/")
      file(RELATIVE_PATH _relative "${LIBRARY_DIR}" "${_source}")
      string(STRIP "${_line}" _line)
      list(APPEND _offences "  ${_relative}: ${_line}")
    endif()
  endforeach()
endforeach()

if(_offences)
  list(LENGTH _offences _count)
  list(JOIN _offences "\n" _report)
  message(FATAL_ERROR "${_count} include(s) of ${FORBIDDEN} headers under ${LIBRARY_DIR}:\n${_report}")
endif()
list(LENGTH _sources _count)
message(STATUS "${_count} files under ${LIBRARY_DIR}, none includes a ${FORBIDDEN} header")
