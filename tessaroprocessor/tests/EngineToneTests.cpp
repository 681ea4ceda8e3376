// A played note through the engine library's processor interface: opened by absolute path, set up at a sample
// rate, given a few parameter values and MIDI, rendered block by block like the host does.

#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/ProcessorRecords.h"

#include "tessaroprocessor/testsupport/SignalMeasures.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using enginetest::PeakAbs;
using enginetest::ZeroCrossingFrequency;

constexpr uint32_t kParameterIdEnd = 108692;
constexpr uint32_t kFeedbackStreams = 107;
// The feedback stream that carries the multimode engine's equalised harmonic signal (before the voice envelope).
constexpr uint32_t kEngineFeedbackStream = 106;

// The engine library, one processor set up at a sample rate, and the host's process record.
class EngineTone
{
public:
    explicit EngineTone(float rate) : mRate(rate)
    {
        mLibrary = dlopen(TESSARO_ENGINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (mLibrary == nullptr)
            return;
        auto entry = reinterpret_cast<GetProcessorFactoryFunc>(dlsym(mLibrary, kGetProcessorFactoryName));
        if (entry == nullptr)
            return;
        mFactory = entry();
        if (mFactory == nullptr)
            return;
        mProcessor = static_cast<IProcessor_V9*>(mFactory->CreateProcessor());
        if (mProcessor == nullptr || !mProcessor->Initialize(nullptr) || !mProcessor->SetUpProcessing(&rate))
            return;
        mFrames = mProcessor->GetBlockSize(rate);
        mOutputs.assign(2, std::vector<float>(mFrames, 0.0f));
        mFeedback.assign(kFeedbackStreams, std::vector<float>(kFeedbackStreamBufferSize, 0.0f));
        mOutputPointers = {mOutputs[0].data(), mOutputs[1].data()};
        for (auto& stream : mFeedback)
            mFeedbackPointers.push_back(stream.data());
        mData.mOutputs = mOutputPointers.data();
        mData.mNumOutputs = 2;
        mData.mNumFrames = mFrames;
        mData.mFeedback = mFeedbackPointers.data();
        mData.mFeedbackCount = kFeedbackStreams;
        mData.mSampleRateV3 = rate;
        for (uint32_t id = 0; id < kParameterIdEnd; ++id)
        {
            ParameterInfo info;
            if (mProcessor->GetParameterName(id, &info))
                mIds[info.mName] = id;
        }
        mReady = true;
    }
    ~EngineTone()
    {
        if (mProcessor != nullptr)
        {
            mProcessor->Terminate();
            delete mProcessor;
        }
        delete mFactory;
        if (mLibrary != nullptr)
            dlclose(mLibrary);
    }
    EngineTone(const EngineTone&) = delete;
    EngineTone& operator=(const EngineTone&) = delete;

    bool IsReady() const { return mReady; }

    // Sets a parameter by name to a normalized value.
    void Set(const std::string& name, float normalized)
    {
        const auto it = mIds.find(name);
        ASSERT_NE(it, mIds.end()) << name;
        ASSERT_TRUE(mProcessor->SetParameterValue(it->second, normalized)) << name;
    }

    void Midi(uint8_t status, uint8_t note, uint8_t velocity)
    {
        const MidiPacket packet = MakeMidiPacket(status, note, velocity);
        mPending.push_back(packet);
    }

    // Renders about `seconds` of audio and returns the left channel; `engine` receives the engine feedback stream.
    std::vector<float> Render(double seconds, std::vector<float>* engine = nullptr)
    {
        std::vector<float> left;
        const size_t blocks = static_cast<size_t>(std::ceil(seconds * mRate / mFrames));
        for (size_t b = 0; b < blocks; ++b)
        {
            EXPECT_TRUE(mProcessor->ClearEvents());
            if (!mPending.empty())
            {
                EXPECT_TRUE(mProcessor->BeginEvents());
                for (const MidiPacket& packet : mPending)
                    EXPECT_TRUE(mProcessor->AddMidiEvent(&packet));
                mPending.clear();
            }
            EXPECT_TRUE(mProcessor->Process_V8(&mData));
            left.insert(left.end(), mOutputs[0].begin(), mOutputs[0].end());
            if (engine != nullptr)
                engine->insert(engine->end(), mFeedback[kEngineFeedbackStream].begin(),
                               mFeedback[kEngineFeedbackStream].begin() + mFrames);
        }
        return left;
    }

private:
    float mRate;
    void* mLibrary = nullptr;
    IProcessorFactory* mFactory = nullptr;
    IProcessor_V9* mProcessor = nullptr;
    bool mReady = false;
    uint32_t mFrames = 0;
    std::map<std::string, uint32_t> mIds;
    std::vector<std::vector<float>> mOutputs;
    std::vector<std::vector<float>> mFeedback;
    std::vector<float*> mOutputPointers;
    std::vector<float*> mFeedbackPointers;
    std::vector<MidiPacket> mPending;
    EngineProcessData mData;
};

// A plain patch: the engine untransposed at full level in its wavetable mode, an instant full-level envelope with a
// short release, and the clean sub (the engine's fundamental after the envelope) routed to the output.
void SetUpPatch(EngineTone& engine)
{
    const std::pair<const char*, float> values[] = {
        {"Master Tune", 0.5f},
        {"OutputVolumeMultiModeEngine", 1.0f},
        {"SubVolume", 1.0f},
        {"VST3_PitchBend", 0.5f},
        // The synthesizer plays notes an octave down; the engine's "Octave" +1 brings them to the key's pitch.
        {"MultiModeEngine_Octave", 0.75f},
        {"MultiModeEngine_Coarse", 0.5f},
        {"MultiModeEngine_Fine", 0.5f},
        {"MultiModeEngine_Vibrato", 0.5f},
        {"MultiModeEngine_Mode", 1.0f},
        {"MultiModeEngine_OutputVolumeHarmonics", 1.0f},
        {"AmpEnv_Attack", 0.0f},
        {"AmpEnv_Decay", 0.0f},
        {"AmpEnv_Sustain", 1.0f},
        {"AmpEnv_Release", 0.2f},
        {"Filter_FilterBypass", 1.0f},
        {"CleanSubRouting", 1.0f},
        {"CleanSubVolume", 0.5f},
    };
    for (const auto& [name, value] : values)
        engine.Set(name, value);
}

TEST(EngineTone, ANotePlaysItsFundamentalAndReleasesToSilence)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        EngineTone engine(rate);
        ASSERT_TRUE(engine.IsReady()) << rate;
        SetUpPatch(engine);
        for (const uint8_t note : {36, 60, 69, 96})
        {
            const double expected = 440.0 * std::exp2((note - 69) / 12.0);
            engine.Midi(0x90, note, 100);
            std::vector<float> harmonics;
            std::vector<float> held = engine.Render(0.6, &harmonics);
            const size_t from = held.size() / 2;
            for (const std::vector<float>* signal : {&held, &harmonics})
            {
                const double measured = ZeroCrossingFrequency(*signal, rate, from);
                ASSERT_GT(measured, 0.0) << "note " << int(note) << " at " << rate;
                EXPECT_NEAR(1200.0 * std::log2(measured / expected), 0.0, 3.0)
                    << "note " << int(note) << " at " << rate;
                EXPECT_GT(PeakAbs(*signal, from, signal->size()), 0.05f) << "note " << int(note) << " at " << rate;
            }

            engine.Midi(0x80, note, 0);
            const std::vector<float> released = engine.Render(2.0);
            EXPECT_TRUE(std::all_of(released.begin(), released.end(), [](float v) { return std::isfinite(v); }));
            EXPECT_LT(PeakAbs(released, released.size() - released.size() / 8, released.size()), 1e-4f)
                << "note " << int(note) << " at " << rate;
        }
    }
}

