// A tiny shared library for the dynamic-library and module-path tests.

#include "basictools/ModulePath.h"

#include <cstddef>
#include <cstring>
#include <string>

#define TESSARO_TESTLIB_EXPORT extern "C" __attribute__((visibility("default")))

TESSARO_TESTLIB_EXPORT int TessaroTestLibAdd(int a, int b)
{
    return a + b;
}

// Writes the module path as seen from inside this library into `buffer`
// (zero-terminated when it fits); returns the path's length.
TESSARO_TESTLIB_EXPORT size_t TessaroTestLibModulePath(char* buffer, size_t size)
{
    const std::string path = GetDyLibFullPath();
    if (buffer != nullptr && size > path.size())
        std::memcpy(buffer, path.c_str(), path.size() + 1);
    return path.size();
}
