// Drives the built bundle the way a VST2 host does: VSTPluginMain with a host callback, the dispatcher opcodes for
// rate, block size and resume, MIDI through the events opcode, processReplacing, and the state as a chunk.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"
#include "tools/renderhost/RenderSupport.h"
#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;

intptr_t HostCallback(AEffect* /*effect*/, int32_t opcode, int32_t /*index*/, intptr_t /*value*/, void* /*ptr*/,
                      float /*opt*/)
{
    switch (opcode)
    {
    case Vst2::audioMasterVersion:
        return Vst2::kVstVersion;
    case Vst2::audioMasterGetSampleRate:
        return static_cast<intptr_t>(kRate);
    case Vst2::audioMasterGetBlockSize:
        return kBlock;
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
        VstMidiEvent midi{};
        midi.type = Vst2::kVstMidiType;
        midi.byteSize = sizeof(VstMidiEvent);
        midi.midiData[0] = static_cast<char>(velocity > 0 ? 0x90 : 0x80);
        midi.midiData[1] = static_cast<char>(note);
        midi.midiData[2] = static_cast<char>(velocity);
        VstEvents events{};
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&midi);
        return Dispatch(Vst2::effProcessEvents, 0, 0, &events);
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

    AEffect* mEffect = nullptr;
    std::vector<std::vector<float>> mChannels;
    std::vector<std::vector<float>> mRecorded;
};

class Vst2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRoot.Write(bundletest::kParameterFilePath, bundletest::kPlayableParameterFile);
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
