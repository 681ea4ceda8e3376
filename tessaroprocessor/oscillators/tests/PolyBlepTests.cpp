#include "basictools/RealFFTSetup.h"
#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/oscillators/PolyBlep.h"
#include "tessaroprocessor/oscillators/PolyBlepPhase.h"
#include "tessaroprocessor/oscillators/PolyBlepSaw.h"
#include "tessaroprocessor/oscillators/PolyBlepSine.h"
#include "tessaroprocessor/oscillators/PolyBlepSquare.h"
#include "tessaroprocessor/oscillators/PolyBlepTriangle.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"
#include "tessaroprocessor/testsupport/SignalMeasures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace Quorvel::dsp;
using enginetest::ZeroCrossingFrequency;

namespace
{

uint32_t EngineBlock(float fs)
{
    return std::max(4u, 4u * static_cast<uint32_t>(std::lround(fs * 11.0f / 44100.0f)));
}

enum class EWave
{
    eSaw,
    eSquare,
    eTriangle,
    eSine
};

// A phase generator driving one waveform module, run block by block like an owner does.
struct SOscillator
{
    SOscillator(EWave wave, float fs, float freq, bool antiAliasing = true, float width = 0.5f)
        : mFs(fs), mBlock(EngineBlock(fs)), mGen("gen")
    {
        if (wave == EWave::eSaw)
        {
            mWave = std::make_unique<PolyBlepSaw>("saw");
        }
        else if (wave == EWave::eSquare)
        {
            mWave = std::make_unique<PolyBlepSquare>("square");
            mWave->SetParameterValue(PolyBlepSquare::eParamPulseWidth, width);
        }
        else if (wave == EWave::eTriangle)
        {
            mWave = std::make_unique<PolyBlepTriangle>("PolyBlepTriangle");
            mWave->SetParameterValue(PolyBlepTriangle::eParamPulseWidth, width);
        }
        else
        {
            mWave = std::make_unique<PolyBlepSine>("PolyBlepSine");
        }
        for (auto& b : mGenIn)
            b.assign(mBlock, 0.0f);
        for (auto& b : mGenOut)
            b.assign(mBlock, 0.0f);
        mWidth.assign(mBlock, width);
        mOut.assign(mBlock, 0.0f);
        mGen.SetParameterValue(PolyBlepPhaseGen::eParamOn, 1.0f);
        mGen.SetParameterValue(PolyBlepPhaseGen::eParamFrequency, freq);
        mWave->SetParameterValue(0, 1.0f);                     // "on"
        mWave->SetParameterValue(3, antiAliasing ? 1.f : 0.f); // "AAOn"
        mGen.Init(fs, mBlock);
        mWave->Init(fs, mBlock);
    }

    // Renders `frames` samples (rounded up to whole blocks).
    std::vector<float> Render(size_t frames)
    {
        std::vector<float> result;
        result.reserve(frames + mBlock);
        while (result.size() < frames)
        {
            RunBlock();
            result.insert(result.end(), mOut.begin(), mOut.end());
        }
        result.resize(frames);
        return result;
    }

    void RunBlock()
    {
        float* genIn[4] = {mGenIn[0].data(), mGenIn[1].data(), mGenIn[2].data(), mGenIn[3].data()};
        float* genOut[5] = {mGenOut[0].data(), mGenOut[1].data(), mGenOut[2].data(), mGenOut[3].data(),
                            mGenOut[4].data()};
        ModuleBlock genBlock;
        genBlock.mInputs = genIn;
        genBlock.mNumInputs = 4;
        genBlock.mOutputs = genOut;
        genBlock.mNumOutputs = 5;
        genBlock.mNumFrames = mBlock;
        RunModuleBlock(mGen, genBlock);
        float* waveIn[6] = {genOut[0], genOut[1], genOut[2], genOut[3], genOut[4], mWidth.data()};
        float* waveOut[1] = {mOut.data()};
        ModuleBlock waveBlock = genBlock.ForChild(waveIn, mWave->GetNumInputs(), waveOut, 1);
        RunModuleBlock(*mWave, waveBlock);
    }

