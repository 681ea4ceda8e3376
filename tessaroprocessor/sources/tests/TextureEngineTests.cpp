#include "tessaroprocessor/sources/TextureEngine.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/sources/tests/SignalMeasure.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using namespace sourcestest;

// Width control model: "MidSideMix" and one more parameter; passes its inputs through.
class EnhancerModel : public UnitModule
{
public:
    explicit EnhancerModel(std::string name)
        : UnitModule(std::move(name), 3, 2, {ModuleParam("MidSideMix"), ModuleParam("ConfGainComp")})
    {
    }
    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock& block) override
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            std::copy(block.mInputs[c], block.mInputs[c] + block.mNumFrames, block.mOutputs[c]);
        }
        return true;
    }
};

// Corroder model with the corroder's 57 parameter ids and 13 inputs: outputs its input delayed by its latency,
// trunc(0.005 x sample rate), so that the texture engine's dry subtraction leaves (almost) nothing.
class CorroderModel : public UnitModule
{
public:
    explicit CorroderModel(std::string name) : UnitModule(std::move(name), 13, 2, MakeParams()) {}
    static std::vector<ModuleParam> MakeParams()
    {
        std::vector<ModuleParam> params;
        for (uint32_t i = 0; i < 57; ++i)
        {
            params.emplace_back("P" + std::to_string(i));
        }
        params[51] = ModuleParam("Frequency", 4u, false, 300.0f, 18000.0f, 5.0f, 0.0f);
        return params;
    }
    void DoInit(float sampleRate, uint32_t) override
    {
        mDelay = static_cast<uint32_t>(0.005f * sampleRate);
        mLine[0].assign(mDelay + 1, 0.0f);
        mLine[1].assign(mDelay + 1, 0.0f);
    }
    void DoReset(bool) override
    {
        std::fill(mLine[0].begin(), mLine[0].end(), 0.0f);
        std::fill(mLine[1].begin(), mLine[1].end(), 0.0f);
    }
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock& block) override
    {
        mControl = block.mInputs[10][0];
        for (uint32_t c = 0; c < 2; ++c)
        {
            for (uint32_t i = 0; i < block.mNumFrames; ++i)
            {
                mLine[c][mPos[c]] = block.mInputs[c][i];
                mPos[c] = (mPos[c] + 1) % (mDelay + 1);
                block.mOutputs[c][i] = mLine[c][mPos[c]];
            }
        }
        return true;
    }
    uint32_t mDelay = 0;
    std::vector<float> mLine[2];
    uint32_t mPos[2] = {0, 0};
    float mControl = 0.0f;
};

using Engine = TextureEngineT<EnhancerModel, CorroderModel>;
constexpr uint32_t kOwn = TextureEngineLayout::kFirstOwn;

std::shared_ptr<SampleData> LoopableSine(double freq, double sampleRate, uint32_t periods)
{
    const auto period = static_cast<size_t>(std::lround(sampleRate / freq));
    std::vector<float> data(period * periods + 2);
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i % period) / static_cast<double>(period)));
    }
    return std::make_shared<SampleData>(std::move(data), std::vector<float>{}, static_cast<float>(sampleRate),
                                        SF_INSTRUMENT{});
}

class TextureRig
{
public:
    explicit TextureRig(float rate) : mRate(rate), mBlock(EngineBlockLength(rate)), mChannels(14, 2, mBlock)
    {
        mEngine.Init(rate, mBlock);
        mEngine.SetParameterValue(kOwn + Engine::eVolume, 0.0f);
    }
    void Run(size_t frames, const std::vector<float>* engineSignal = nullptr)
    {
        for (size_t done = 0; done < frames; done += mBlock)
        {
            for (uint32_t k = 0; k < 6 && engineSignal != nullptr; ++k)
            {
                for (uint32_t i = 0; i < mBlock; ++i)
                {
                    mChannels.Input(k)[i] = (*engineSignal)[(done + i) % engineSignal->size()];
                }
            }
            mEngine.UpdateParameters(mChannels.Block());
            mEngine.Process(mChannels.Block());
            mEngine.ClearResetFlags();
            mEngine.SetAllParametersChanged(false);
            mLeft.insert(mLeft.end(), mChannels.Output(0), mChannels.Output(0) + mBlock);
        }
    }
    float mRate;
    uint32_t mBlock;
    BlockChannels mChannels;
    Engine mEngine{"TextureEngine"};
    std::vector<float> mLeft;
};

TEST(TextureEngineLayout, IdsNamesLinksAndFixedSettings)
{
    Engine engine("TextureEngine");
    EXPECT_EQ(engine.GetNumParameters(), 136u);
    EXPECT_EQ(engine.GetNumInputs(), 14u);
    const struct
    {
        uint32_t id;
        const char* name;
    } names[] = {{0, "TextureEngine_Noise_Start"},
                 {35, "TextureEngine_StereoEnhancer_MidSideMix"},
                 {94, "TextureEngine_EQ_HPFCutoff"},
                 {101, "TextureEngine_DistortionSub_Drive"},
                 {111, "TextureEngine_DistortionNoise_Drive"},
                 {119, "TextureEngine_Bypass"},
                 {130, "TextureEngine_PitchEnvAmount"},
                 {135, "TextureEngine_PlayViewVisualizer_TextureAmountFeedback"}};
    for (const auto& row : names)
    {
        FixedParamNameBuffer<96> name;
        engine.GetParameterName(row.id, name);
        EXPECT_EQ(name.GetView(), row.name) << row.id;
    }
    engine.SetParameterNormalized(kOwn + Engine::eTextureAmount, 0.5f);
    EXPECT_NEAR(engine.GetParameterValue(101), 13.0f + 29.0f * 0.5f, 1e-4f);
    EXPECT_NEAR(engine.GetParameterValue(111), 13.0f + 29.0f * 0.5f, 1e-4f);
    engine.SetParameterNormalized(kOwn + Engine::eStereo, 0.25f);
    EXPECT_FLOAT_EQ(engine.GetParameterNormalized(35), 0.25f);
    EXPECT_FLOAT_EQ(engine.GetParameterNormalized(37 + 53), 0.25f);
    EXPECT_NEAR(engine.GetParameterValue(Simpler<1, false>::kMainVolumeId), -6.0f, 1e-4f);
    EXPECT_NEAR(engine.GetParameterValue(Simpler<1, false>::kCoarseId), -36.0f, 1e-4f);
    EXPECT_EQ(engine.GetParameterValue(kOwn + Engine::eVolume), -70.0f);
}

