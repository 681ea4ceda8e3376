#include "tessaroprocessor/sources/Simpler.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/sources/tests/SignalMeasure.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using namespace sourcestest;
using Player = Simpler<1, false>;

constexpr float kMiddleC = 261.6256f;

std::shared_ptr<SampleData> MakeSample(std::vector<float> left, std::vector<float> right, float sampleRate)
{
    return std::make_shared<SampleData>(std::move(left), std::move(right), sampleRate, SF_INSTRUMENT{});
}

std::vector<float> SineTable(double freq, double sampleRate, size_t frames, double amplitude = 0.5)
{
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / sampleRate));
    }
    return out;
}

// A player with one sample handed over the way the synthesizer does it, run block by block.
class PlayerRig
{
public:
    PlayerRig(std::shared_ptr<SampleData> sample, float sampleRate)
        : mSampleRate(sampleRate), mBlock(EngineBlockLength(sampleRate)), mChannels(5, 2, mBlock),
          mSample(std::move(sample))
    {
        mPlayer.Init(sampleRate, mBlock);
        mPlayer.SetSample(mSample.get(), 0);
        mPlayer.Reset(false);
    }

    Player& operator*() { return mPlayer; }
    Player* operator->() { return &mPlayer; }
    BlockChannels& Channels() { return mChannels; }

    // Renders `frames` frames (whole blocks); output 1 is preset to `untouched` before every block.
    void Render(size_t frames, float untouched = 0.0f)
    {
        for (size_t done = 0; done < frames; done += mBlock)
        {
            std::fill(mChannels.Output(0), mChannels.Output(0) + mBlock, 0.0f);
            std::fill(mChannels.Output(1), mChannels.Output(1) + mBlock, untouched);
            RunModuleBlock(mPlayer, mChannels.Block());
            mLeft.insert(mLeft.end(), mChannels.Output(0), mChannels.Output(0) + mBlock);
            mRight.insert(mRight.end(), mChannels.Output(1), mChannels.Output(1) + mBlock);
        }
    }

    void Set(uint32_t id, float plain) { mPlayer.SetParameterValue(id, plain); }
    void SetNormalized(uint32_t id, float value) { mPlayer.SetParameterNormalized(id, value); }
    void Restart()
    {
        mPlayer.DoReset(false);
        mPlayer.Reset(false);
    }

    float mSampleRate;
    uint32_t mBlock;
    std::vector<float> mLeft;
    std::vector<float> mRight;

private:
    BlockChannels mChannels;
    std::shared_ptr<SampleData> mSample;
    Player mPlayer{"Noise"};
};

uint32_t Slot(uint32_t kind)
{
    return Player::SlotParamId(0, kind);
}

TEST(SimplerParameters, LayoutNamesAndInitialValues)
{
    Player player("Noise");
    EXPECT_EQ(player.GetNumParameters(), 35u);
    EXPECT_EQ(player.GetNumInputs(), 5u);
    EXPECT_EQ(player.GetNumOutputs(), 2u);
    const struct
    {
        uint32_t id;
        const char* name;
        float plain;
    } table[] = {{0, "Noise_Start", 0.0f},
                 {1, "Noise_Freq", kMiddleC},
                 {2, "Noise_Coarse", 0.0f},
                 {3, "Noise_Fine", 0.0f},
                 {4, "Noise_Slot1_Transpose", 0.0f},
                 {6, "Noise_Slot1_RootNote", kMiddleC},
                 {8, "Noise_Slot1_TrimStop", 1.0f},
                 {10, "Noise_Slot1_LoopStop", 1.0f},
                 {15, "Noise_Slot1_Gain", 0.0f},
                 {16, "Noise_Slot1_Pan", 0.5f},
                 {19, "Noise_Slot1_TimeStretchFactor", 1.0f},
                 {22, "Noise_Slot1_Mute", 0.0f},
                 {23, "Noise_SelectedSlot", 0.0f},
                 {24, "Noise_Stereo", 1.0f},
                 {25, "Noise_IsStereo", 0.0f},
                 {26, "Noise_MainVolume", 0.0f},
                 {30, "Noise_Filter", 0.0f},
                 {31, "Noise_ConfMinFreq", 0.01f},
                 {32, "Noise_ConfMaxFreq", 40000.0f},
                 {34, "Noise_RoundRobinCounter", 0.0f}};
    for (const auto& row : table)
    {
        FixedParamNameBuffer<64> name;
        player.GetParameterName(row.id, name);
        EXPECT_EQ(name.GetView(), row.name) << row.id;
        EXPECT_NEAR(player.GetParameterValue(row.id), row.plain, 1e-3f) << row.name;
    }
    EXPECT_FLOAT_EQ(player.GetTimeStretchBars(0), 1.0f / 32.0f);
    EXPECT_FLOAT_EQ(player.GetTimeStretchBars(8), 8.0f);
}