    float mFs;
    uint32_t mBlock;
    PolyBlepPhaseGen mGen;
    std::unique_ptr<UnitModule> mWave;
    std::array<std::vector<float>, 4> mGenIn;
    std::array<std::vector<float>, 5> mGenOut;
    std::vector<float> mWidth;
    std::vector<float> mOut;
};

// Magnitude spectrum of the first `size` samples (no window).
std::vector<float> Magnitudes(const std::vector<float>& x, size_t size)
{
    RealFFTSetup fft(size);
    std::vector<float> spectrum(fft.GetSpectrumSize());
    fft.Forward(x.data(), spectrum.data());
    std::vector<float> mags(size / 2 + 1);
    for (size_t k = 0; k < mags.size(); ++k)
        mags[k] = std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
    return mags;
}

void ExpectFiniteNormal(const std::vector<float>& x)
{
    for (float v : x)
    {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1.17549435e-38f);
    }
}

// Builds a single-sample block for a waveform module fed with constant inputs (four frames of the same values).
struct SFixedInputs
{
    SFixedInputs(float p, float d, float flag = 0.0f, float a = kPolyBlepNoStep, float b = kPolyBlepNoStep,
                 float width = 0.5f)
    {
        const float v[6] = {p, d, flag, a, b, width};
        for (int c = 0; c < 6; ++c)
            for (int k = 0; k < 4; ++k)
                mIn[c][k] = v[c];
    }
    float Run(UnitModule& module)
    {
        float* in[6] = {mIn[0], mIn[1], mIn[2], mIn[3], mIn[4], mIn[5]};
        float* out[1] = {mOut};
        ModuleBlock block;
        block.mInputs = in;
        block.mNumInputs = module.GetNumInputs();
        block.mOutputs = out;
        block.mNumOutputs = 1;
        block.mNumFrames = 4;
        RunModuleBlock(module, block);
        return mOut[0];
    }
    alignas(16) float mIn[6][4];
    alignas(16) float mOut[4] = {};
};

} // namespace

TEST(PolyBlepIntegral, TableValues)
{
    const std::array<std::pair<float, float>, 5> table{
        {{0.0f, 0.0f}, {0.5f, 0.5696304f}, {1.0f, 0.8943031f}, {1.5f, 0.9902841f}, {2.0f, 1.0000004f}}};
    for (auto [t, expected] : table)
        EXPECT_NEAR(PolyBlepIntegral(t), expected, 2e-7f) << t;
}

