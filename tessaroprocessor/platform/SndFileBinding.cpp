#include "tessaroprocessor/platform/SndFileBinding.h"

#include "basictools/Log.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Quorvel::dsp::platform
{

namespace
{

constexpr const char* kCategory = "audio_engine";

template <typename Function>
void BindFunction(DynamicLibrary& library, Function& function, const char* name)
{
    function.Reset();
    if (library.IsOpen())
        function.Bind(library.GetFunction(name));
}

// Calls visit(function, name) for each function of the library with the name libsndfile exports it by.
template <typename Library, typename Visit>
void ForEachFunction(Library& library, Visit&& visit)
{
    visit(library.sf_open, "sf_open");
    visit(library.sf_close, "sf_close");
    visit(library.sf_readf_float, "sf_readf_float");
    visit(library.sf_seek, "sf_seek");
    visit(library.sf_strerror, "sf_strerror");
    visit(library.sf_write_sync, "sf_write_sync");
    visit(library.sf_writef_float, "sf_writef_float");
    visit(library.sf_get_chunk_iterator, "sf_get_chunk_iterator");
    visit(library.sf_get_chunk_size, "sf_get_chunk_size");
    visit(library.sf_get_chunk_data, "sf_get_chunk_data");
    visit(library.sf_open_virtual, "sf_open_virtual");
    visit(library.sf_command, "sf_command");
    visit(library.sf_readf_short, "sf_readf_short");
}

} // namespace

SndFileLibrary::SndFileLibrary() : SndFileLibrary(kDefaultLibraryName) {}

SndFileLibrary::SndFileLibrary(const std::string& path)
{
    Load(path);
}

void SndFileLibrary::Load(const std::string& path)
{
    mPath = path;
    if (!mLibrary.Open(path))
    {
        QLOG_ERROR(kCategory, "ERROR : unable to load libsndfile at ", path, ": ", mLibrary.GetLastError());
        return;
    }

    ForEachFunction(*this, [this](auto& function, const char* name) { BindFunction(mLibrary, function, name); });
}

int SndFileLibrary::GetBoundCount() const
{
    int count = 0;
    ForEachFunction(*this, [&count](const auto& function, const char*) { count += function.IsBound() ? 1 : 0; });
    return count;
}

SndFileWrapper::SndFileWrapper(const std::string& libraryPath) : mLibrary(libraryPath) {}

SndFileWrapper::~SndFileWrapper()
{
    Close();
}

bool SndFileWrapper::Close()
{
    if (mHandle == nullptr)
        return true;
    bool closed = false;
    if (mLibrary.sf_close)
        closed = mLibrary.sf_close(mHandle) == 0;
    if (!closed)
        QLOG_ERROR(kCategory, "libsndfile: error while closing sample file");
    mHandle = nullptr;
    return closed;
}

bool SndFileWrapper::open_impl(const char* path, int mode, SF_INFO* callerInfo)
{
    Close();
    if (path == nullptr || path[0] == '\0')
        return true;

    if (!mLibrary.sf_open)
    {
        QLOG_ERROR(kCategory, "libsndfile error: the library is not loaded, cannot open ", path);
        return false;
    }
    if (callerInfo != nullptr)
    {
        mHandle = mLibrary.sf_open(path, mode, callerInfo);
        mInfo = *callerInfo;
    }
    else
    {
        std::memset(&mInfo, 0, sizeof(mInfo));
        mHandle = mLibrary.sf_open(path, mode, &mInfo);
    }

    if (mHandle == nullptr)
    {
        const char* reason = mLibrary.sf_strerror ? mLibrary.sf_strerror(nullptr) : nullptr;
        QLOG_ERROR(kCategory, "libsndfile error: ", reason != nullptr ? reason : "unknown error");
        return false;
    }
    QLOG_NOTICE(kCategory, "libsndfile: Opened sample file ", path);
    return true;
}

bool SndFileWrapper::ReadFrames(std::vector<float>& ch0, std::vector<float>& ch1)
{
    if (mHandle == nullptr || !mLibrary.sf_readf_float)
        return false;
    const sf_count_t frames = mInfo.frames;
    if (frames < 0 || (mInfo.channels != 1 && mInfo.channels != 2))
        return false;
    const size_t count = static_cast<size_t>(frames);

    try
    {
        if (mInfo.channels == 1)
        {
            ch0.resize(count);
            const sf_count_t read = mLibrary.sf_readf_float(mHandle, ch0.data(), frames);
            return read == frames;
        }

        ch0.resize(count);
        ch1.resize(count);
    }
    catch (const std::exception& exception)
    {
        // A header can claim more frames than memory holds.
        QLOG_ERROR(kCategory, "libsndfile: cannot hold ", frames, " sample frames: ", exception.what());
        return false;
    }

    // Stereo: through an interleaved buffer on the stack, never a copy of the whole file.
    float interleaved[kStereoReadFrames * 2];
    sf_count_t position = 0;
    for (;;)
    {
        const sf_count_t request = std::min(kStereoReadFrames, frames - position);
        sf_count_t read = mLibrary.sf_readf_float(mHandle, interleaved, request);
        if (read <= 0)
            break;
        read = std::min(read, request);
        for (sf_count_t i = 0; i < read; ++i)
        {
            ch0[static_cast<size_t>(position + i)] = interleaved[2 * i];
            ch1[static_cast<size_t>(position + i)] = interleaved[2 * i + 1];
        }
        position += read;
    }
    return position == frames;
}

} // namespace Quorvel::dsp::platform
