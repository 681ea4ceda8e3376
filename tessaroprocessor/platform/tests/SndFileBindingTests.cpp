#include "tessaroprocessor/platform/SndFileBinding.h"

#include "basictools/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using Quorvel::dsp::platform::SndFileLibrary;
using Quorvel::dsp::platform::SndFileWrapper;

namespace
{

// A temporary folder, removed with its contents.
class CTempFolder
{
public:
    CTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-sndfile-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        mPath = pattern;
    }
    ~CTempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(mPath, error);
    }
    std::string File(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

float SampleValue(int frame, int channel)
{
    return static_cast<float>(frame % 1000) / 1000.0f - 0.5f + 0.125f * static_cast<float>(channel);
}

// Writes a float WAV file through the bound functions.
void WriteWave(const SndFileLibrary& library, const std::string& path, int channels, int frames)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = library.sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << library.sf_strerror(nullptr);
    std::vector<float> interleaved(static_cast<size_t>(channels) * frames);
    for (int i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channels; ++c)
            interleaved[static_cast<size_t>(i) * channels + c] = SampleValue(i, c);
    }
    EXPECT_EQ(library.sf_writef_float(file, interleaved.data(), frames), frames);
    library.sf_write_sync(file);
    EXPECT_EQ(library.sf_close(file), 0);
}

// Controls of the libsndfile stand-in, opened a second time.
class CSndFileStub
{
public:
    CSndFileStub()
    {
        if (!mLibrary.LoadLib(TESSARO_SNDFILE_STUB_PATH))
            throw std::runtime_error("cannot load the libsndfile stand-in: " + mLibrary.GetLastError());
    }
    void Configure(int channels, sf_count_t frames, sf_count_t available)
    {
        mLibrary.GetFunctionAs<void (*)(int, sf_count_t, sf_count_t)>("SndFileStub_Configure")(channels, frames,
                                                                                               available);
    }
    void SetCloseResult(int result) { mLibrary.GetFunctionAs<void (*)(int)>("SndFileStub_SetCloseResult")(result); }
    bool IsOpen() { return mLibrary.GetFunctionAs<bool (*)()>("SndFileStub_IsOpen")(); }
    std::vector<sf_count_t> Requests()
    {
        std::vector<sf_count_t> requests;
        const int count = mLibrary.GetFunctionAs<int (*)()>("SndFileStub_GetRequestCount")();
        for (int i = 0; i < count; ++i)
            requests.push_back(mLibrary.GetFunctionAs<sf_count_t (*)(int)>("SndFileStub_GetRequest")(i));
        return requests;
    }

private:
    DynamicLibrary mLibrary;
};

} // namespace

TEST(SndFileLibrary, BindsTheSystemLibrary)
{
    SndFileLibrary library;
    ASSERT_TRUE(library.IsLoaded()) << library.GetLastError();
    EXPECT_EQ(library.GetPath(), "libsndfile.so.1");
    EXPECT_EQ(library.GetBoundCount(), 13);
}

TEST(SndFileLibrary, MissingLibraryLeavesEveryFunctionUnbound)
{
    for (const char* path : {"/nonexistent/folder/libsndfile.so.1", "lib/libsndfile.so.1", "./libsndfile.so.1", ""})
    {
        SndFileLibrary library(path);
        EXPECT_FALSE(library.IsLoaded()) << path;
        EXPECT_FALSE(library.GetLastError().empty()) << path;
        EXPECT_EQ(library.GetBoundCount(), 0) << path;
        EXPECT_FALSE(library.sf_open);
        EXPECT_THROW(library.sf_close(nullptr), std::bad_function_call);
    }
}

TEST(SndFileWrapper, MissingLibraryOpensNothingWithoutCrashing)
{
    SndFileWrapper wrapper("/nonexistent/folder/libsndfile.so.1");
    EXPECT_FALSE(wrapper.GetLibrary().IsLoaded());
    EXPECT_FALSE(wrapper.open_impl("/tmp/whatever.wav", SFM_READ));
    EXPECT_FALSE(wrapper.IsOpen());
    EXPECT_TRUE(wrapper.open_impl("", SFM_READ));
    std::vector<float> ch0;
    std::vector<float> ch1;
    EXPECT_FALSE(wrapper.ReadFrames(ch0, ch1));
    EXPECT_TRUE(wrapper.Close());
}

class SndFileRealFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!mWrapper.GetLibrary().IsLoaded())
            FAIL() << "libsndfile.so.1 is installed with the build dependencies: "
                   << mWrapper.GetLibrary().GetLastError();
    }

    CTempFolder mFolder;
    SndFileWrapper mWrapper;
    std::vector<float> mCh0;
    std::vector<float> mCh1;
};

TEST_F(SndFileRealFiles, StereoFileReadsBackBothChannels)
{
    const std::string path = mFolder.File("stereo.wav");
    WriteWave(mWrapper.GetLibrary(), path, 2, 1000);

    ASSERT_TRUE(mWrapper.open_impl(path.c_str(), SFM_READ));
    EXPECT_TRUE(mWrapper.IsOpen());
    EXPECT_EQ(mWrapper.GetInfo().frames, 1000);
    EXPECT_EQ(mWrapper.GetInfo().channels, 2);
    EXPECT_EQ(mWrapper.GetInfo().samplerate, 44100);
    ASSERT_TRUE(mWrapper.ReadFrames(mCh0, mCh1));
    ASSERT_EQ(mCh0.size(), 1000u);
    ASSERT_EQ(mCh1.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(mCh0[i], SampleValue(i, 0)) << i;
        ASSERT_EQ(mCh1[i], SampleValue(i, 1)) << i;
    }
    EXPECT_TRUE(mWrapper.Close());
    EXPECT_FALSE(mWrapper.IsOpen());
}