// Notes through the normal voice path to the main outputs, no clean-sub routing: the multimode engine with its
// wavetable pair and sub engine, the sub engine alone, and the texture engine's corroder layer added to them.
TEST(EngineTone, NotesReachTheMainOutputsThroughTheVoicePath)
{
    struct SSource
    {
        const char* mName;
        std::vector<std::pair<const char*, float>> mValues;
    };
    const SSource sources[] = {
        {"wavetable and sub engines", {{"MultiModeEngine_Mode", 1.0f}, {"CleanSubRouting", 0.0f}}},
        {"sub engine alone",
         {{"MultiModeEngine_Mode", 1.0f}, {"CleanSubRouting", 0.0f}, {"MultiModeEngine_OutputVolumeHarmonics", 0.0f}}},
        {"texture engine's corroder layer over the engine",
         {{"MultiModeEngine_Mode", 1.0f},
          {"CleanSubRouting", 0.0f},
          {"TextureEngine_Bypass", 0.0f},
          {"TextureEngine_Mode", 1.0f},
          {"TextureEngine_Volume", 1.0f},
          {"TextureEngine_TextureAmount", 1.0f}}},
    };
    for (const SSource& source : sources)
    {
        for (const float rate : {44100.0f, 48000.0f, 96000.0f})
        {
            EngineTone engine(rate);
            ASSERT_TRUE(engine.IsReady()) << rate;
            SetUpPatch(engine);
            for (const auto& [name, value] : source.mValues)
                engine.Set(name, value);
            for (const uint8_t note : {36, 60, 69, 96})
            {
                const std::string what =
                    std::string(source.mName) + ", note " + std::to_string(note) + " at " + std::to_string(rate);
                const double expected = 440.0 * std::exp2((note - 69) / 12.0);
                engine.Midi(0x90, note, 100);
                const std::vector<float> held = engine.Render(0.6);
                const size_t from = held.size() / 2;
                const double measured = ZeroCrossingFrequency(held, rate, from);
                ASSERT_GT(measured, 0.0) << what;
                EXPECT_NEAR(1200.0 * std::log2(measured / expected), 0.0, 3.0) << what;
                EXPECT_GT(PeakAbs(held, from, held.size()), 0.05f) << what;

                engine.Midi(0x80, note, 0);
                const std::vector<float> released = engine.Render(2.0);
                EXPECT_TRUE(std::all_of(released.begin(), released.end(), [](float v) { return std::isfinite(v); }));
                // Still sounding just after the note-off (the release), silent at the end.
                EXPECT_GT(PeakAbs(released, 0, static_cast<size_t>(0.01 * rate)), 1e-3f) << what;
                EXPECT_LT(PeakAbs(released, released.size() - released.size() / 8, released.size()), 1e-4f) << what;
            }
        }
    }
}

} // namespace