TEST(PolyBlepPhaseGen, Parameters)
{
    PolyBlepPhaseGen gen("osc");
    const char* names[] = {"on", "frequency", "Phase0", "HSMaster", "HSSlave", "HSPhase0", "FMOn"};
    ASSERT_EQ(gen.GetNumParameters(), 7u);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(gen.GetParameter(i).GetName(), names[i]);
    EXPECT_FLOAT_EQ(gen.GetParameterValue(PolyBlepPhaseGen::eParamFrequency), 0.01f);
    gen.SetParameterNormalized(PolyBlepPhaseGen::eParamFrequency, 1.0f);
    EXPECT_FLOAT_EQ(gen.GetParameterValue(PolyBlepPhaseGen::eParamFrequency), 40000.0f);
    EXPECT_EQ(gen.GetNumInputs(), 4u);
    EXPECT_EQ(gen.GetNumOutputs(), 5u);

    PolyBlepSaw saw("saw");
    const char* sawNames[] = {"on", "HSSlave", "HSPhase0", "AAOn", "FMOn"};
    ASSERT_EQ(saw.GetNumParameters(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(saw.GetParameter(i).GetName(), sawNames[i]);
    PolyBlepSquare square("sq");
    const char* squareNames[] = {"on", "HSSlave", "HSPhase0", "AAOn", "PulseWidth", "PWMOn", "FMOn"};
    ASSERT_EQ(square.GetNumParameters(), 7u);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(square.GetParameter(i).GetName(), squareNames[i]);
    EXPECT_EQ(square.GetNumInputs(), 6u);
}

TEST(PolyBlepPhaseGen, OffSilencesAndMasterDistancesSumToPeriod)
{
    SOscillator osc(EWave::eSaw, 48000.0f, 440.0f);
    osc.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSMaster, 1.0f);
    int steps = 0;
    const int blocks = 1000;
    for (int b = 0; b < blocks; ++b)
    {
        osc.RunBlock();
        for (uint32_t i = 0; i < osc.mBlock; ++i)
        {
            EXPECT_NEAR(osc.mGenOut[1][i], 440.0f / 48000.0f, 1e-9f);
            EXPECT_NEAR(osc.mGenOut[3][i] + osc.mGenOut[4][i], 48000.0f / 440.0f, 1e-3f);
            steps += osc.mGenOut[2][i] != 0.0f;
        }
    }
    // 48000 samples at 109.09 samples per period.
    EXPECT_NEAR(steps, 440, 1);

    osc.mGen.SetParameterValue(PolyBlepPhaseGen::eParamOn, 0.0f);
    osc.RunBlock();
    for (uint32_t i = 0; i < osc.mBlock; ++i)
    {
        EXPECT_EQ(osc.mGenOut[0][i], 0.0f);
        EXPECT_EQ(osc.mGenOut[2][i], 0.0f);
        EXPECT_EQ(osc.mGenOut[3][i], kPolyBlepNoStep);
        EXPECT_EQ(osc.mGenOut[4][i], kPolyBlepNoStep);
    }
}

TEST(PolyBlepPhaseGen, NegativeFrequencyThroughFmRunsDownwards)
{
    SOscillator osc(EWave::eSaw, 44100.0f, 100.0f);
    osc.mGen.SetParameterValue(PolyBlepPhaseGen::eParamFMOn, 1.0f);
    osc.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSMaster, 1.0f);
    std::fill(osc.mGenIn[3].begin(), osc.mGenIn[3].end(), -1100.0f); // 100 - 1100 = -1000 Hz
    int wraps = 0;
    for (int b = 0; b < 100; ++b)
    {
        osc.RunBlock();
        for (uint32_t i = 0; i < osc.mBlock; ++i)
        {
            const float d = osc.mGenOut[1][i];
            EXPECT_NEAR(d, -1000.0f / 44100.0f, 1e-7f);
            EXPECT_NEAR(osc.mGenOut[3][i], osc.mGenOut[0][i] / std::fabs(d), 1e-3f);
            wraps += osc.mGenOut[2][i] != 0.0f;
        }
    }
    EXPECT_NEAR(wraps, 100 * 44 * 1000 / 44100, 1);
}

TEST(PolyBlepPhaseGen, SlaveResetsSubSampleExactAndPassesStepsOn)
{
    PolyBlepPhaseGen gen("slave");
    gen.SetParameterValue(PolyBlepPhaseGen::eParamOn, 1.0f);
    gen.SetParameterValue(PolyBlepPhaseGen::eParamFrequency, 1000.0f);
    gen.SetParameterValue(PolyBlepPhaseGen::eParamHSSlave, 1.0f);
    gen.SetParameterValue(PolyBlepPhaseGen::eParamHSPhase0, 0.3f);
    gen.Init(44100.0f, 4);
    alignas(16) float trig[4] = {0, 0, 1, 0};
    alignas(16) float ahead[4] = {7, 6, 5, 4};
    alignas(16) float behind[4] = {1, 2, 0.25f, 1.25f};
    alignas(16) float fm[4] = {};
    alignas(16) float out[5][4] = {};
    float* in[4] = {trig, ahead, behind, fm};
    float* outs[5] = {out[0], out[1], out[2], out[3], out[4]};
    ModuleBlock block;
    block.mInputs = in;
    block.mNumInputs = 4;
    block.mOutputs = outs;
    block.mNumOutputs = 5;
    block.mNumFrames = 4;
    RunModuleBlock(gen, block);
    const float d = 1000.0f / 44100.0f;
    EXPECT_NEAR(out[0][2], 0.3f + 0.25f * d, 1e-6f);
    EXPECT_NEAR(out[0][3], 0.3f + 1.25f * d, 1e-6f);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(out[2][i], trig[i]);
        EXPECT_EQ(out[3][i], ahead[i]);
        EXPECT_EQ(out[4][i], behind[i]);
    }

    // Master and slave: distances are the nearer of the own wrap and the master's step.
    gen.SetParameterValue(PolyBlepPhaseGen::eParamHSMaster, 1.0f);
    RunModuleBlock(gen, block);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_LE(out[3][i], ahead[i]);
        EXPECT_LE(out[4][i], behind[i]);
    }
    EXPECT_EQ(out[2][2], 1.0f);
}