TEST_F(SndFileRealFiles, MonoFileFillsOnlyTheFirstChannel)
{
    const std::string path = mFolder.File("mono.wav");
    WriteWave(mWrapper.GetLibrary(), path, 1, 5000);
    mCh1 = {1.0f, 2.0f};

    ASSERT_TRUE(mWrapper.open_impl(path.c_str(), SFM_READ));
    ASSERT_TRUE(mWrapper.ReadFrames(mCh0, mCh1));
    ASSERT_EQ(mCh0.size(), 5000u);
    EXPECT_EQ(mCh0[0], SampleValue(0, 0));
    EXPECT_EQ(mCh0[4999], SampleValue(4999, 0));
    EXPECT_EQ(mCh1, (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(SndFileRealFiles, MoreThanTwoChannelsAreRefused)
{
    const std::string path = mFolder.File("three.wav");
    WriteWave(mWrapper.GetLibrary(), path, 3, 100);
    ASSERT_TRUE(mWrapper.open_impl(path.c_str(), SFM_READ));
    EXPECT_EQ(mWrapper.GetInfo().channels, 3);
    EXPECT_FALSE(mWrapper.ReadFrames(mCh0, mCh1));
    EXPECT_TRUE(mCh0.empty());
    EXPECT_TRUE(mCh1.empty());
}

TEST_F(SndFileRealFiles, OpeningAnotherPathClosesThePreviousFile)
{
    const std::string path = mFolder.File("stereo.wav");
    WriteWave(mWrapper.GetLibrary(), path, 2, 10);
    ASSERT_TRUE(mWrapper.open_impl(path.c_str(), SFM_READ));

    // A failed open leaves nothing open.
    EXPECT_FALSE(mWrapper.open_impl(mFolder.File("missing.wav").c_str(), SFM_READ));
    EXPECT_FALSE(mWrapper.IsOpen());

    // Not a sound file: a clear failure, no crash.
    const std::string text = mFolder.File("text.wav");
    {
        std::FILE* file = std::fopen(text.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("this is not a sound file", file);
        std::fclose(file);
    }
    EXPECT_FALSE(mWrapper.open_impl(text.c_str(), SFM_READ));

    // An empty path closes the open file and opens nothing.
    ASSERT_TRUE(mWrapper.open_impl(path.c_str(), SFM_READ));
    EXPECT_TRUE(mWrapper.open_impl("", SFM_READ));
    EXPECT_FALSE(mWrapper.IsOpen());
    EXPECT_TRUE(mWrapper.open_impl(nullptr, SFM_READ));
}

TEST_F(SndFileRealFiles, CallersInfoIsFilledAndCopied)
{
    const std::string path = mFolder.File("stereo.wav");
    WriteWave(mWrapper.GetLibrary(), path, 2, 64);
    SF_INFO info{};
    ASSERT_TRUE(mWrapper.open_impl(path.c_str(), SFM_READ, &info));
    EXPECT_EQ(info.frames, 64);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(mWrapper.GetInfo().frames, 64);
    EXPECT_EQ(mWrapper.GetInfo().channels, 2);
    EXPECT_EQ(mWrapper.GetInfo().format, info.format);
}

class SndFileStubLibrary : public ::testing::Test
{
protected:
    CSndFileStub mStub;
    SndFileWrapper mWrapper{TESSARO_SNDFILE_STUB_PATH};
    std::vector<float> mCh0;
    std::vector<float> mCh1;
};

TEST_F(SndFileStubLibrary, MissingFunctionStaysUnboundAndTheRestWorks)
{
    const SndFileLibrary& library = mWrapper.GetLibrary();
    ASSERT_TRUE(library.IsLoaded());
    EXPECT_EQ(library.GetBoundCount(), 12);
    EXPECT_FALSE(library.sf_readf_short);
    short buffer[4] = {};
    EXPECT_THROW(library.sf_readf_short(nullptr, buffer, 1), std::bad_function_call);
    EXPECT_TRUE(library.sf_readf_float);
}

TEST_F(SndFileStubLibrary, StereoIsReadInBlocksOf512Frames)
{
    mStub.Configure(2, 1000, 1000);
    ASSERT_TRUE(mWrapper.open_impl("stub.wav", SFM_READ));
    ASSERT_TRUE(mWrapper.ReadFrames(mCh0, mCh1));
    EXPECT_EQ(mStub.Requests(), (std::vector<sf_count_t>{512, 488, 0}));
    ASSERT_EQ(mCh0.size(), 1000u);
    for (size_t i : {size_t{0}, size_t{511}, size_t{512}, size_t{999}})
    {
        EXPECT_EQ(mCh0[i], static_cast<float>(i));
        EXPECT_EQ(mCh1[i], static_cast<float>(i) + 0.25f);
    }
}

TEST_F(SndFileStubLibrary, ShortReadLeavesZerosAndFails)
{
    for (int channels : {1, 2})
    {
        mStub.Configure(channels, 1000, 700);
        ASSERT_TRUE(mWrapper.open_impl("short.wav", SFM_READ));
        mCh0.clear();
        mCh1.clear();
        EXPECT_FALSE(mWrapper.ReadFrames(mCh0, mCh1)) << channels;
        ASSERT_EQ(mCh0.size(), 1000u);
        EXPECT_EQ(mCh0[699], 699.0f);
        EXPECT_EQ(mCh0[700], 0.0f);
        EXPECT_EQ(mCh0[999], 0.0f);
        EXPECT_EQ(mCh1.size(), channels == 2 ? 1000u : 0u);
    }
}

TEST_F(SndFileStubLibrary, MonoIsReadInOneRequest)
{
    mStub.Configure(1, 3000, 3000);
    ASSERT_TRUE(mWrapper.open_impl("mono.wav", SFM_READ));
    ASSERT_TRUE(mWrapper.ReadFrames(mCh0, mCh1));
    EXPECT_EQ(mStub.Requests(), (std::vector<sf_count_t>{3000}));
    EXPECT_EQ(mCh0[2999], 2999.0f);
}

TEST_F(SndFileStubLibrary, FailedOpenAndFailedCloseClearTheHandle)
{
    mStub.Configure(2, 10, 10);
    EXPECT_FALSE(mWrapper.open_impl("missing", SFM_READ));
    EXPECT_FALSE(mWrapper.IsOpen());

    ASSERT_TRUE(mWrapper.open_impl("a.wav", SFM_READ));
    mStub.SetCloseResult(1);
    EXPECT_FALSE(mWrapper.Close());
    EXPECT_FALSE(mWrapper.IsOpen());
    EXPECT_FALSE(mStub.IsOpen());
}

TEST_F(SndFileStubLibrary, DestroyingTheWrapperClosesItsFile)
{
    mStub.Configure(1, 10, 10);
    {
        SndFileWrapper wrapper(TESSARO_SNDFILE_STUB_PATH);
        ASSERT_TRUE(wrapper.open_impl("a.wav", SFM_READ));
        EXPECT_TRUE(mStub.IsOpen());
    }
    EXPECT_FALSE(mStub.IsOpen());
}
