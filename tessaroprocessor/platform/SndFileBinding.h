#pragma once

#include "basictools/DynamicLibrary.h"

#include <sndfile.h>

#include <functional>
#include <string>
#include <vector>

namespace Quorvel::dsp::platform
{

// A function of a library opened at run time: empty, or bound to an address.
// Calling an empty one throws std::bad_function_call.
template <typename Signature>
class BoundFunction;

template <typename Result, typename... Args>
class BoundFunction<Result(Args...)>
{
public:
    using Pointer = Result (*)(Args...);

    void Bind(void* address) noexcept { mFunction = reinterpret_cast<Pointer>(address); }
    void Reset() noexcept { mFunction = nullptr; }
    bool IsBound() const noexcept { return mFunction != nullptr; }
    explicit operator bool() const noexcept { return IsBound(); }
    Pointer Get() const noexcept { return mFunction; }

    Result operator()(Args... args) const
    {
        if (mFunction == nullptr)
            throw std::bad_function_call();
        return mFunction(args...);
    }

private:
    Pointer mFunction = nullptr;
};

// The engine's binding to libsndfile, which it does not link: the library is
// opened at run time and thirteen of its functions are bound by name. The
// engine calls sf_open, sf_close, sf_readf_float, sf_strerror and sf_command;
// the others are bound for completeness.
//
// The library is loaded from the system soname "libsndfile.so.1" (Debian's
// libsndfile1 package) through the system loader's search; never from the
// working directory. When it cannot be loaded the failure is logged and the
// binding stays empty: IsLoaded() is false and every function is unbound, so
// that whoever owns the binding can go on without sample files. A function the
// library does not export stays unbound without making the others unusable.
//
// After construction the binding never changes: its functions may be called
// from any thread (libsndfile's own rules on handles still apply).
class SndFileLibrary
{
public:
    static constexpr const char* kDefaultLibraryName = "libsndfile.so.1";

    // Loads kDefaultLibraryName.
    SndFileLibrary();
    // Loads the library at `path` (an absolute path or a bare soname).
    explicit SndFileLibrary(const std::string& path);

    SndFileLibrary(const SndFileLibrary&) = delete;
    SndFileLibrary& operator=(const SndFileLibrary&) = delete;

    bool IsLoaded() const { return mLibrary.IsOpen(); }
    const std::string& GetPath() const { return mPath; }
    // The loader's text of the last failure (load or a missing symbol).
    const std::string& GetLastError() const { return mLibrary.GetLastError(); }
    // Number of the thirteen functions that are bound.
    int GetBoundCount() const;

    BoundFunction<SNDFILE*(const char*, int, SF_INFO*)> sf_open;
    BoundFunction<int(SNDFILE*)> sf_close;
    BoundFunction<sf_count_t(SNDFILE*, float*, sf_count_t)> sf_readf_float;
    BoundFunction<sf_count_t(SNDFILE*, sf_count_t, int)> sf_seek;
    BoundFunction<const char*(SNDFILE*)> sf_strerror;
    BoundFunction<void(SNDFILE*)> sf_write_sync;
    BoundFunction<sf_count_t(SNDFILE*, const float*, sf_count_t)> sf_writef_float;
    BoundFunction<SF_CHUNK_ITERATOR*(SNDFILE*, const SF_CHUNK_INFO*)> sf_get_chunk_iterator;
    BoundFunction<int(const SF_CHUNK_ITERATOR*, SF_CHUNK_INFO*)> sf_get_chunk_size;
    BoundFunction<int(const SF_CHUNK_ITERATOR*, SF_CHUNK_INFO*)> sf_get_chunk_data;
    BoundFunction<SNDFILE*(SF_VIRTUAL_IO*, int, SF_INFO*, void*)> sf_open_virtual;
    BoundFunction<int(SNDFILE*, int, void*, int)> sf_command;
    BoundFunction<sf_count_t(SNDFILE*, short*, sf_count_t)> sf_readf_short;

private:
    void Load(const std::string& path);

    DynamicLibrary mLibrary;
    std::string mPath;
};

// One sound file opened through a SndFileLibrary that the wrapper owns: the
// file's handle and its SF_INFO, opened with open_impl and read with
// ReadFrames. A wrapper belongs to one thread at a time. Log lines go to the
// category "audio_engine".
class SndFileWrapper
{
public:
    SndFileWrapper() = default;
    // Binds the library at `libraryPath` instead of the system's libsndfile.
    explicit SndFileWrapper(const std::string& libraryPath);
    // Closes the file still open.
    ~SndFileWrapper();

    SndFileWrapper(const SndFileWrapper&) = delete;
    SndFileWrapper& operator=(const SndFileWrapper&) = delete;

    // Closes the file open before (a failing sf_close logs "libsndfile: error
    // while closing sample file"), then opens `path` in `mode` (SFM_READ...).
    // With a caller's SF_INFO, that record is given to sf_open and then copied
    // into the wrapper's; without, the wrapper's record is zeroed and given.
    // An empty or null path opens nothing and returns true. A failed open logs
    // "libsndfile error: " and libsndfile's reason, leaves no file open and
    // returns false; so does a library that is not loaded.
    bool open_impl(const char* path, int mode, SF_INFO* callerInfo = nullptr);

    // Reads every frame of the open file as floats: channel 0 into ch0 and,
    // for a stereo file, channel 1 into ch1 (each resized to the frame count,
    // zero where nothing arrived). Returns true when every frame arrived. A
    // file of other than 1 or 2 channels, no open file, or a frame count that
    // cannot be held return false with the vectors unchanged.
    bool ReadFrames(std::vector<float>& ch0, std::vector<float>& ch1);

    // Closes the open file with sf_close (a nonzero result logs "libsndfile:
    // error while closing sample file") and clears the handle in any case.
    // Returns whether sf_close reported success; true when nothing was open.
    bool Close();

    bool IsOpen() const { return mHandle != nullptr; }
    SNDFILE* GetHandle() const { return mHandle; }
    const SF_INFO& GetInfo() const { return mInfo; }
    const SndFileLibrary& GetLibrary() const { return mLibrary; }

    // Frames per request when reading a stereo file.
    static constexpr sf_count_t kStereoReadFrames = 512;

private:
    SndFileLibrary mLibrary;
    SNDFILE* mHandle = nullptr;
    SF_INFO mInfo{};
};

} // namespace Quorvel::dsp::platform
