// Drives the built bundle the way a VST2 host does: VSTPluginMain with a host callback, the dispatcher opcodes for
// rate, block size and resume, MIDI through the events opcode, processReplacing, and the state as a chunk.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"
#include "tools/renderhost/RenderSupport.h"
#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;

// What the host side saw of one effect: automation, display and time requests.
struct SHostRecord
{
    std::mutex mMutex;
    std::vector<std::pair<int32_t, float>> mAutomated;
    int mBeginEdits = 0;
    int mEndEdits = 0;
    int mUpdateDisplays = 0;
    std::atomic<int> mTimeRequests{0};
    VstTimeInfo mTime{};
};

intptr_t HostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t /*value*/, void* /*ptr*/, float opt)
{
    auto* record = effect != nullptr ? static_cast<SHostRecord*>(effect->user) : nullptr;
    switch (opcode)
    {
    case Vst2::audioMasterVersion:
        return Vst2::kVstVersion;
    case Vst2::audioMasterGetSampleRate:
        return static_cast<intptr_t>(kRate);
    case Vst2::audioMasterGetBlockSize:
        return kBlock;
    case Vst2::audioMasterGetTime:
        if (record == nullptr)
        {
            return 0;
        }
        ++record->mTimeRequests;
        return reinterpret_cast<intptr_t>(&record->mTime);
    default:
        break;
    }
    if (record == nullptr)
    {
        return 0;
    }
    const std::lock_guard lock(record->mMutex);
    switch (opcode)
    {
    case Vst2::audioMasterAutomate:
        record->mAutomated.emplace_back(index, opt);
        return 1;
    case Vst2::audioMasterBeginEdit:
        ++record->mBeginEdits;
        return 1;
    case Vst2::audioMasterEndEdit:
        ++record->mEndEdits;
        return 1;
    case Vst2::audioMasterUpdateDisplay:
        ++record->mUpdateDisplays;
        return 1;
    default:
        return 0;
    }
}

// One effect as a host holds it: opened, set up and resumed; closed on destruction.
class HostedEffect
{
public:
    explicit HostedEffect(AEffect* (*vstMain)(Vst2HostCallback)) : mEffect(vstMain(&HostCallback))
    {
        if (mEffect == nullptr)
        {
            return;
        }
        mEffect->user = &mRecord;
        mRecord.mTime.sampleRate = kRate;
        mRecord.mTime.tempo = 120.0;
        mRecord.mTime.timeSigNumerator = 4;
        mRecord.mTime.timeSigDenominator = 4;
        mRecord.mTime.flags = Vst2::kVstTransportPlaying | Vst2::kVstTempoValid | Vst2::kVstPpqPosValid |
                              Vst2::kVstTimeSigValid;
        Dispatch(Vst2::effOpen);
        Dispatch(Vst2::effSetSampleRate, 0, 0, nullptr, kRate);
        Dispatch(Vst2::effSetBlockSize, 0, kBlock);
        Dispatch(Vst2::effMainsChanged, 0, 1);
        Dispatch(Vst2::effStartProcess);
        mChannels.assign(static_cast<size_t>(std::max(mEffect->numOutputs, mEffect->numInputs)),
                         std::vector<float>(kBlock, 0.0f));
        mRecorded.resize(static_cast<size_t>(mEffect->numOutputs));
    }
    ~HostedEffect()
    {
        if (mEffect != nullptr)
        {
            Dispatch(Vst2::effStopProcess);
            Dispatch(Vst2::effMainsChanged, 0, 0);
            Dispatch(Vst2::effClose);
        }
    }
    HostedEffect(const HostedEffect&) = delete;
    HostedEffect& operator=(const HostedEffect&) = delete;

    intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return mEffect->dispatcher(mEffect, opcode, index, value, ptr, opt);
    }

    // A note-on (velocity > 0) or note-off (velocity 0, sent as 0x80) on channel 1 at the start of the next block.
    intptr_t SendNote(int note, int velocity)
    {
        return SendMidi(velocity > 0 ? 0x90 : 0x80, note, velocity);
    }
    // Any short MIDI message at the start of the next block.
    intptr_t SendMidi(int status, int data1, int data2)
    {
        VstMidiEvent midi{};
        midi.type = Vst2::kVstMidiType;
        midi.byteSize = sizeof(VstMidiEvent);
        midi.midiData[0] = static_cast<char>(status);
        midi.midiData[1] = static_cast<char>(data1);
        midi.midiData[2] = static_cast<char>(data2);
        VstEvents events{};
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&midi);
        return Dispatch(Vst2::effProcessEvents, 0, 0, &events);
    }
    // The peak of the last `blocks` blocks of the left channel.
    float RecentPeak(int blocks) const
    {
        const std::vector<float>& out = mRecorded[0];
        const size_t count = std::min(out.size(), static_cast<size_t>(blocks * kBlock));
        return renderhost::MeasureLevels(out.data() + out.size() - count, count).mPeak;
    }
    double RecentPitch(int blocks) const
    {
        const std::vector<float>& out = mRecorded[0];
        const size_t count = std::min(out.size(), static_cast<size_t>(blocks * kBlock));
        return renderhost::DetectPitch(out.data() + out.size() - count, count, kRate);
    }
    // The index of the only parameter whose name (cut to the VST2 name length) starts `title` (-1: none or several).
    int32_t FindParameter(const std::string& title)
    {
        int32_t found = -1;
        for (int32_t i = 0; i < mEffect->numParams; ++i)
        {
            char name[64] = {};
            Dispatch(Vst2::effGetParamName, i, 0, name);
            if (name[0] != 0 && title.compare(0, std::strlen(name), name) == 0)
            {
                if (found >= 0)
                {
                    return -1;
                }
                found = i;
            }
        }
        return found;
    }

    // Renders `blocks` blocks and appends every output channel to the recording. The input channels are given
    // silence in the same buffers, as a host that processes in place does.
    void Render(int blocks)
    {
        std::vector<float*> pointers;
        for (std::vector<float>& channel : mChannels)
        {
            pointers.push_back(channel.data());
        }
        for (int b = 0; b < blocks; ++b)
        {
            for (std::vector<float>& channel : mChannels)
            {
                std::fill(channel.begin(), channel.end(), 0.0f);
            }
            mEffect->processReplacing(mEffect, pointers.data(), pointers.data(), kBlock);
            for (size_t c = 0; c < mRecorded.size(); ++c)
            {
                mRecorded[c].insert(mRecorded[c].end(), mChannels[c].begin(), mChannels[c].end());
            }
        }
    }

    std::vector<float> Parameters() const
    {
        std::vector<float> values;
        for (int32_t i = 0; i < mEffect->numParams; ++i)
        {
            values.push_back(mEffect->getParameter(mEffect, i));
        }
        return values;
    }

    SHostRecord mRecord;
    AEffect* mEffect = nullptr;
    std::vector<std::vector<float>> mChannels;
    std::vector<std::vector<float>> mRecorded;
};

class Vst2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRoot.Write(bundletest::kParameterFilePath, bundletest::PlayableParameterFileWithControllers());
        mModule = dlopen(TESSARO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mModule, nullptr) << dlerror();
        mVstMain = reinterpret_cast<AEffect* (*)(Vst2HostCallback)>(dlsym(mModule, "VSTPluginMain"));
        ASSERT_NE(mVstMain, nullptr);
    }
    void TearDown() override
    {
        if (mModule != nullptr)
        {
            dlclose(mModule);
        }
    }

    testsupport::TempDir mRoot{"tessaro_vst2host"};
    testsupport::ScopedEnv mDataRoot{"TESSARO_DATA_ROOT", mRoot.Folder()};
    testsupport::ScopedEnv mHome{"HOME", mRoot.Folder() + "home"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mRoot.Folder() + "xdg"};
    void* mModule = nullptr;
    AEffect* (*mVstMain)(Vst2HostCallback) = nullptr;
};
} // namespace