TEST(PolyBlepOscillators, FundamentalAtNoteFrequency)
{
    for (EWave wave : {EWave::eSaw, EWave::eSquare, EWave::eTriangle, EWave::eSine})
        for (float fs : {44100.0f, 48000.0f, 96000.0f})
            for (int note : {36, 60, 69, 96})
            {
                const float f = NoteFrequencies[note];
                SOscillator osc(wave, fs, f);
                const auto x = osc.Render(static_cast<size_t>(fs));
                const double measured = ZeroCrossingFrequency(x, fs);
                const double cents = 1200.0 * std::log2(measured / f);
                EXPECT_LT(std::fabs(cents), 2.0) << "note " << note << " fs " << fs;
                ExpectFiniteNormal(x);
            }
}

TEST(PolyBlepOscillators, HarmonicLevelsFollowOneOverK)
{
    const size_t n = 4096;
    const float fs = 44100.0f;
    const float f = fs * 16.0f / n; // exactly bin 16
    struct SCase
    {
        EWave mWave;
        int mHarmonic;
        float mRatio; // to the fundamental
    };
    const SCase cases[] = {{EWave::eSaw, 2, 1.0f / 2}, {EWave::eSaw, 3, 1.0f / 3},    {EWave::eSaw, 5, 1.0f / 5},
                           {EWave::eSquare, 2, 0.0f},  {EWave::eSquare, 3, 1.0f / 3}, {EWave::eSquare, 5, 1.0f / 5}};
    for (const SCase& c : cases)
    {
        SOscillator osc(c.mWave, fs, f);
        osc.Render(n); // settle
        const auto mags = Magnitudes(osc.Render(n), n);
        const float ratio = mags[16 * c.mHarmonic] / mags[16];
        EXPECT_NEAR(ratio, c.mRatio, 0.02f) << "harmonic " << c.mHarmonic;
    }
}

TEST(PolyBlepOscillators, AliasingFarBelowNaive)
{
    const size_t n = 16384;
    const float fs = 44100.0f;
    const float f = NoteFrequencies[96];
    // Energy outside narrow bands around the true harmonics, relative to the total, with a Hann window.
    auto aliasRatio = [&](EWave wave, bool aa)
    {
        SOscillator osc(wave, fs, f, aa);
        auto x = osc.Render(n);
        for (size_t i = 0; i < n; ++i)
            x[i] *= 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / n);
        const auto mags = Magnitudes(x, n);
        double alias = 0.0;
        double total = 0.0;
        for (size_t k = 1; k < mags.size(); ++k)
        {
            const double freq = k * fs / n;
            const double e = static_cast<double>(mags[k]) * mags[k];
            total += e;
            const double nearest = std::round(freq / f) * f;
            if (std::fabs(freq - nearest) > 4.0 * fs / n)
                alias += e;
        }
        return alias / total;
    };
    for (EWave wave : {EWave::eSaw, EWave::eSquare, EWave::eTriangle})
    {
        const double naive = aliasRatio(wave, false);
        const double blep = aliasRatio(wave, true);
        // The naive triangle aliases little already; the window's leakage limits what is measurable.
        const double factor = wave == EWave::eTriangle ? 0.25 : 0.1;
        EXPECT_LT(blep, naive * factor) << "band-limited " << blep << " naive " << naive;
    }
}

