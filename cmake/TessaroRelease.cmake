# The release form of the deliverables: optimised, stripped shared objects, with their debug information kept apart.
#
# TESSARO_SPLIT_DEBUG_INFO (scripts/build --release turns it on): everything is compiled with debug information, and
# after linking each shipped shared object (the plug-in and the engine library) is split with objcopy: the debug
# information goes to <build>/debug/<file>.debug, the shipped file is stripped and names its debug file by a
# .gnu_debuglink section, so a debugger pointed at <build>/debug (or given the file beside the object) finds it.
option(TESSARO_SPLIT_DEBUG_INFO "Strip the shipped shared objects and keep their debug information in <build>/debug" OFF)

if(TESSARO_SPLIT_DEBUG_INFO)
  find_program(TESSARO_OBJCOPY NAMES objcopy REQUIRED)
  add_compile_options(-g)
  set(TESSARO_DEBUG_INFO_DIR ${CMAKE_BINARY_DIR}/debug)
  file(MAKE_DIRECTORY ${TESSARO_DEBUG_INFO_DIR})
endif()

# Splits the debug information of a shipped shared object off after it is linked (nothing without
# TESSARO_SPLIT_DEBUG_INFO).
function(tessaro_split_debug_info target)
  if(NOT TESSARO_SPLIT_DEBUG_INFO)
    return()
  endif()
  set(_debug ${TESSARO_DEBUG_INFO_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${TESSARO_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${_debug}
    COMMAND ${TESSARO_OBJCOPY} --strip-debug --strip-unneeded --remove-section=.gnu_debuglink
            --add-gnu-debuglink=${_debug} $<TARGET_FILE:${target}>
    COMMENT "Keeping the debug information of $<TARGET_FILE_NAME:${target}> apart"
    VERBATIM)
endfunction()