// The sample plays at frequency x its recorded rate / (root note x engine rate), measured on the output.
TEST(SimplerPitch, PlaysAtTheTrackedPitchAtEveryRate)
{
    const float recordedRate = 48000.0f;
    for (const float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        for (const float freq : {130.8128f, 440.0f, 1046.502f})
        {
            PlayerRig rig(MakeSample(SineTable(500.0, recordedRate, 200000), {}, recordedRate), rate);
            rig.Set(Player::kKeyTrackId, 1.0f);
            rig.Set(Player::kFreqId, freq);
            rig.Set(Slot(Player::eSlotRootNote), 500.0f);
            rig.Restart();
            rig.Render(static_cast<size_t>(rate * 0.5f));
            // The tone is the sample's 500 Hz moved by freq / root note.
            const double measured = ZeroCrossingFrequency(rig.mLeft, rate, 256);
            EXPECT_NEAR(Cents(measured, freq), 0.0, 2.0) << rate << " " << freq;
            EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
        }
    }
}

TEST(SimplerPitch, CoarseOctaveDoublesTheRateWithoutKeyTracking)
{
    PlayerRig rig(MakeSample(SineTable(kMiddleC, 48000.0, 96000), {}, 48000.0f), 48000.0f);
    rig.Set(Player::kCoarseId, 12.0f);
    rig.Set(Player::kFreqId, 1000.0f); // ignored: key tracking off
    rig.Set(Player::kKeyTrackId, 0.0f);
    rig.Restart();
    rig.Render(9600);
    EXPECT_NEAR(Cents(ZeroCrossingFrequency(rig.mLeft, 48000.0, 256), 2.0 * kMiddleC), 0.0, 2.0);
    EXPECT_NEAR(rig->GetPosition(0), 2.0 * rig.mLeft.size(), 2.0);
}

// The high-pass at 20 Hz removes DC, so levels are measured on tones.
TEST(SimplerOneShot, FinishesWithDeclickThenStaysSilent)
{
    const float rate = 44100.0f;
    PlayerRig rig(MakeSample(SineTable(1000.0, rate, 4410), {}, rate), rate);
    rig.Render(8800);
    // Plays 4408 frames (trim stop = F - 2), fades over the last 10 ms, then silence.
    EXPECT_NEAR(Peak(rig.mLeft, 1500, 3000), 0.5f, 0.01f);
    EXPECT_LT(Peak(rig.mLeft, 4380, 4410), 0.05f);
    EXPECT_LT(Peak(rig.mLeft, 4500), 0.01f);
    EXPECT_TRUE(rig->IsFinished(0));
    EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
}

TEST(SimplerOneShot, RepeatOncePlaysTheRegionTwice)
{
    const float rate = 44100.0f;
    for (const float loopType : {0.0f, 1.0f})
    {
        PlayerRig rig(MakeSample(SineTable(1000.0, rate, 4410), {}, rate), rate);
        rig.Set(Slot(Player::eSlotRepeatOnce), 1.0f);
        rig.Set(Slot(Player::eSlotLoopType), loopType);
        rig.Restart();
        rig.Render(13200);
        EXPECT_NEAR(Peak(rig.mLeft, 5000, 8000), 0.5f, 0.01f) << loopType;
        EXPECT_LT(Peak(rig.mLeft, 9000), 0.01f) << loopType;
        EXPECT_TRUE(rig->IsFinished(0));
    }
}