TEST(PolyBlepSaw, CorrectionNearTheWrap)
{
    PolyBlepSaw saw("saw");
    saw.SetParameterValue(PolyBlepSaw::eParamOn, 1.0f);
    saw.SetParameterValue(PolyBlepSaw::eParamAAOn, 1.0f);
    saw.Init(44100.0f, 4);
    const std::array<std::pair<float, float>, 4> table{
        {{0.005f, -0.5596f}, {0.995f, 0.5596f}, {0.02f, -0.96f}, {0.5f, 0.0f}}};
    for (auto [p, expected] : table)
        EXPECT_NEAR(SFixedInputs(p, 0.01f).Run(saw), expected, 2e-4f) << p;
    // No increment: the naive saw.
    EXPECT_FLOAT_EQ(SFixedInputs(0.005f, 0.0f).Run(saw), 2.0f * 0.005f - 1.0f);
    // Anti-aliasing off gives exactly 2p - 1, also in sync mode.
    saw.SetParameterValue(PolyBlepSaw::eParamAAOn, 0.0f);
    saw.SetParameterValue(PolyBlepSaw::eParamHSSlave, 1.0f);
    EXPECT_FLOAT_EQ(SFixedInputs(0.005f, 0.01f, 1.0f, 0.5f, 0.0f).Run(saw), 2.0f * 0.005f - 1.0f);
}

