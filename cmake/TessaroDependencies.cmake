# Libraries from Debian packages (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

# Header-only libraries
find_path(RAPIDXML_INCLUDE_DIR rapidxml/rapidxml.hpp PATHS /usr/include REQUIRED)
add_library(tessaro_rapidxml INTERFACE)
target_include_directories(tessaro_rapidxml SYSTEM INTERFACE ${RAPIDXML_INCLUDE_DIR})

find_path(TSL_HOPSCOTCH_INCLUDE_DIR tsl/hopscotch_map.h REQUIRED)
add_library(tessaro_hashmap INTERFACE)
target_include_directories(tessaro_hashmap SYSTEM INTERFACE ${TSL_HOPSCOTCH_INCLUDE_DIR})