// Mode 0: the player's frequency is 8 x 2^(k/12) x F[note] and its "Coarse" sits at -36 semitones, so with the root
// note at middle C a tone of f0 in the sample comes out at f0 x F[note] / 261.6256.
TEST(TextureEnginePitch, SampleTextureFollowsTheKeyTrackedNote)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        for (const int note : {36, 60, 69, 96})
        {
            TextureRig rig(rate);
            auto sample = LoopableSine(200.0, rate, 400);
            rig.mEngine.GetSamplePlayer().SetSample(sample.get(), 0);
            rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackNote, static_cast<float>(note));
            rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackMultiplier, 0.0f);
            rig.mEngine.Reset(false);
            rig.Run(static_cast<size_t>(rate * 0.5f));
            const double noteFreq = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            const double tone = rate / std::round(rate / 200.0);
            const double expected = tone * noteFreq / 261.6256;
            const double measured = ZeroCrossingFrequency(rig.mLeft, rate, static_cast<size_t>(rate * 0.1f));
            EXPECT_NEAR(Cents(measured, expected), 0.0, 3.0) << rate << " " << note;
            EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
            EXPECT_GT(Rms(rig.mLeft, static_cast<size_t>(rate * 0.1f)), 0.01);
        }
    }
}

TEST(TextureEngineLevels, VolumeFloorAndBypassAreSilent)
{
    const float rate = 48000.0f;
    auto sample = LoopableSine(1000.0, rate, 400);
    {
        TextureRig rig(rate);
        rig.mEngine.GetSamplePlayer().SetSample(sample.get(), 0);
        rig.mEngine.SetParameterValue(kOwn + Engine::eVolume, -70.0f);
        rig.mEngine.Reset(false);
        rig.Run(9600);
        EXPECT_EQ(Peak(rig.mLeft, 4800), 0.0f);
    }
    {
        TextureRig rig(rate);
        rig.mEngine.GetSamplePlayer().SetSample(sample.get(), 0);
        rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackNote, 60.0f);
        rig.mEngine.Reset(false);
        rig.Run(9600);
        EXPECT_GT(Peak(rig.mLeft, 4800), 1e-3f);
        rig.mEngine.SetParameterValue(kOwn + Engine::eBypass, 1.0f);
        const size_t start = rig.mLeft.size();
        rig.Run(9600);
        EXPECT_GT(Peak(rig.mLeft, start, start + 480), 1e-3f); // still fading during the first 10 ms
        EXPECT_EQ(Peak(rig.mLeft, start + static_cast<size_t>(0.06f * rate)), 0.0f); // silent after 50 ms
        rig.mEngine.SetParameterValue(kOwn + Engine::eBypass, 0.0f);
        const size_t back = rig.mLeft.size();
        rig.Run(9600);
        EXPECT_GT(Peak(rig.mLeft, back + 4800), 1e-3f);
    }
}

// Mode 1 keeps only what the corroder adds: a corroder that only delays by its latency leaves almost nothing.
TEST(TextureEngineCorrosion, DrySubtractionCancelsALatencyOnlyCorroder)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        TextureRig rig(rate);
        rig.mEngine.SetParameterValue(kOwn + Engine::eMode, 1.0f);
        rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackNote, 60.0f);
        rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackMultiplier, 0.0f);
        std::vector<float> signal(static_cast<size_t>(rate));
        for (size_t i = 0; i < signal.size(); ++i)
        {
            signal[i] =
                static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(i) / rate));
        }
        rig.Run(static_cast<size_t>(rate * 0.25f), &signal);
        // The corroder input is the sum of two pairs (0.5 amplitude); the residue is the one-sample offset only.
        const double residue = Rms(rig.mLeft, static_cast<size_t>(rate * 0.05f));
        EXPECT_LT(residue, 0.5 * 2.0 * std::sin(std::numbers::pi * 100.0 / rate) * 1.2) << rate;
        EXPECT_NEAR(rig.mEngine.GetControlValue(), 60.0f / 120.0f - 0.3f, 1e-5f);
        EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
    }
}

TEST(TextureEngineRealTime, NoAllocationPerBlock)
{
    const float rate = 44100.0f;
    auto sample = LoopableSine(100.0, rate, 50);
    TextureRig rig(rate);
    rig.mEngine.GetSamplePlayer().SetSample(sample.get(), 0);
    rig.mEngine.SetParameterValue(kOwn + Engine::eTextureMode, 2.0f);
    rig.mEngine.Reset(false);
    rig.Run(4400);
    rig.mLeft.reserve(rig.mLeft.size() + 20000);
    enginetest::CAllocationCounter counter;
    rig.Run(4400);
    rig.mEngine.SetParameterValue(kOwn + Engine::eMode, 1.0f);
    rig.Run(4400);
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