TEST(PolyBlepSaw, SyncResetOnASampleGivesTheMidpoint)
{
    PolyBlepSaw saw("saw");
    saw.SetParameterValue(PolyBlepSaw::eParamOn, 1.0f);
    saw.SetParameterValue(PolyBlepSaw::eParamAAOn, 1.0f);
    saw.SetParameterValue(PolyBlepSaw::eParamHSSlave, 1.0f);
    saw.SetParameterValue(PolyBlepSaw::eParamHSPhase0, 0.5f);
    saw.Init(44100.0f, 4);
    // A reset announced 1.5 samples ahead of phase 0.885: the phase there would have been 0.9.
    alignas(16) float p[4] = {0.885f, 0.5f, 0.51f, 0.52f};
    alignas(16) float d[4] = {0.01f, 0.01f, 0.01f, 0.01f};
    alignas(16) float flag[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    alignas(16) float a[4] = {1.5f, kPolyBlepNoStep, kPolyBlepNoStep, kPolyBlepNoStep};
    alignas(16) float b[4] = {kPolyBlepNoStep, 0.0f, 1.0f, 2.0f};
    alignas(16) float out[4] = {};
    float* in[5] = {p, d, flag, a, b};
    float* outs[1] = {out};
    ModuleBlock block;
    block.mInputs = in;
    block.mNumInputs = 5;
    block.mOutputs = outs;
    block.mNumOutputs = 1;
    block.mNumFrames = 4;
    RunModuleBlock(saw, block);
    EXPECT_NEAR(out[1], 0.4f, 1e-5f);
    for (float v : out)
    {
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(PolyBlepSquare, EdgeValuesAndWidthClamping)
{
    PolyBlepSquare sq("sq");
    sq.SetParameterValue(PolyBlepSquare::eParamOn, 1.0f);
    sq.SetParameterValue(PolyBlepSquare::eParamAAOn, 1.0f);
    sq.SetParameterValue(PolyBlepSquare::eParamPulseWidth, 0.5f);
    sq.Init(44100.0f, 4);
    const std::array<std::pair<float, float>, 5> table{
        {{0.495f, 0.5696f}, {0.505f, -0.5696f}, {0.995f, -0.5696f}, {0.005f, 0.5696f}, {0.25f, 1.0f}}};
    for (auto [p, expected] : table)
        EXPECT_NEAR(SFixedInputs(p, 0.01f).Run(sq), expected, 2e-4f) << p;
    EXPECT_EQ(SFixedInputs(0.25f, 0.01f).Run(sq), 1.0f);

    // Widths 0 and 1: constant levels, the edge terms cancel.
    for (auto [w, level] : {std::pair{0.0f, -1.0f}, std::pair{1.0f, 1.0f}})
    {
        sq.SetParameterValue(PolyBlepSquare::eParamPulseWidth, w);
        for (float p : {0.0f, 0.005f, 0.5f, 0.995f})
            EXPECT_NEAR(SFixedInputs(p, 0.01f).Run(sq), level, 1e-6f);
    }

    // Naive, width from the input clamped to [0, 1].
    sq.SetParameterValue(PolyBlepSquare::eParamAAOn, 0.0f);
    sq.SetParameterValue(PolyBlepSquare::eParamPWMOn, 1.0f);
    const float nb = kPolyBlepNoStep;
    EXPECT_EQ(SFixedInputs(0.99f, 0.01f, 0, nb, nb, 1.7f).Run(sq), 1.0f);
    EXPECT_EQ(SFixedInputs(0.01f, 0.01f, 0, nb, nb, -0.3f).Run(sq), -1.0f);
    EXPECT_EQ(SFixedInputs(0.2f, 0.01f, 0, nb, nb, 0.25f).Run(sq), 1.0f);
    EXPECT_EQ(SFixedInputs(0.3f, 0.01f, 0, nb, nb, 0.25f).Run(sq), -1.0f);
}

TEST(PolyBlepSquare, PulseWidthSetsDutyCycleAndMean)
{
    const float fs = 48000.0f;
    for (float w : {0.1f, 0.25f, 0.5f, 0.8f})
        for (bool aa : {false, true})
        {
            SOscillator osc(EWave::eSquare, fs, 480.0f, aa, w); // 100 samples per period
            const auto x = osc.Render(48000);
            double high = 0.0;
            double mean = 0.0;
            for (float v : x)
            {
                high += v > 0.0f;
                mean += v;
            }
            EXPECT_NEAR(high / x.size(), w, 0.02) << w;
            EXPECT_NEAR(mean / x.size(), 2.0 * w - 1.0, 0.02) << w;
        }
}

TEST(PolyBlepOscillators, HardSyncSlaveFollowsMasterPeriodAndStaysInRange)
{
    const float fs = 44100.0f;
    const uint32_t blockLen = EngineBlock(fs);
    for (EWave wave : {EWave::eSaw, EWave::eSquare, EWave::eTriangle, EWave::eSine})
    {
        // The sine's sync correction is not clamped.
        const float limit = wave == EWave::eSine ? 1.05f : 1.0f;
        SOscillator master(wave, fs, 110.0f);
        master.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSMaster, 1.0f);
        master.mGen.Init(fs, blockLen);
        SOscillator slave(wave, fs, 317.0f);
        slave.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSSlave, 1.0f);
        slave.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSPhase0, 0.0f);
        slave.mWave->SetParameterValue(1, 1.0f); // "HSSlave"
        slave.mWave->SetParameterValue(2, 0.0f); // "HSPhase0"
        std::vector<float> y;
        std::vector<float> resetPhases;
        for (int b = 0; b < 1000; ++b)
        {
            master.RunBlock();
            slave.mGenIn[0] = master.mGenOut[2];
            slave.mGenIn[1] = master.mGenOut[3];
            slave.mGenIn[2] = master.mGenOut[4];
            slave.RunBlock();
            y.insert(y.end(), slave.mOut.begin(), slave.mOut.end());
            for (uint32_t i = 0; i < blockLen; ++i)
                if (master.mGenOut[2][i] != 0.0f)
                {
                    // Sub-sample exact: the reset phase advanced by the time since the master's step.
                    EXPECT_NEAR(slave.mGenOut[0][i], master.mGenOut[4][i] * 317.0f / fs, 1e-5f);
                    resetPhases.push_back(slave.mGenOut[0][i]);
                }
        }
        EXPECT_GT(resetPhases.size(), 100u);
        ExpectFiniteNormal(y);
        for (float v : y)
        {
            ASSERT_GE(v, -limit);
            ASSERT_LE(v, limit);
        }
        // The synced wave repeats with the master's period.
        const auto mags = Magnitudes(y, 32768);
        const size_t fundamentalBin = static_cast<size_t>(std::lround(110.0 * 32768 / fs));
        const size_t slaveBin = static_cast<size_t>(std::lround(317.0 * 32768 / fs));
        float peakNearSlave = 0.0f;
        for (size_t k = slaveBin - 3; k <= slaveBin + 3; ++k)
            peakNearSlave = std::max(peakNearSlave, mags[k]);
        float peakNearMaster = 0.0f;
        for (size_t k = fundamentalBin - 3; k <= fundamentalBin + 3; ++k)
            peakNearMaster = std::max(peakNearMaster, mags[k]);
        EXPECT_GT(peakNearMaster, 0.1f * peakNearSlave);
    }
}