TEST_F(Vst2Host, NotePlaysAtItsPitchOnBothOutputsAndDecaysAfterNoteOff)
{
    HostedEffect host(mVstMain);
    ASSERT_NE(host.mEffect, nullptr);
    ASSERT_EQ(host.mEffect->numOutputs, 2);

    host.Render(2);
    const size_t noteStart = host.mRecorded[0].size();
    ASSERT_EQ(host.SendNote(69, 115), 1);
    host.Render(40);
    const size_t noteEnd = host.mRecorded[0].size();
    ASSERT_EQ(host.SendNote(69, 0), 1);
    host.Render(100);
    const size_t tailStart = host.mRecorded[0].size();
    host.Render(10);

    // Past the attack: from 50 ms after the note-on to the note-off.
    const auto from = noteStart + static_cast<size_t>(0.05f * kRate);
    for (size_t c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        const std::vector<float>& out = host.mRecorded[c];
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
        EXPECT_EQ(renderhost::MeasureLevels(out.data(), noteStart).mPeak, 0.0f);
        const renderhost::SLevels held = renderhost::MeasureLevels(out.data() + from, noteEnd - from);
        EXPECT_GT(held.mRms, 0.05f);
        EXPECT_LE(held.mPeak, 3.9810717f);
        EXPECT_NEAR(renderhost::DetectPitch(out.data() + from, noteEnd - from, kRate), 440.0, 440.0 * 0.01);
        // About two seconds after the note-off the voice has died away.
        EXPECT_LT(renderhost::MeasureLevels(out.data() + tailStart, out.size() - tailStart).mPeak, 1e-4f);
    }
}