TEST(SimplerOneShot, StartAtOneAndReverseStart)
{
    const float rate = 44100.0f;
    PlayerRig rig(MakeSample(std::vector<float>(4410, 0.5f), {}, rate), rate);
    rig.Set(Player::kStartId, 1.0f);
    rig.Restart();
    rig.Render(440);
    EXPECT_EQ(Peak(rig.mLeft), 0.0f);

    // Reversed, "Start" 0.25: a quarter of the region below the trim stop, playing downward.
    PlayerRig reversed(MakeSample(std::vector<float>(4410, 0.5f), {}, rate), rate);
    reversed.Set(Slot(Player::eSlotReverse), 1.0f);
    reversed.Set(Player::kStartId, 0.25f);
    reversed.Restart();
    reversed.Render(44);
    EXPECT_NEAR(reversed->GetPosition(0), 4408.0 - 0.25 * 4408.0 - 44.0, 1.0);
}

// A looped sine whose loop is not a whole number of periods: without crossfade the wrap jumps, with a crossfade it
// stays smooth; either way playback goes on past the sample's length.
TEST(SimplerLoop, ForwardLoopRunsOnAndTheCrossfadeHidesTheSeam)
{
    const float rate = 48000.0f;
    const auto sine = SineTable(187.0, rate, 48000, 0.5);
    auto largestStep = [](const std::vector<float>& x, size_t from)
    {
        float step = 0.0f;
        for (size_t i = from + 1; i < x.size(); ++i)
        {
            step = std::max(step, std::fabs(x[i] - x[i - 1]));
        }
        return step;
    };
    float steps[2] = {};
    for (int fade = 0; fade < 2; ++fade)
    {
        PlayerRig rig(MakeSample(sine, {}, rate), rate);
        rig.Set(Slot(Player::eSlotLoopOn), 1.0f);
        rig.Set(Slot(Player::eSlotLoopStart), 0.3f);
        rig.Set(Slot(Player::eSlotLoopStop), 0.7f);
        rig.Set(Slot(Player::eSlotCrossFade), fade == 0 ? 0.0f : 0.4f);
        rig.Restart();
        rig.Render(96000 * 2);
        EXPECT_TRUE(rig->IsLoopActive());
        EXPECT_GT(Rms(rig.mLeft, 150000), 0.3) << fade;
        EXPECT_GE(rig->GetPosition(0), rig->GetLoopStart());
        EXPECT_LE(rig->GetPosition(0), rig->GetLoopEnd());
        steps[fade] = largestStep(rig.mLeft, 20000);
    }
    const float sineStep = 2.0f * std::numbers::pi_v<float> * 187.0f / rate; // largest step of the pure tone x2
    EXPECT_GT(steps[0], 3.0f * sineStep);
    EXPECT_LT(steps[1], 1.5f * sineStep);
}

TEST(SimplerLoop, PingPongTurnsAtBothBoundsAndStopsLoopingWhenSwitchedOff)
{
    const float rate = 44100.0f;
    PlayerRig rig(MakeSample(SineTable(1000.0, rate, 44100), {}, rate), rate);
    rig.Set(Slot(Player::eSlotLoopOn), 1.0f);
    rig.Set(Slot(Player::eSlotLoopType), 1.0f);
    rig.Set(Slot(Player::eSlotLoopStart), 0.25f);
    rig.Set(Slot(Player::eSlotLoopStop), 0.5f);
    rig.Restart();
    double low = 1e9;
    double high = 0.0;
    for (int block = 0; block < 1000; ++block)
    {
        rig.Render(rig.mBlock);
        if (block > 300)
        {
            low = std::min(low, rig->GetPosition(0));
            high = std::max(high, rig->GetPosition(0));
        }
    }
    // After the first pass up to the loop end it moves back and forth between the bounds.
    EXPECT_NEAR(low, 0.25 * 44099.0, 50.0);
    EXPECT_NEAR(high, 0.5 * 44099.0, 50.0);

    rig.Set(Slot(Player::eSlotLoopOn), 0.0f);
    rig.Render(44100);
    EXPECT_FALSE(rig->IsLoopActive());
    EXPECT_TRUE(rig->IsFinished(0));
    EXPECT_LT(Peak(rig.mLeft, rig.mLeft.size() - 1000), 0.01f);
}