TEST(PolyBlepOscillators, NoAllocationPerBlock)
{
    for (EWave wave : {EWave::eSaw, EWave::eSquare, EWave::eTriangle, EWave::eSine})
    {
        SOscillator osc(wave, 48000.0f, 1000.0f);
        osc.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSMaster, 1.0f);
        osc.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSSlave, 1.0f);
        osc.mWave->SetParameterValue(1, 1.0f);
        osc.RunBlock();
        enginetest::CAllocationCounter counter;
        for (int b = 0; b < 100; ++b)
            osc.RunBlock();
        EXPECT_EQ(counter.Count(), 0u);
    }
}

TEST(PolyBlepTriangle, NaiveCornersAndWidthModulation)
{
    PolyBlepTriangle tri("PolyBlepTriangle");
    tri.SetParameterValue(PolyBlepTriangle::eParamOn, 1.0f);
    tri.SetParameterValue(PolyBlepTriangle::eParamPulseWidth, 0.5f);
    tri.Init(44100.0f, 4);
    for (float p : {0.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.99f})
        EXPECT_NEAR(SFixedInputs(p, 0.01f).Run(tri), p < 0.5f ? 4 * p - 1 : 3 - 4 * p, 1e-6f) << p;

    tri.SetParameterValue(PolyBlepTriangle::eParamAAOn, 1.0f);
    struct SCase
    {
        float mPhase;
        float mIncrement;
        float mExpected;
    };
    const SCase cases[] = {
        {0.0f, 0.01f, -1.0f + 0.01f * 4.0f * 0.49667034f}, // only the trough is within reach
        {0.25f, 0.001f, 0.0f},                             // no corner within two samples
        {0.005f, 0.0f, 4 * 0.005f - 1},                    // zero increment: naive
    };
    for (const SCase& c : cases)
        EXPECT_NEAR(SFixedInputs(c.mPhase, c.mIncrement).Run(tri), c.mExpected, 1e-5f) << c.mPhase;

    const std::array<std::pair<float, float>, 4> widths{
        {{1.3f, 0.3f}, {-0.2f, 0.8f}, {0.0004f, 0.001f}, {1.0f, 0.001f}}};
    for (auto [in, w] : widths)
        EXPECT_NEAR(PolyBlepTriangle::ModulatedWidth(in), w, 1e-6f) << in;

    tri.SetParameterValue(PolyBlepTriangle::eParamOn, 0.0f);
    EXPECT_EQ(SFixedInputs(0.3f, 0.01f).Run(tri), 0.0f);
}

TEST(PolyBlepSine, ValuesAndAccuracy)
{
    const std::array<std::pair<float, float>, 4> table{{{0.0f, 0.0f}, {0.25f, 1.0f}, {0.5f, 0.0f}, {0.75f, -1.0f}}};
    for (auto [p, expected] : table)
        EXPECT_NEAR(PolyBlepSine::FastSin(p * 6.2831855f), expected, 1e-6f) << p;
    EXPECT_EQ(PolyBlepSine::FastSin(0.25f * 6.2831855f), 1.0f);
    float worst = 0.0f;
    for (int i = 0; i < 100000; ++i)
    {
        const float p = i / 100000.0f;
        worst = std::max(worst, std::fabs(PolyBlepSine::FastSin(p * 6.2831855f) -
                                          static_cast<float>(std::sin(2.0 * std::numbers::pi * p))));
    }
    EXPECT_LT(worst, 5e-7f);
}

