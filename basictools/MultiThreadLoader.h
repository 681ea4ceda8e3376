#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Quorvel
{

// Base of loaders whose file must be parsed once per process, whichever thread or plug-in instance asks first.
// LoadOnce runs the loader for the first request of a path; requests for the same path that arrive meanwhile wait
// for that load, and later ones just read the recorded state. Loads of different paths run in parallel.
class MultiThreadLoader
{
public:
    // Load states. DoLoad may return other non-zero values; they are recorded as they are.
    enum EState : int32_t
    {
        eNotLoaded = 0,
        eLoaded = 1,
        eFailed = 2,
    };

    virtual ~MultiThreadLoader();

    // Makes sure a load of `path` was attempted and returns the path's state. The path is normalised lexically
    // ("a/b/../c.xml" and "a/./c.xml" are the same file). When no load was recorded yet, stores the normalised path in
    // the loader and runs DoLoad: its result becomes the state (0 lets the next request try again); an exception
    // from DoLoad is logged in "description" and marks the path failed for good.
    static int32_t LoadOnce(MultiThreadLoader& loader, std::string_view path);

    // The state of `path`, 0 when it was never requested; waits for a load of that path in progress.
    static int32_t IsLoaded(std::string_view path);

    const std::string& GetPath() const { return mPath; }

protected:
    // Loads the file at GetPath(); returns the new state, by convention eLoaded.
    virtual int32_t DoLoad() = 0;

    // Normalised path of the file to load, set just before DoLoad runs.
    std::string mPath;
};

} // namespace Quorvel