TEST(SimplerLoop, StartBeyondTheLoopEndPlaysOneShot)
{
    const float rate = 44100.0f;
    PlayerRig rig(MakeSample(std::vector<float>(4410, 0.5f), {}, rate), rate);
    rig.Set(Slot(Player::eSlotLoopOn), 1.0f);
    rig.Set(Slot(Player::eSlotLoopStop), 0.5f);
    rig.Set(Player::kStartId, 0.8f);
    rig.Restart();
    rig.Render(4400);
    EXPECT_FALSE(rig->IsLoopActive());
    EXPECT_TRUE(rig->IsFinished(0));
}

TEST(SimplerMix, PanStereoSwitchAndVolumeFloor)
{
    const float rate = 44100.0f;
    // Mono sample, pan 0.3: 1.4x on the left, 0.6x on the right, "IsStereo" on.
    {
        PlayerRig rig(MakeSample(SineTable(1000.0, rate, 44100), {}, rate), rate);
        rig.Set(Slot(Player::eSlotPan), 0.3f);
        rig.Restart();
        rig.Render(4400);
        EXPECT_NEAR(Peak(rig.mLeft, 2000), 1.4f * 0.5f, 0.01f);
        EXPECT_NEAR(Peak(rig.mRight, 2000), 0.6f * 0.5f, 0.01f);
        EXPECT_EQ(rig->GetParameterNormalized(Player::kIsStereoId), 1.0f);
    }
    // Mono sample, centre: equal outputs, "IsStereo" off.
    {
        PlayerRig rig(MakeSample(SineTable(1000.0, rate, 44100), {}, rate), rate);
        rig.Render(4400);
        EXPECT_NEAR(Peak(rig.mLeft, 1500), 0.5f, 0.01f);
        EXPECT_EQ(rig.mLeft, rig.mRight);
        EXPECT_EQ(rig->GetParameterNormalized(Player::kIsStereoId), 0.0f);
    }
    // Two channels, "Stereo" off: output 0 is the average, output 1 is not written.
    {
        PlayerRig rig(MakeSample(SineTable(1000.0, rate, 44100, 0.2), SineTable(1000.0, rate, 44100, 0.6), rate), rate);
        rig.SetNormalized(Player::kStereoId, 0.0f);
        rig.Restart();
        rig.Render(4400, 7.0f);
        EXPECT_NEAR(Peak(rig.mLeft, 1500), 0.4f, 0.01f);
        EXPECT_EQ(rig.mRight[400], 7.0f);
    }
    // "MainVolume" at its minimum is silence; just above it is the dB gain.
    for (const float db : {-12.0f, -11.0f})
    {
        PlayerRig rig(MakeSample(SineTable(1000.0, rate, 44100), {}, rate), rate);
        rig.Set(Player::kMainVolumeId, db);
        rig.Restart();
        rig.Render(4400);
        const float expected = db == -12.0f ? 0.0f : 0.5f * std::pow(10.0f, db / 20.0f);
        EXPECT_NEAR(Peak(rig.mLeft, 2000), expected, 0.01f) << db;
    }
}

TEST(SimplerFilter, CutoffRangeAndEffect)
{
    const float rate = 44100.0f;
    const struct
    {
        float filter;
        float lowPass;
        float highPass;
        bool passes5k;
    } table[] = {{0.0f, 20000.0f, 20.0f, true}, {-1.0f, 19.53125f, 20.0f, false}, {1.0f, 20000.0f, 20480.0f, false}};
    for (const auto& row : table)
    {
        PlayerRig rig(MakeSample(SineTable(5000.0, rate, 44100), {}, rate), rate);
        rig.Set(Player::kFilterId, row.filter);
        rig.Restart();
        rig.Render(8800);
        EXPECT_NEAR(rig->GetLowPassCutoff(), row.lowPass, 0.01f);
        EXPECT_NEAR(rig->GetHighPassCutoff(), row.highPass, 0.01f);
        const double rms = Rms(rig.mLeft, 2000);
        if (row.passes5k)
        {
            EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.02);
        }
        else
        {
            EXPECT_LT(rms, 0.05) << row.filter;
        }
        EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
    }
}