TEST(PolyBlepSine, SyncCorrectionOnlyWhenSlaveAndAntiAliasing)
{
    struct SCase
    {
        bool mSlave;
        bool mAntiAliasing;
        float mResetPhase;
        bool mCorrected;
    };
    // A reset 0.5 samples ahead at phase 0.6 with increment 0.01: from-phase 0.605.
    const SCase cases[] = {{false, true, 0.0f, false},
                           {true, false, 0.0f, false},
                           {true, true, 0.605f, false}, // from-phase equals the reset phase: no step, no corner
                           {true, true, 0.0f, true}};
    for (const SCase& c : cases)
    {
        PolyBlepSine sine("PolyBlepSine");
        sine.SetParameterValue(PolyBlepSine::eParamOn, 1.0f);
        sine.SetParameterValue(PolyBlepSine::eParamHSSlave, c.mSlave ? 1.0f : 0.0f);
        sine.SetParameterValue(PolyBlepSine::eParamAAOn, c.mAntiAliasing ? 1.0f : 0.0f);
        sine.SetParameterValue(PolyBlepSine::eParamHSPhase0, c.mResetPhase);
        sine.Init(44100.0f, 4);
        const float v = SFixedInputs(0.6f, 0.01f, 0.0f, 0.5f, kPolyBlepNoStep).Run(sine);
        const float pure = PolyBlepSine::FastSin(0.6f * 6.2831855f);
        if (c.mCorrected)
            EXPECT_GT(std::fabs(v - pure), 0.01f);
        else
            EXPECT_NEAR(v, pure, 1e-5f);
    }
    // Distances of exactly 2 are out of reach.
    PolyBlepSine sine("PolyBlepSine");
    sine.SetParameterValue(PolyBlepSine::eParamOn, 1.0f);
    sine.SetParameterValue(PolyBlepSine::eParamHSSlave, 1.0f);
    sine.SetParameterValue(PolyBlepSine::eParamAAOn, 1.0f);
    sine.Init(44100.0f, 4);
    EXPECT_EQ(SFixedInputs(0.6f, 0.01f, 0.0f, 2.0f, 2.0f).Run(sine), PolyBlepSine::FastSin(0.6f * 6.2831855f));
}

TEST(PolyBlepOscillators, SyncCorrectionReducesAliasing)
{
    // A hard-synced slave a few octaves above a high master: corrected resets alias much less than naive ones.
    const float fs = 44100.0f;
    const size_t n = 16384;
    const float masterFreq = NoteFrequencies[84];
    auto aliasRatio = [&](EWave wave, bool aa, float direction, bool fm)
    {
        SOscillator master(EWave::eSaw, fs, masterFreq);
        master.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSMaster, 1.0f);
        SOscillator slave(wave, fs, direction * masterFreq * 2.37f, aa);
        slave.mGen.SetParameterValue(PolyBlepPhaseGen::eParamHSSlave, 1.0f);
        slave.mWave->SetParameterValue(1, 1.0f);
        if (fm)
        {
            const bool sevenParams = wave == EWave::eSquare || wave == EWave::eTriangle;
            slave.mGen.SetParameterValue(PolyBlepPhaseGen::eParamFMOn, 1.0f);
            slave.mWave->SetParameterValue(sevenParams ? 6 : 4, 1.0f);
        }
        std::vector<float> x;
        while (x.size() < n)
        {
            master.RunBlock();
            slave.mGenIn[0] = master.mGenOut[2];
            slave.mGenIn[1] = master.mGenOut[3];
            slave.mGenIn[2] = master.mGenOut[4];
            slave.RunBlock();
            x.insert(x.end(), slave.mOut.begin(), slave.mOut.end());
        }
        x.resize(n);
        for (size_t i = 0; i < n; ++i)
            x[i] *= 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / n);
        const auto mags = Magnitudes(x, n);
        double alias = 0.0;
        double total = 0.0;
        for (size_t k = 1; k < mags.size(); ++k)
        {
            const double freq = k * fs / n;
            const double e = static_cast<double>(mags[k]) * mags[k];
            total += e;
            if (std::fabs(freq - std::round(freq / masterFreq) * masterFreq) > 4.0 * fs / n)
                alias += e;
        }
        return alias / total;
    };
    for (EWave wave : {EWave::eSaw, EWave::eSquare, EWave::eTriangle, EWave::eSine})
        for (float direction : {1.0f, -1.0f})
            for (bool fm : {false, true})
            {
                const double naive = aliasRatio(wave, false, direction, fm);
                const double blep = aliasRatio(wave, true, direction, fm);
                EXPECT_LT(blep, naive * 0.05) << static_cast<int>(wave) << " direction " << direction << " fm " << fm
                                              << ": band-limited " << blep << " naive " << naive;
            }
}
