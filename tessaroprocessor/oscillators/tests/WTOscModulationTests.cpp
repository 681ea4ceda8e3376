#include "tessaroprocessor/oscillators/WTOsc.h"
#include "tessaroprocessor/oscillators/tests/WTOscRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace Quorvel::dsp;
using namespace osctest;

namespace
{

// A key-tracked wavetable oscillator on the built-in table (frame 0 is a sine) at -6 dB, with settable inputs.
struct SModRig : SWTOscRig
{
    explicit SModRig(float carrierHz, float fs = 48000.0f) : SWTOscRig(fs)
    {
        SetNormalized(WTOsc::eParamKeyTrack, 1.0f);
        Set(WTOsc::eParamFreq, carrierHz);
    }
};

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t shiftB = 0,
                    float scaleB = 1.0f)
{
    float worst = 0.0f;
    for (size_t i = from; i + shiftB < b.size() && i < a.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - scaleB * b[i + shiftB]));
    return worst;
}

} // namespace

TEST(WTOscModulation, FrequencyModulationDeviatesFourThousandHertzPerUnitAndRunsThroughZero)
{
    // Amount from input 5 (the parameter stays 0): 0.5 x 4000 Hz per unit of modulator.
    auto render = [](float carrier, float modulator, float amount)
    {
        SModRig rig(carrier);
        if (modulator != 0.0f)
            rig.ExternalModulator(modulator);
        rig.SetInput(5, amount);
        rig.Init();
        rig.Render(20480);
        EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
        return rig.mLeft;
    };
    std::vector<float> up = render(1000.0f, 1.0f, 0.5f);
    EXPECT_NEAR(PeakFrequency({up.begin() + 4096, up.end()}, 48000.0), 3000.0, 6.0);

    // -1 at full amount: 1000 - 4000 = -3000 Hz, the sine running backwards (the mirror of +3000 Hz).
    std::vector<float> through = render(1000.0f, -1.0f, 1.0f);
    std::vector<float> reference = render(3000.0f, 0.0f, 0.0f);
    EXPECT_LT(MaxDifference(through, reference, 512, 0, -1.0f), 5e-3f);

    // An amount below 1e-6 leaves the carrier alone.
    std::vector<float> idle = render(1000.0f, 1.0f, 5e-7f);
    EXPECT_NEAR(PeakFrequency({idle.begin() + 4096, idle.end()}, 48000.0), 1000.0, 2.0);
}

TEST(WTOscModulation, RatioModulationScalesThePitchThroughTheFreqCoeffMapping)
{
    struct SCase
    {
        float modulator;
        float amount;
        bool ownerMapping; // "FreqCoeff" re-declared linear 0..2 and set to 1, as an owner centres it
        double expected;
    };
    const SCase cases[] = {
        {1.0f, 0.5f, false, 750.0},  // c = 0.75
        {0.0f, 0.5f, false, 500.0},  // silent modulator: the identity mapping centres at half
        {-1.0f, 0.5f, false, 250.0}, // c = 0.25
        {0.0f, 0.5f, true, 1000.0},  // centre 0.5 maps to 1
        {1.0f, 0.5f, true, 1500.0},  // 0.75 maps to 1.5
        {1.0f, 0.0f, false, 1000.0}, // no amount: factor 1
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.expected);
        SModRig rig(1000.0f);
        if (c.ownerMapping)
        {
            rig.mOsc->SetParameterMapping(WTOsc::eParamFreqCoeff, 1u, false, 0.0f, 2.0f, 0.0f, 0.0f);
            rig.Set(WTOsc::eParamFreqCoeff, 1.0f);
        }
        rig.Set(WTOsc::eParamModType, 1.0f);
        rig.Set(WTOsc::eParamFMAmount, c.amount);
        rig.ExternalModulator(c.modulator);
        rig.Init();
        rig.Render(20480);
        EXPECT_NEAR(PeakFrequency(rig.Tail(), rig.mFs), c.expected, 3.0);
    }
}

