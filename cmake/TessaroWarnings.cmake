# Strict warnings for the project's own targets; third-party sources (JUCE, the
# VST3 SDK) are compiled without them.
function(tessaro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TESSARO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
