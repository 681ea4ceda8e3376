#include "tessaroprocessor/sources/TextureEngine.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/distortion/Corroder.h"
#include "tessaroprocessor/oscillators/StereoEnhancer.h"
#include "tessaroprocessor/sources/tests/SignalMeasure.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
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

using Engine = TextureEngineT<StereoEnhancer, Corroder>;
using namespace TextureEngineLayout;
constexpr uint32_t kOwn = TextureEngineLayout::kFirstOwn;

// A sine of whole periods; with `antiphase` a stereo sample whose right channel is the inverted left (all side).
std::shared_ptr<SampleData> LoopableSine(double freq, double sampleRate, uint32_t periods, bool antiphase = false)
{
    const auto period = static_cast<size_t>(std::lround(sampleRate / freq));
    std::vector<float> data(period * periods + 2);
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i % period) / static_cast<double>(period)));
    }
    std::vector<float> right;
    if (antiphase)
    {
        right.resize(data.size());
        std::transform(data.begin(), data.end(), right.begin(), [](float v) { return -v; });
    }
    return std::make_shared<SampleData>(std::move(data), std::move(right), static_cast<float>(sampleRate),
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
            mRight.insert(mRight.end(), mChannels.Output(1), mChannels.Output(1) + mBlock);
        }
    }
    float mRate;
    uint32_t mBlock;
    BlockChannels mChannels;
    Engine mEngine{"TextureEngine"};
    std::vector<float> mLeft;
    std::vector<float> mRight;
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

std::vector<float> Sine(double freq, float rate, double amplitude)
{
    std::vector<float> signal(static_cast<size_t>(rate));
    for (size_t i = 0; i < signal.size(); ++i)
    {
        signal[i] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    }
    return signal;
}

// Mode 1 keeps only what the corroder adds: with its "Amount" at 0 the corroder only delays by its latency, which the
// dry compensation matches exactly; at full amount the modulated delay leaves an audible residue.
TEST(TextureEngineCorrosion, DrySubtractionLeavesOnlyWhatTheCorroderAdds)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        const std::vector<float> signal = Sine(100.0, rate, 0.25);
        double residue[2] = {};
        for (const float amount : {0.0f, 1.0f})
        {
            TextureRig rig(rate);
            rig.mEngine.SetParameterValue(kOwn + Engine::eMode, 1.0f);
            rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackNote, 60.0f);
            rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackMultiplier, 0.0f);
            rig.mEngine.SetParameterValue(kCorroderFirst + kCorroderAmount, amount);
            rig.mEngine.Reset(true);
            rig.Run(static_cast<size_t>(rate * 0.25f), &signal);
            residue[amount > 0.0f ? 1 : 0] = Rms(rig.mLeft, static_cast<size_t>(rate * 0.05f));
            EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
            EXPECT_NEAR(rig.mEngine.GetControlValue(), 60.0f / 120.0f - 0.3f, 1e-5f);
        }
        EXPECT_LT(residue[0], 1e-5) << rate;
        EXPECT_GT(residue[1], 1e-3) << rate;
    }
}

// "CorroderKeyTrack" hands the key-tracked control value to the corroder, which raises its modulator frequency by
// 2^(10 x control): note 60 without transposition gives 0.2, two octaves.
TEST(TextureEngineCorrosion, KeyTrackMovesTheCorrodersModulator)
{
    const float rate = 48000.0f;
    const std::vector<float> signal = Sine(100.0, rate, 0.25);
    for (const bool keyTrack : {false, true})
    {
        TextureRig rig(rate);
        rig.mEngine.SetParameterValue(kOwn + Engine::eMode, 1.0f);
        rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackNote, 60.0f);
        rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackMultiplier, 0.0f);
        rig.mEngine.SetParameterValue(kOwn + Engine::eCorroderKeyTrack, keyTrack ? 1.0f : 0.0f);
        rig.mEngine.SetParameterValue(kCorroderFirst + kCorroderFrequency, 1000.0f);
        rig.mEngine.Reset(true);
        rig.Run(static_cast<size_t>(rate * 0.25f), &signal);
        const auto& corroder = rig.mEngine.GetChild<2>();
        EXPECT_NEAR(corroder.GetModulatorFrequency(), keyTrack ? 4000.0f : 1000.0f, keyTrack ? 40.0f : 10.0f);
    }
}

// "Stereo" is the enhancer's width: 0 folds the texture to mono, so an all-side sample cancels; 0.5 leaves it as is.
TEST(TextureEngineStereo, StereoWidthOfTheSampleTexture)
{
    const float rate = 48000.0f;
    auto sample = LoopableSine(500.0, rate, 400, true);
    for (const float width : {0.0f, 0.5f})
    {
        TextureRig rig(rate);
        rig.mEngine.GetSamplePlayer().SetSample(sample.get(), 0);
        rig.mEngine.SetParameterValue(kOwn + Engine::eKeyTrackNote, 60.0f);
        rig.mEngine.SetParameterValue(kOwn + Engine::eStereo, width);
        rig.mEngine.Reset(true);
        rig.Run(9600);
        const size_t from = 4800;
        if (width == 0.0f)
        {
            EXPECT_LT(Peak(rig.mLeft, from), 1e-4f);
        }
        else
        {
            EXPECT_GT(Peak(rig.mLeft, from), 1e-2f);
            for (size_t i = from; i < rig.mLeft.size(); ++i)
            {
                ASSERT_NEAR(rig.mLeft[i], -rig.mRight[i], 1e-5f) << i;
            }
        }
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
    rig.mRight.reserve(rig.mRight.size() + 20000);
    enginetest::CAllocationCounter counter;
    rig.Run(4400);
    rig.mEngine.SetParameterValue(kOwn + Engine::eMode, 1.0f);
    rig.Run(4400);
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