TEST(WTOscModulation, RingModulationBoostsInvertsAndLimits)
{
    auto render = [](int modType, float depth, float modulator, bool limit = false)
    {
        SModRig rig(440.0f);
        rig.Set(WTOsc::eParamModType, static_cast<float>(modType));
        rig.Set(WTOsc::eParamRMAmount, depth);
        rig.SetNormalized(WTOsc::eParamDoubleCrossModConnected, limit ? 1.0f : 0.0f);
        rig.SetNormalized(WTOsc::eParamConfModOscOutOn, 1.0f);
        rig.ExternalModulator(modulator);
        rig.Init();
        rig.Render(9600);
        EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
        // Output 2 carries the external modulator.
        EXPECT_EQ(rig.mOut2.front(), modulator);
        EXPECT_EQ(rig.mOut2.back(), modulator);
        return rig.mLeft;
    };
    const std::vector<float> plain = render(0, 0.0f, 1.0f);
    ASSERT_GT(PeakAbs(plain), 0.45f);
    EXPECT_LT(MaxDifference(render(2, 0.0f, 1.0f), plain, 0), 1e-6f);
    EXPECT_LT(MaxDifference(render(2, 1.0f, 1.0f), plain, 0, 0, 1.41253754f), 1e-5f);
    EXPECT_LT(MaxDifference(render(2, 1.0f, -1.0f), plain, 0, 0, -1.41253754f), 1e-5f);
    // Half depth with a silent modulator: (1 + 0.2063) x 0.5.
    EXPECT_LT(MaxDifference(render(2, 0.5f, 0.0f), plain, 0, 0, 1.20626877f * 0.5f), 1e-5f);

    // A modulator of 3 drives the full-depth product to 4.24; the limit holds it at +-1.9952623 before the -6 dB
    // output gain (the decimation filter adds a little overshoot at the clipped edges).
    const std::vector<float> hot = render(2, 1.0f, 3.0f, false);
    const std::vector<float> limited = render(2, 1.0f, 3.0f, true);
    EXPECT_GT(PeakAbs(hot), 2.0f);
    EXPECT_GT(PeakAbs(limited), 0.95f);
    EXPECT_LT(PeakAbs(limited), 1.9952623f * 0.5f * 1.1f);
}

TEST(WTOscModulation, PhaseModulationShiftsByTwiceTheAmountInCycles)
{
    // A constant modulator of 1 with "PMAmount" 0.125 offsets the phase by a quarter cycle: 12 samples at 1000 Hz.
    auto render = [](float pm, float modulator, bool fromInput)
    {
        SModRig rig(1000.0f);
        if (fromInput)
            rig.SetInput(7, pm);
        else
            rig.Set(WTOsc::eParamPMAmount, pm);
        rig.ExternalModulator(modulator);
        rig.Init();
        rig.Render(4800);
        return rig.mLeft;
    };
    const std::vector<float> base = render(0.0f, 1.0f, false);
    EXPECT_LT(MaxDifference(render(0.125f, 1.0f, false), base, 480, 12), 2e-3f);
    EXPECT_LT(MaxDifference(render(0.125f, 1.0f, true), base, 480, 12), 2e-3f);
    // A negative modulator shifts the other way (three quarters forward).
    EXPECT_LT(MaxDifference(render(0.125f, -1.0f, false), base, 480, 36), 2e-3f);
    EXPECT_GT(MaxDifference(render(0.125f, 1.0f, false), base, 480), 0.5f);
}

TEST(WTOscModulation, ModulationOscillatorsFollowTheTuningMode)
{
    // Carrier 440 Hz; "ModOscCoarse" at +12 semitones for modes 0 and 1.
    const float plus12 = 48.5f / 73.0f;
    struct SCase
    {
        int mode;
        float carrierCoarse;
        float ratioNormalized;
        float input2; // modulation of "ModOscRatio"/"ModOscFreq"; 0 = not connected
        float expected;
    };
    const SCase cases[] = {
        {0, 0.0f, 0.0f, 0.0f, 880.0f},             // follows the carrier, plus its own +12
        {0, 12.0f, 0.0f, 0.0f, 1760.0f},           // ... including the carrier's "Coarse"
        {1, 12.0f, 0.0f, 0.0f, 880.0f},            // key pitch only, plus its own +12
        {2, 12.0f, 0.0f, 0.0f, 300.0f},            // fixed frequency; own "Semitone" held at 0
        {3, 0.0f, 0.5f / 50.0f, 0.0f, 110.0f},     // ratio 0.25
        {3, 0.0f, 2.5f / 50.0f, 0.0f, 440.0f},     // ratio 1
        {3, 0.0f, 49.5f / 50.0f, 0.0f, 21120.0f},  // ratio 48
        {3, 12.0f, 49.5f / 50.0f, 0.0f, 40000.0f}, // 42240 Hz clamped
        {3, 0.0f, 2.5f / 50.0f, 0.5f, 11440.0f},   // input 2 moves the index to 27: ratio 26
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " expected " << c.expected);
        SModRig rig(440.0f);
        rig.Set(WTOsc::eParamModOscTuningMode, static_cast<float>(c.mode));
        rig.Set(WTOsc::eParamCoarse, c.carrierCoarse);
        rig.SetNormalized(WTOsc::eParamModOscCoarse, plus12);
        rig.Set(WTOsc::eParamModOscFreq, 300.0f);
        rig.SetNormalized(WTOsc::eParamModOscRatio, c.ratioNormalized);
        if (c.input2 != 0.0f)
            rig.SetInput(2, c.input2);
        rig.Init();
        rig.Render(rig.mBlock);
        EXPECT_NEAR(rig.mOsc->GetModOsc(0).GetFrequency(), c.expected, c.expected * 1e-5f);
        const float semitone = rig.mOsc->GetModOsc(0).GetParameterValue(ModOsc::eParamSemitone);
        EXPECT_EQ(semitone, c.mode >= 2 ? 0.0f : 12.0f);
    }
}

