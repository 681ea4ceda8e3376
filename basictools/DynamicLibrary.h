#pragma once

#include <string>

// A shared library opened at run time, whose exported functions are bound by
// name. The object owns the loader's handle: Close and the destructor release
// it. Function addresses obtained from it are valid only while it stays open.
//
// Safety: a plug-in runs inside someone else's process, so libraries are never
// looked up relative to the working directory. LoadLib accepts
//   - an absolute path ("/..."), or
//   - a bare soname without any "/" that starts with "lib" and contains ".so"
//     ("libsndfile.so.1"): the system loader finds it in the system library
//     folders.
// Any other path (relative, "./x.so", "Engines/libx.so", empty) is refused
// without calling the loader, and GetLastError says why.
//
// Bundle mode (macOS CoreFoundation bundles) does not exist on Linux: LoadLib
// with isBundle = true returns false and sets the last error. Callers load the
// shared object inside a bundle folder by its path in plain mode.
//
// Failures are never printed: callers quote GetLastError in their own logs.
class DynamicLibrary
{
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();

    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    // Moving transfers the handle; assigning closes the handle held before.
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Opens the library with lazy binding (RTLD_LAZY | RTLD_LOCAL). Returns
    // whether a handle was obtained; on failure the loader's text (or the
    // refusal) is kept in GetLastError. Does not release a handle already held:
    // call Close first.
    bool LoadLib(const std::string& path, bool isBundle = false);
    // Same as LoadLib.
    bool Open(const std::string& path, bool isBundle = false) { return LoadLib(path, isBundle); }

    // Address of an exported symbol, or null (the loader's text then is in
    // GetLastError; the library stays open). Null without asking the loader
    // when nothing is open. `callBundleEntry` only matters in bundle mode.
    void* GetFunction(const std::string& name, bool callBundleEntry = true);

    // GetFunction cast to a function pointer type.
    template <typename FunctionPointer>
    FunctionPointer GetFunctionAs(const std::string& name)
    {
        return reinterpret_cast<FunctionPointer>(GetFunction(name));
    }

    // Releases the handle when one is held; the last error text is kept.
    void Close();

    bool IsOpen() const { return mHandle != nullptr; }
    void* GetHandle() const { return mHandle; }
    bool IsBundle() const { return mIsBundle; }
    const std::string& GetLastError() const { return mLastError; }

private:
    void* mHandle = nullptr;
    bool mIsBundle = false;
    std::string mLastError;
};