TEST(SimplerSlots, MutedOrMissingSlotIsSilentInEveryMappingMode)
{
    const float rate = 44100.0f;
    for (const float mode : {0.0f, 1.0f, 2.0f})
    {
        PlayerRig rig(MakeSample(std::vector<float>(4410, 0.5f), {}, rate), rate);
        rig.Set(Player::kMappingModeId, mode);
        rig.Set(Slot(Player::eSlotMute), 1.0f);
        rig.Restart();
        rig.Render(440);
        EXPECT_EQ(rig->GetCurrentSlot(), Player::kNoSlot);
        EXPECT_EQ(Peak(rig.mLeft), 0.0f);
    }
    PlayerRig removed(MakeSample(std::vector<float>(4410, 0.5f), {}, rate), rate);
    removed.Render(44);
    removed->SetSample(nullptr, 0);
    EXPECT_EQ(removed->GetCurrentSlot(), Player::kNoSlot);
    EXPECT_TRUE(removed->GetPlayableSlots().empty());
}

TEST(SimplerSlots, ReplacedSampleFollowsBehaviorOnNewSample)
{
    const float rate = 44100.0f;
    auto replacement = MakeSample(SineTable(1000.0, rate, 44100, 0.1), {}, rate);
    for (const float behavior : {0.0f, 1.0f, 2.0f})
    {
        PlayerRig rig(MakeSample(SineTable(1000.0, rate, 44100), {}, rate), rate);
        rig.Set(Player::kBehaviorOnNewSampleId, behavior);
        rig.Render(4400);
        const double before = rig->GetPosition(0);
        rig->SetSample(replacement.get(), 0);
        rig.Render(440);
        if (behavior == 2.0f)
        {
            EXPECT_TRUE(rig->IsDone());
            EXPECT_LT(Peak(rig.mLeft, 4420), 0.01f);
        }
        else
        {
            EXPECT_NEAR(Peak(rig.mLeft, 4420), 0.1f, 0.01f) << behavior;
            const double expected = behavior == 1.0f ? 440.0 : before + 440.0;
            EXPECT_NEAR(rig->GetPosition(0), expected, 1.0) << behavior;
        }
    }
}

// Tiny samples, equal trims and extreme rates stay inside the sample (checked under the address sanitizer).
TEST(SimplerBounds, DegenerateRegionsStayInsideTheSample)
{
    const float rate = 44100.0f;
    for (const size_t frames : {size_t{1}, size_t{2}, size_t{3}, size_t{50}, size_t{4410}})
    {
        for (const float loop : {0.0f, 1.0f})
        {
            for (const float loopType : {0.0f, 1.0f})
            {
                PlayerRig rig(MakeSample(std::vector<float>(frames, 0.5f), std::vector<float>(frames, 0.5f), 48000.0f),
                              rate);
                rig.Set(Slot(Player::eSlotTrimStart), 0.5f);
                rig.Set(Slot(Player::eSlotTrimStop), 0.5f);
                rig.Set(Slot(Player::eSlotLoopOn), loop);
                rig.Set(Slot(Player::eSlotLoopType), loopType);
                rig.Set(Slot(Player::eSlotCrossFade), 1.0f);
                rig.Set(Slot(Player::eSlotReverse), loopType);
                rig.Set(Player::kCoarseId, 12.0f);
                rig.Set(Slot(Player::eSlotTranspose), 36.0f);
                rig.Restart();
                rig.Render(4400);
                EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
                EXPECT_LE(Peak(rig.mLeft), 1.0f);
            }
        }
    }
}

TEST(SimplerRealTime, NoAllocationPerBlockOrOnHandOver)
{
    const float rate = 44100.0f;
    auto other = MakeSample(std::vector<float>(44100, 0.1f), {}, rate);
    PlayerRig rig(MakeSample(SineTable(300.0, rate, 44100), {}, rate), rate);
    rig.Set(Slot(Player::eSlotLoopOn), 1.0f);
    rig.Render(4400);
    auto block = rig.Channels().Block();
    enginetest::CAllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        rig->SetParameterNormalized(Player::kFilterId, 0.3f + 0.01f * static_cast<float>(i));
        RunModuleBlock(*rig, block);
    }
    rig->SetSample(other.get(), 0);
    rig->Reset(false);
    RunModuleBlock(*rig, block);
    rig->SetSample(nullptr, 0);
    RunModuleBlock(*rig, block);
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