TEST(WTOscModulation, HardSyncRestartsTheVoiceAtTheMastersRate)
{
    // "Sync" 1: a 1130 Hz carrier restarted by a 400 Hz modulation oscillator at 44100 Hz (a master period of 110.25
    // frames). After each restart the voice's phase is its offset plus the time since the master's wrap, fraction of
    // a frame included, so at every block end after the first wrap phase - 1130 Hz x (time since the last wrap) is the
    // same.
    const float fs = 44100.0f;
    const double period = fs / 400.0;
    const double cyclesPerFrame = 1130.0 / fs;
    auto render = [&](int sync)
    {
        SModRig rig(1130.0f, fs);
        rig.Set(WTOsc::eParamModOscTuningMode, 2.0f);
        rig.Set(WTOsc::eParamModOscFreq, 400.0f);
        rig.Set(WTOsc::eParamSync, static_cast<float>(sync));
        rig.Init();
        std::vector<double> residues;
        while (rig.mLeft.size() < 8192)
        {
            rig.Render(rig.mBlock);
            const double end = static_cast<double>(rig.mLeft.size());
            if (end < period)
                continue; // free-running until the master's first wrap
            const double sinceWrap = end - std::floor(end / period) * period;
            const double r = rig.mOsc->GetVoicePhase(0) - cyclesPerFrame * sinceWrap;
            residues.push_back(r - std::floor(r));
        }
        EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
        // Circular spread of the residues around the first one.
        double spread = 0.0;
        for (double r : residues)
        {
            double d = std::fabs(r - residues.front());
            spread = std::max(spread, std::min(d, 1.0 - d));
        }
        return spread;
    };
    EXPECT_LT(render(1), 1e-3);
    EXPECT_GT(render(0), 0.1);
}

TEST(WTOscModulation, SyncToKeyPitchRestartsAtTheUnmodulatedPitch)
{
    // "Sync" 2: the voice plays at 1.37 x the key pitch ("FreqCoeff") but restarts once per key-pitch period.
    auto render = [](int sync)
    {
        SModRig rig(400.0f);
        rig.Set(WTOsc::eParamFreqCoeff, 1.37f);
        rig.Set(WTOsc::eParamSync, static_cast<float>(sync));
        rig.Init();
        rig.Render(8192);
        EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
        return rig.mLeft;
    };
    const std::vector<float> synced = render(2);
    EXPECT_LT(MaxDifference(synced, synced, 2048, 120), 2e-3f);
    const std::vector<float> free = render(0);
    EXPECT_GT(MaxDifference(free, free, 2048, 120), 0.1f);
}

TEST(WTOscModulation, QuantizerSnapsTheCoarseModulationToTheScale)
{
    // "Coarse" re-declared as an owner does: linear -48 .. 48 semitones, so input 0 moves it 96 semitones per unit.
    struct SCase
    {
        uint32_t mask;
        float coarse;
        float offset; // semitones of modulation on input 0
        bool quantize;
        float expected; // resulting coarse pitch in semitones
    };
    const SCase cases[] = {
        {2741, 0.0f, 6.0f, true, 5.0f},    {2741, 0.0f, 1.0f, true, 0.0f},     {2741, 3.0f, 6.0f, true, 8.0f},
        {2741, 0.0f, 6.0f, false, 6.0f},   {5, 0.0f, 9.0f, true, 12.0f},       {2048, 0.0f, -7.0f, true, -12.0f},
        {2048, 0.0f, 6.0f, true, 11.0f},   {4095, 0.0f, -13.0f, true, -13.0f}, {0, 0.0f, 13.0f, true, 12.0f},
        {1, 0.0f, -1.0f, true, -12.0f},    {4095, 0.0f, 0.5f, true, 1.0f},     {4095, 0.0f, -0.5f, true, -1.0f},
        {4095, 0.0f, 0.25f, false, 0.25f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " offset " << c.offset);
        SModRig rig(440.0f);
        rig.mOsc->SetParameterMapping(WTOsc::eParamCoarse, 1u, false, -48.0f, 48.0f, 0.0f, 0.0f);
        rig.Set(WTOsc::eParamCoarse, c.coarse);
        rig.SetNormalized(WTOsc::eParamQuantize, c.quantize ? 1.0f : 0.0f);
        rig.Set(WTOsc::eParamScale, static_cast<float>(c.mask));
        rig.SetInput(0, c.offset / 96.0f);
        rig.Init();
        rig.Render(rig.mBlock);
        const double expected = 440.0 * std::exp2(c.expected / 12.0);
        EXPECT_NEAR(rig.mOsc->GetBlockPitchFrequency(), expected, expected * 1e-4);
    }

    // Only the modulation of "Coarse" is quantized: a "Fine" modulation (input 1) alone passes unchanged.
    SModRig rig(440.0f);
    rig.Set(WTOsc::eParamQuantize, 1.0f);
    rig.Set(WTOsc::eParamScale, 1.0f);
    rig.SetInput(1, 0.25f); // "Fine" from 0 (normalized 0.5) to 0.5 semitone
    rig.Init();
    rig.Render(rig.mBlock);
    EXPECT_NEAR(rig.mOsc->GetBlockPitchFrequency(), 440.0 * std::exp2(0.5 / 12.0), 0.01);
}
