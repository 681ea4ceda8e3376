// A stand-in for libsndfile, loaded by the tests by absolute path. It serves
// one made-up file whose shape the tests set (SndFileStub_Configure), records
// the frame counts asked of sf_readf_float, and does not export sf_readf_short.
// Sample value of frame i, channel c: i + 0.25 × c.

#include <sndfile.h>

#include <cstring>

#define SNDFILE_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

constexpr int kMaxRequests = 64;

struct SState
{
    int mChannels = 2;
    sf_count_t mFrames = 0;
    // Frames that a read can deliver; fewer than mFrames makes a short file.
    sf_count_t mAvailable = 0;
    sf_count_t mPosition = 0;
    int mCloseResult = 0;
    bool mOpen = false;
    sf_count_t mRequests[kMaxRequests] = {};
    int mRequestCount = 0;
};

SState gState;
// Stands for the open file; never dereferenced.
int gFileToken = 0;

SNDFILE* Handle()
{
    return reinterpret_cast<SNDFILE*>(&gFileToken);
}

} // namespace

SNDFILE_STUB_EXPORT SNDFILE* sf_open(const char* path, int mode, SF_INFO* info)
{
    if (path == nullptr || std::strcmp(path, "missing") == 0 || mode != SFM_READ || info == nullptr)
        return nullptr;
    std::memset(info, 0, sizeof(*info));
    info->frames = gState.mFrames;
    info->channels = gState.mChannels;
    info->samplerate = 48000;
    info->format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    gState.mPosition = 0;
    gState.mRequestCount = 0;
    gState.mOpen = true;
    return Handle();
}

SNDFILE_STUB_EXPORT int sf_close(SNDFILE* handle)
{
    if (handle != Handle() || !gState.mOpen)
        return 1;
    gState.mOpen = false;
    return gState.mCloseResult;
}

SNDFILE_STUB_EXPORT sf_count_t sf_readf_float(SNDFILE* handle, float* data, sf_count_t frames)
{
    if (handle != Handle() || !gState.mOpen || frames < 0)
        return 0;
    if (gState.mRequestCount < kMaxRequests)
        gState.mRequests[gState.mRequestCount++] = frames;
    sf_count_t count = gState.mAvailable - gState.mPosition;
    if (count > frames)
        count = frames;
    if (count <= 0)
        return 0;
    for (sf_count_t i = 0; i < count; ++i)
    {
        for (int c = 0; c < gState.mChannels; ++c)
            data[i * gState.mChannels + c] = static_cast<float>(gState.mPosition + i) + 0.25f * static_cast<float>(c);
    }
    gState.mPosition += count;
    return count;
}

SNDFILE_STUB_EXPORT const char* sf_strerror(SNDFILE*)
{
    return "stub: no such file";
}

SNDFILE_STUB_EXPORT sf_count_t sf_seek(SNDFILE*, sf_count_t, int)
{
    return -1;
}

SNDFILE_STUB_EXPORT void sf_write_sync(SNDFILE*) {}

SNDFILE_STUB_EXPORT sf_count_t sf_writef_float(SNDFILE*, const float*, sf_count_t)
{
    return 0;
}

SNDFILE_STUB_EXPORT SF_CHUNK_ITERATOR* sf_get_chunk_iterator(SNDFILE*, const SF_CHUNK_INFO*)
{
    return nullptr;
}

SNDFILE_STUB_EXPORT int sf_get_chunk_size(const SF_CHUNK_ITERATOR*, SF_CHUNK_INFO*)
{
    return 1;
}

SNDFILE_STUB_EXPORT int sf_get_chunk_data(const SF_CHUNK_ITERATOR*, SF_CHUNK_INFO*)
{
    return 1;
}

SNDFILE_STUB_EXPORT SNDFILE* sf_open_virtual(SF_VIRTUAL_IO*, int, SF_INFO*, void*)
{
    return nullptr;
}

SNDFILE_STUB_EXPORT int sf_command(SNDFILE*, int, void*, int)
{
    return 0;
}

// --- control functions for the tests ---

SNDFILE_STUB_EXPORT void SndFileStub_Configure(int channels, sf_count_t frames, sf_count_t available)
{
    gState = SState();
    gState.mChannels = channels;
    gState.mFrames = frames;
    gState.mAvailable = available;
}

SNDFILE_STUB_EXPORT void SndFileStub_SetCloseResult(int result)
{
    gState.mCloseResult = result;
}

SNDFILE_STUB_EXPORT bool SndFileStub_IsOpen()
{
    return gState.mOpen;
}

SNDFILE_STUB_EXPORT int SndFileStub_GetRequestCount()
{
    return gState.mRequestCount;
}

SNDFILE_STUB_EXPORT sf_count_t SndFileStub_GetRequest(int index)
{
    return index >= 0 && index < gState.mRequestCount ? gState.mRequests[index] : -1;
}
