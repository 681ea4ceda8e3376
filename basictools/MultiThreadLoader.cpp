#include "basictools/MultiThreadLoader.h"

#include "basictools/Log.h"

#include <boost/filesystem/path.hpp>

#include <exception>
#include <map>
#include <mutex>

namespace Quorvel
{

namespace
{

struct SEntry
{
    std::mutex mMutex;
    int32_t mState = MultiThreadLoader::eNotLoaded;
};

// Process-wide table of the paths requested so far. Entries are never removed, so a pointer to one stays valid after
// the table's lock is released.
struct SRegistry
{
    std::mutex mMutex;
    std::map<std::string, SEntry, std::less<>> mEntries;
};

SRegistry& GetRegistry()
{
    static SRegistry registry;
    return registry;
}

// Lexical normalisation only: "." components dropped, "name/.." removed; the file system is not consulted.
std::string NormalisePath(std::string_view path)
{
    return boost::filesystem::path(std::string(path)).lexically_normal().string();
}

} // namespace

MultiThreadLoader::~MultiThreadLoader() = default;

int32_t MultiThreadLoader::LoadOnce(MultiThreadLoader& loader, std::string_view path)
{
    SRegistry& registry = GetRegistry();
    std::unique_lock registryLock(registry.mMutex);
    std::string normalised = NormalisePath(path);
    SEntry& entry = registry.mEntries.try_emplace(normalised).first->second;

    // Hold the entry while loading, but let requests for other paths proceed.
    std::lock_guard entryLock(entry.mMutex);
    registryLock.unlock();

    if (entry.mState == eNotLoaded)
    {
        try
        {
            loader.mPath = normalised;
            entry.mState = loader.DoLoad();
        }
        catch (const std::exception& exception)
        {
            QLOG_ERROR("description", "[XML] Error on parse file ", normalised, " : ", exception.what());
            entry.mState = eFailed;
        }
        catch (...)
        {
            QLOG_ERROR("description", "[XML] Error on parse file ", normalised);
            entry.mState = eFailed;
        }
    }
    return entry.mState;
}

int32_t MultiThreadLoader::IsLoaded(std::string_view path)
{
    const std::string normalised = NormalisePath(path);
    SRegistry& registry = GetRegistry();
    SEntry* entry = nullptr;
    {
        std::lock_guard registryLock(registry.mMutex);
        const auto found = registry.mEntries.find(normalised);
        if (found == registry.mEntries.end())
        {
            return eNotLoaded;
        }
        entry = &found->second;
    }
    // Waits for a load of this path in progress; other paths are not held up meanwhile.
    std::lock_guard entryLock(entry->mMutex);
    return entry->mState;
}

} // namespace Quorvel
