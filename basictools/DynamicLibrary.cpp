#include "basictools/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace
{

// An absolute path, or a bare soname that the system loader looks up in the
// system library folders. Relative paths would be resolved against the
// working directory and are refused.
bool IsLoadablePath(const std::string& path, std::string& refusal)
{
    if (path.empty())
    {
        refusal = "refusing to load a library from an empty path";
        return false;
    }
    if (path[0] == '/')
        return true;
    const bool isSoname =
        path.find('/') == std::string::npos && path.rfind("lib", 0) == 0 && path.find(".so") != std::string::npos;
    if (isSoname)
        return true;
    refusal = "refusing to load a library by a relative path: " + path;
    return false;
}

} // namespace

DynamicLibrary::~DynamicLibrary()
{
    Close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : mHandle(std::exchange(other.mHandle, nullptr)), mIsBundle(other.mIsBundle),
      mLastError(std::move(other.mLastError))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other)
    {
        Close();
        mHandle = std::exchange(other.mHandle, nullptr);
        mIsBundle = other.mIsBundle;
        mLastError = std::move(other.mLastError);
    }
    return *this;
}

bool DynamicLibrary::LoadLib(const std::string& path, bool isBundle)
{
    // A handle held from before would otherwise stay loaded for good.
    Close();
    mIsBundle = isBundle;
    if (isBundle)
    {
        mLastError = "bundles are not supported on this platform: " + path;
        return false;
    }
    if (!IsLoadablePath(path, mLastError))
        return false;

    mHandle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (mHandle == nullptr)
    {
        const char* text = dlerror();
        mLastError = text != nullptr ? text : "unable to load " + path;
    }
    return mHandle != nullptr;
}

void* DynamicLibrary::GetFunction(const std::string& name, bool /*callBundleEntry*/)
{
    // dlsym with a null handle would search the whole process.
    if (mHandle == nullptr)
    {
        mLastError = "no library is open to look up " + name;
        return nullptr;
    }
    dlerror(); // clear an older error
    void* address = dlsym(mHandle, name.c_str());
    if (address == nullptr)
    {
        const char* text = dlerror();
        mLastError = text != nullptr ? text : "symbol " + name + " has a null address";
    }
    return address;
}

void DynamicLibrary::Close()
{
    if (mHandle != nullptr)
    {
        dlclose(mHandle);
        mHandle = nullptr;
    }
}