TEST_F(Vst2Host, ChunkOfOneEffectRestoresIntoASecondWithEveryParameterEqual)
{
    std::vector<char> chunk;
    std::vector<float> edited;
    {
        HostedEffect source(mVstMain);
        ASSERT_NE(source.mEffect, nullptr);
        ASSERT_NE(source.mEffect->flags & Vst2::effFlagsProgramChunks, 0);
        ASSERT_GT(source.mEffect->numParams, 0);
        const std::vector<float> defaults = source.Parameters();
        for (int32_t i = 0; i < source.mEffect->numParams; ++i)
        {
            if (source.Dispatch(Vst2::effCanBeAutomated, i) != 0)
            {
                const float value = defaults[static_cast<size_t>(i)] < 0.5f ? 0.7f : 0.2f;
                source.mEffect->setParameter(source.mEffect, i, value);
            }
        }
        edited = source.Parameters();
        ASSERT_NE(edited, defaults);
        void* data = nullptr;
        const intptr_t size = source.Dispatch(Vst2::effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        ASSERT_NE(data, nullptr);
        chunk.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    }

    HostedEffect target(mVstMain);
    ASSERT_NE(target.mEffect, nullptr);
    ASSERT_NE(target.Parameters(), edited);
    EXPECT_EQ(target.Dispatch(Vst2::effSetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
    const std::vector<float> restored = target.Parameters();
    ASSERT_EQ(restored.size(), edited.size());
    // The engine's read-outs (envelope stages and the like) are not part of a state.
    const std::set<size_t> readouts = bundletest::ReadoutHostIndexes();
    for (size_t i = 0; i < edited.size(); ++i)
    {
        if (readouts.count(i) == 0)
        {
            EXPECT_NEAR(restored[i], edited[i], 1e-6f) << "parameter index " << i;
        }
    }
    // An empty chunk is refused and changes nothing.
    EXPECT_EQ(target.Dispatch(Vst2::effSetChunk, 0, 0, chunk.data()), 0);
    EXPECT_EQ(target.Parameters(), restored);
}

// Pitch bend and the sustain pedal arrive as MIDI events and change the sound, through the same mapping a VST3 host
// uses; the host's time is read every block.
TEST_F(Vst2Host, PitchBendAndSustainChangeTheSoundAndTimeIsReadEveryBlock)
{
    HostedEffect host(mVstMain);
    ASSERT_NE(host.mEffect, nullptr);
    host.SendNote(69, 100);
    host.Render(20);
    ASSERT_NEAR(host.RecentPitch(10), 440.0, 440.0 * 0.01);
    EXPECT_EQ(host.mRecord.mTimeRequests.load(), 20);

    // Pitch bend to the top: one semitone up; back to the centre.
    host.SendMidi(0xE0, 0x7F, 0x7F);
    host.Render(20);
    EXPECT_NEAR(host.RecentPitch(10), 466.16, 466.16 * 0.01);
    host.SendMidi(0xE0, 0x00, 0x40);
    host.Render(20);
    EXPECT_NEAR(host.RecentPitch(10), 440.0, 440.0 * 0.01);

    // The sustain pedal holds the note past its note-off until it comes up.
    host.SendMidi(0xB0, 64, 127);
    host.Render(2);
    host.SendNote(69, 0);
    host.Render(100);
    EXPECT_GT(host.RecentPeak(10), 0.05f);
    host.SendMidi(0xB0, 64, 0);
    host.Render(100);
    EXPECT_LT(host.RecentPeak(10), 1e-4f);
}

// Each effect keeps its own chunk: a second effect's chunk request does not touch the one the host holds.
TEST_F(Vst2Host, ChunksOfTwoEffectsAreIndependent)
{
    HostedEffect first(mVstMain);
    HostedEffect second(mVstMain);
    ASSERT_NE(first.mEffect, nullptr);
    ASSERT_NE(second.mEffect, nullptr);
    const int32_t volume = second.FindParameter("OutputVolumeMultiModeEngine");
    ASSERT_GE(volume, 0);
    second.mEffect->setParameter(second.mEffect, volume, 0.25f);

    void* firstData = nullptr;
    const intptr_t firstSize = first.Dispatch(Vst2::effGetChunk, 0, 0, &firstData);
    ASSERT_GT(firstSize, 0);
    const std::vector<char> firstCopy(static_cast<const char*>(firstData),
                                      static_cast<const char*>(firstData) + firstSize);
    void* secondData = nullptr;
    const intptr_t secondSize = second.Dispatch(Vst2::effGetChunk, 0, 0, &secondData);
    ASSERT_GT(secondSize, 0);
    EXPECT_NE(firstData, secondData);
    ASSERT_EQ(std::memcmp(firstData, firstCopy.data(), firstCopy.size()), 0) << "the first chunk was overwritten";

    // Both restore what they held: the first chunk into the second effect brings its volume back.
    EXPECT_EQ(second.Dispatch(Vst2::effSetChunk, 0, firstSize, firstData), 1);
    EXPECT_NEAR(second.mEffect->getParameter(second.mEffect, volume),
                first.mEffect->getParameter(first.mEffect, volume), 1e-6f);
}

// A host that automates from its audio thread calls setParameter between blocks: the call never waits, even while
// another thread restores a state (and holds the plug-in's message lock for it); the value reaches the sound, the
// host reads it back at once, and the controller (and so the chunk) has it soon after.
TEST_F(Vst2Host, SetParameterOnTheAudioThreadNeverWaits)
{
    HostedEffect host(mVstMain);
    ASSERT_NE(host.mEffect, nullptr);
    const int32_t volume = host.FindParameter("OutputVolumeMultiModeEngine");
    ASSERT_GE(volume, 0);
    void* data = nullptr;
    const intptr_t size = host.Dispatch(Vst2::effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    const std::vector<char> chunk(static_cast<const char*>(data), static_cast<const char*>(data) + size);

    host.SendNote(69, 100);
    host.Render(10);
    const float loud = host.RecentPeak(2);
    ASSERT_GT(loud, 0.05f);

    std::atomic<bool> stop{false};
    std::atomic<int> restores{0};
    std::chrono::nanoseconds longestRestore{0};
    std::thread restorer(
        [&]
        {
            std::vector<char> copy = chunk;
            while (!stop.load())
            {
                const auto start = std::chrono::steady_clock::now();
                host.Dispatch(Vst2::effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
                longestRestore = std::max(longestRestore, std::chrono::steady_clock::now() - start);
                ++restores;
            }
        });
    std::chrono::nanoseconds longestSet{0};
    for (int b = 0; b < 200 || restores.load() < 3; ++b)
    {
        const auto start = std::chrono::steady_clock::now();
        host.mEffect->setParameter(host.mEffect, volume, (b % 2) != 0 ? 0.5f : 0.6f);
        longestSet = std::max(longestSet, std::chrono::steady_clock::now() - start);
        host.Render(1);
    }
    stop.store(true);
    restorer.join();
    EXPECT_LT(longestSet, std::chrono::milliseconds(20))
        << "a state restore took up to " << std::chrono::duration<double, std::milli>(longestRestore).count()
        << " ms";

    // Quiet: the value reached the engine; the host reads back what it set; the controller takes it over.
    host.mEffect->setParameter(host.mEffect, volume, 0.0f);
    EXPECT_EQ(host.mEffect->getParameter(host.mEffect, volume), 0.0f);
    host.Render(20);
    EXPECT_LT(host.RecentPeak(2), loud * 0.1f);
    std::vector<char> saved;
    for (int attempt = 0; attempt < 100 && saved.empty(); ++attempt)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        void* bytes = nullptr;
        const intptr_t length = host.Dispatch(Vst2::effGetChunk, 0, 0, &bytes);
        saved.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
    }
    HostedEffect other(mVstMain);
    ASSERT_EQ(other.Dispatch(Vst2::effSetChunk, 0, static_cast<intptr_t>(saved.size()), saved.data()), 1);
    EXPECT_NEAR(other.mEffect->getParameter(other.mEffect, volume), 0.0f, 1e-6f);
}

// The mod wheel (CC 1) and channel pressure reach the instrument as its controller parameters (the sources the
// patch's modulations read): the controller takes the value over from the audio thread, and it is the only parameter
// that moves.
TEST_F(Vst2Host, ControllersAndPressureReachTheirParameters)
{
    struct SCase
    {
        int mStatus;
        int mData1;
        int mData2;
        const char* mName; // cut to the VST2 name length
    };
    for (const SCase& row : {SCase{0xB0, 1, 127, "VST3_Ct"}, SCase{0xD3, 127, 0, "VST3_Af"}})
    {
        SCOPED_TRACE(row.mStatus);
        HostedEffect host(mVstMain);
        ASSERT_NE(host.mEffect, nullptr);
        host.Render(2);
        const std::vector<float> before = host.Parameters();
        host.SendMidi(row.mStatus, row.mData1, row.mData2);
        host.Render(2);
        std::vector<size_t> moved;
        for (int attempt = 0; attempt < 100 && moved.empty(); ++attempt)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::vector<float> after = host.Parameters();
            for (size_t i = 0; i < after.size(); ++i)
            {
                if (after[i] != before[i])
                {
                    moved.push_back(i);
                }
            }
        }
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_FLOAT_EQ(host.Parameters()[moved[0]], 1.0f);
        char name[64] = {};
        host.Dispatch(Vst2::effGetParamName, static_cast<int32_t>(moved[0]), 0, name);
        EXPECT_STREQ(name, row.mName);
    }
}

// A host that switches the effect off and on again (effMainsChanged) gets it back without the note it left held.
TEST_F(Vst2Host, SwitchingTheEffectOffAndOnEndsAHeldNote)
{
    HostedEffect host(mVstMain);
    ASSERT_NE(host.mEffect, nullptr);
    host.SendMidi(0xB0, 64, 127);
    host.SendNote(60, 127);
    host.Render(10);
    ASSERT_GT(host.RecentPeak(2), 0.05f);
    host.Dispatch(Vst2::effStopProcess);
    host.Dispatch(Vst2::effMainsChanged, 0, 0);
    host.Dispatch(Vst2::effMainsChanged, 0, 1);
    host.Dispatch(Vst2::effStartProcess);
    host.Render(50);
    EXPECT_LT(host.RecentPeak(50), 1e-4f);
    // The pedal came up too: a new note ends with its key.
    host.SendNote(64, 100);
    host.Render(20);
    EXPECT_GT(host.RecentPeak(2), 0.05f);
    host.SendNote(64, 0);
    host.Render(100);
    EXPECT_LT(host.RecentPeak(10), 1e-4f);
}
