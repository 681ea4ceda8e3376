# Optimisation of the sound engine and the plug-in's processing code, on top of the configuration's own flags.
# TESSARO_ENGINE_OPTIMIZATION is added to the optimised configurations (RelWithDebInfo, Release) of the engine's
# libraries and the plug-in's wrapper; it comes after CMake's -O2, so -O3 wins. Measured with the engine benchmark
# (README, Performance); empty keeps the configuration's default.
set(TESSARO_ENGINE_OPTIMIZATION "-O3" CACHE STRING "Optimisation flags of the engine and plug-in processing code")
separate_arguments(TESSARO_ENGINE_OPTIMIZATION_LIST UNIX_COMMAND "${TESSARO_ENGINE_OPTIMIZATION}")

function(tessaro_engine_optimization target)
  if(TESSARO_ENGINE_OPTIMIZATION_LIST)
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:RelWithDebInfo,Release>:${TESSARO_ENGINE_OPTIMIZATION_LIST}>")
    # GCC 12 at -O3 reports overlapping copies inside libstdc++'s own std::string code (a known false positive).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND "-O3" IN_LIST TESSARO_ENGINE_OPTIMIZATION_LIST)
      target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-Wno-restrict>")
    endif()
  endif()
endfunction()
