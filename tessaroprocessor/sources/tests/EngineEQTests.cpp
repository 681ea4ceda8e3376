#include "tessaroprocessor/sources/EngineEQ.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

constexpr double kPi = std::numbers::pi;
constexpr float kModulationMarker = 1.23456f;
constexpr float kSampleRates[] = {44100.0f, 48000.0f, 96000.0f};

// The engine block length at a sample rate: 4 x round(rate x 11 / 44100).
uint32_t EngineBlockLength(float sampleRate)
{
    return 4 * static_cast<uint32_t>(std::lround(static_cast<double>(sampleRate) * 11.0 / 44100.0));
}

std::vector<float> Sine(double freq, double sampleRate, size_t count, double amplitude = 1.0)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
    {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(i) / sampleRate));
    }
    return out;
}

std::vector<float> Scaled(const std::vector<float>& in, float factor)
{
    std::vector<float> out(in);
    for (float& v : out)
    {
        v *= factor;
    }
    return out;
}

// Amplitude of the component at `freq` over [from, from + whole periods), by a single DFT bin.
double ToneAmplitude(const std::vector<float>& x, double freq, double sampleRate, size_t from)
{
    const double period = sampleRate / freq;
    const auto periods = std::floor(static_cast<double>(x.size() - from) / period);
    const auto length = static_cast<size_t>(std::lround(periods * period));
    double re = 0.0;
    double im = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double phase = 2.0 * kPi * freq * static_cast<double>(from + n) / sampleRate;
        re += x[from + n] * std::cos(phase);
        im += x[from + n] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(length);
}

double ToDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The response of a trapezoidal two-pole state-variable section with Butterworth damping: the analog prototype
// 1 / (s^2 + sqrt(2) s + 1) at the pre-warped frequency ratio w = tan(pi f / sr) / tan(pi fc / sr).
double WarpedRatio(double f, double fc, double sr)
{
    return std::tan(kPi * f / sr) / std::tan(kPi * fc / sr);
}
double ExpectedLowPassDb(double f, double fc, double sr)
{
    const double w = WarpedRatio(f, fc, sr);
    return -10.0 * std::log10(1.0 + w * w * w * w);
}
double ExpectedHighPassDb(double f, double fc, double sr)
{
    const double w = WarpedRatio(f, fc, sr);
    return 40.0 * std::log10(w) - 10.0 * std::log10(1.0 + w * w * w * w);
}

bool IsNormalOrZero(float v)
{
    const int kind = std::fpclassify(v);
    return kind == FP_ZERO || kind == FP_NORMAL;
}

struct SStereo
{
    std::vector<float> mLeft;
    std::vector<float> mRight;
};

// An equaliser with its channel buffers, run block by block the way an engine runs it.
class CEqRig
{
public:
    explicit CEqRig(float sampleRate, uint32_t maxBlockSize = 0)
        : mSampleRate(sampleRate), mBlockSize(maxBlockSize > 0 ? maxBlockSize : EngineBlockLength(sampleRate))
    {
        mEq.Init(mSampleRate, mBlockSize);
        // Off positions unless a test says otherwise; note 69 (440 Hz) with multiplier 1.
        Set(EngineEQ::eLPFCutoff, 96.0f);
        Set(EngineEQ::eHPFCutoff, 0.0f);
        Set(EngineEQ::eKeyTrackNote, 69.0f);
        Set(EngineEQ::eKeyTrackMultiplier, 1.0f);
        Set(EngineEQ::ePitchEnvAmount, 0.0f);
        mModStorage.assign(4, 0.0f);
    }

    void Set(uint32_t id, float plain) { mEq.SetParameterValue(id, plain); }

    // Routes a modulation of "PitchEnvAmount" (normalized offset) through input 3.
    void SetAmountModulation(float offset)
    {
        mModStorage[3] = kModulationMarker;
        mModStorage.resize(4 + mBlockSize, offset);
        std::fill(mModStorage.begin() + 4, mModStorage.end(), offset);
    }

    // Runs the signal through in blocks of `blockSize` frames (the rig's maximum block size when 0); an empty
    // envelope leaves input 2 at 0. `beforeBlock` runs before each block with its first frame.
    SStereo Run(const std::vector<float>& left, const std::vector<float>& right,
                const std::vector<float>& envelope = {}, const std::function<void(size_t)>& beforeBlock = {},
                uint32_t blockSize = 0)
    {
        const size_t total = left.size();
        const uint32_t step = blockSize > 0 ? blockSize : mBlockSize;
        SStereo out{std::vector<float>(total), std::vector<float>(total)};
        std::vector<float> zeros(step, 0.0f);
        for (size_t start = 0; start < total; start += step)
        {
            if (beforeBlock)
            {
                beforeBlock(start);
            }
            const auto frames = static_cast<uint32_t>(std::min<size_t>(step, total - start));
            float* inputs[4] = {const_cast<float*>(left.data() + start), const_cast<float*>(right.data() + start),
                                envelope.empty() ? zeros.data() : const_cast<float*>(envelope.data() + start),
                                mModStorage.data() + 4};
            float* outputs[2] = {out.mLeft.data() + start, out.mRight.data() + start};
            ModuleBlock block;
            block.mInputs = inputs;
            block.mNumInputs = 4;
            block.mOutputs = outputs;
            block.mNumOutputs = 2;
            block.mNumFrames = frames;
            RunModuleBlock(mEq, block);
            mLowPassOnAfterBlock.push_back(mEq.IsLowPassOn());
        }
        return out;
    }

    SStereo RunMono(const std::vector<float>& signal, const std::vector<float>& envelope = {},
                    const std::function<void(size_t)>& beforeBlock = {})
    {
        return Run(signal, signal, envelope, beforeBlock);
    }

    // Level change in dB of a tone at `freq` after the filters have settled.
    double ToneGainDb(double freq, double seconds = 0.5)
    {
        const auto count = static_cast<size_t>(seconds * mSampleRate);
        const std::vector<float> in = Sine(freq, mSampleRate, count, 0.5);
        const SStereo out = RunMono(in);
        const size_t from = count / 2;
        return ToDb(ToneAmplitude(out.mLeft, freq, mSampleRate, from) / ToneAmplitude(in, freq, mSampleRate, from));
    }

    float mSampleRate;
    uint32_t mBlockSize;
    EngineEQ mEq;
    std::vector<float> mModStorage;
    std::vector<bool> mLowPassOnAfterBlock;
};

// A double-precision model of the equaliser's filters with the cutoffs computed per sample from the envelope:
// cutoff = clamp(base x 64^(amount x envelope), 2, 20000), g = tan(pi fc / sr), k = sqrt(2).
struct SReferenceSection
{
    double Step(double v, double fc, double sr, bool highPass)
    {
        const double g = std::tan(kPi * fc / sr);
        const double k = std::sqrt(2.0);
        const double hp = (v - (g + k) * s1 - s2) / (1.0 + g * (g + k));
        const double bp = s1 + g * hp;
        const double lp = s2 + g * bp;
        s1 = bp + g * hp;
        s2 = lp + g * bp;
        return highPass ? hp : lp;
    }
    double s1 = 0.0;
    double s2 = 0.0;
};

std::vector<double> ReferenceOutput(const std::vector<float>& in, const std::vector<float>& envelope, double sr,
                                    double lowBase, double highBase, bool lowOn, bool highOn, double amount)
{
    SReferenceSection low;
    SReferenceSection high;
    std::vector<double> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double m = std::pow(64.0, amount * envelope[i]);
        double v = in[i];
        if (lowOn)
        {
            v = low.Step(v, std::clamp(lowBase * m, 2.0, 20000.0), sr, false);
        }
        if (highOn)
        {
            v = high.Step(v, std::clamp(highBase * m, 2.0, 20000.0), sr, true);
        }
        out[i] = v;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------------
// Declaration and parameter mapping

TEST(EngineEQ, DeclaresItsPortsAndParameters)
{
    EngineEQ eq;
    EXPECT_EQ(eq.GetName(), "EQ");
    EXPECT_EQ(eq.GetNumInputs(), 4u);
    EXPECT_EQ(eq.GetNumOutputs(), 2u);
    EXPECT_EQ(eq.GetLatency(), 0u);
    ASSERT_EQ(eq.GetNumParameters(), 5u);

    struct SRow
    {
        const char* mName;
        float mMin;
        float mMax;
    };
    const SRow rows[] = {{"EQ_HPFCutoff", 0.0f, 96.0f},
                         {"EQ_LPFCutoff", 0.0f, 96.0f},
                         {"EQ_KeyTrackNote", 0.0f, 120.0f},
                         {"EQ_KeyTrackMultiplier", 0.015625f, 64.0f},
                         {"EQ_PitchEnvAmount", 0.0f, 1.0f}};
    for (uint32_t id = 0; id < 5; ++id)
    {
        FixedParamNameBuffer<64> name;
        eq.GetParameterName(id, name);
        EXPECT_EQ(name.GetView(), rows[id].mName);
        // Every parameter starts at its minimum; the mapping is linear over the range.
        EXPECT_EQ(eq.GetParameterNormalized(id), 0.0f) << rows[id].mName;
        EXPECT_FLOAT_EQ(eq.GetParameterValue(id), rows[id].mMin) << rows[id].mName;
        eq.SetParameterNormalized(id, 0.5f);
        EXPECT_FLOAT_EQ(eq.GetParameterValue(id), 0.5f * (rows[id].mMin + rows[id].mMax)) << rows[id].mName;
        eq.SetParameterNormalized(id, 1.0f);
        EXPECT_FLOAT_EQ(eq.GetParameterValue(id), rows[id].mMax) << rows[id].mName;
    }
}

TEST(EngineEQ, DefaultPositionsRunTheLowPassOnly)
{
    // "LPFCutoff" at its minimum is a running low-pass; "HPFCutoff" at its minimum is off.
    EngineEQ eq;
    eq.Init(44100.0f, 44);
    std::vector<float> l(44, 0.0f);
    std::vector<float> r(44, 0.0f);
    float* inputs[3] = {l.data(), r.data(), l.data()};
    float* outputs[2] = {l.data(), r.data()};
    ModuleBlock block;
    block.mInputs = inputs;
    block.mNumInputs = 3;
    block.mOutputs = outputs;
    block.mNumOutputs = 2;
    block.mNumFrames = 44;
    RunModuleBlock(eq, block);
    EXPECT_TRUE(eq.IsLowPassOn());
    EXPECT_FALSE(eq.IsHighPassOn());
    EXPECT_FALSE(eq.IsSwitchPending());
    EXPECT_EQ(eq.GetFadeGain(), 1.0f);
    EXPECT_NEAR(eq.GetLowPassBaseCutoff(), 0.015625f * 8.175799f, 1e-6f);
}

TEST(EngineEQ, BaseCutoffsFollowNoteMultiplierAndSemitones)
{
    struct SRow
    {
        float mNote;
        float mMultiplier;
        float mLowSemitones;
        float mHighSemitones;
        float mTracked;
        float mLowBase;
        float mHighBase;
    };
    const SRow rows[] = {
        {69.0f, 1.0f, 0.0f, 0.0f, 440.0f, 440.0f, 440.0f},
        {69.0f, 1.0f, 12.0f, 24.0f, 440.0f, 880.0f, 1760.0f},
        {69.0f, 2.0f, 12.0f, 0.0f, 440.0f, 1760.0f, 880.0f},
        {60.7f, 1.0f, 0.0f, 0.0f, 261.6256f, 261.6256f, 261.6256f},
        {60.9f, 1.0f, 0.0f, 0.0f, 261.6256f, 261.6256f, 261.6256f},
        {120.0f, 1.0f, 0.0f, 0.0f, 8372.018f, 8372.018f, 8372.018f},
        {0.0f, 1.0f, 0.0f, 0.0f, 8.175799f, 8.175799f, 8.175799f},
        // A quarter tone above the note.
        {69.0f, 1.0f, 0.0f, 0.5f, 440.0f, 440.0f, 452.8929f},
        // Above 20 kHz before the clamp of the processing.
        {60.0f, 1.0f, 90.0f, 0.0f, 261.6256f, 47359.3f, 261.6256f},
        // Plain values written past the range are held to the note table's ends.
        {200.0f, 1.0f, 0.0f, 0.0f, 12543.85f, 12543.85f, 12543.85f},
        {-7.0f, 1.0f, 0.0f, 0.0f, 8.175799f, 8.175799f, 8.175799f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f, 0.0f, 8.175799f, 8.175799f, 8.175799f},
    };
    for (const SRow& row : rows)
    {
        CEqRig rig(44100.0f);
        rig.Set(EngineEQ::eKeyTrackNote, row.mNote);
        rig.Set(EngineEQ::eKeyTrackMultiplier, row.mMultiplier);
        rig.Set(EngineEQ::eLPFCutoff, row.mLowSemitones);
        rig.Set(EngineEQ::eHPFCutoff, row.mHighSemitones);
        rig.RunMono(std::vector<float>(44, 0.0f));
        const std::string label = "note " + std::to_string(row.mNote);
        EXPECT_NEAR(rig.mEq.GetTrackedFrequency(), row.mTracked, row.mTracked * 2e-6f) << label;
        EXPECT_NEAR(rig.mEq.GetLowPassBaseCutoff(), row.mLowBase, row.mLowBase * 2e-6f) << label;
        EXPECT_NEAR(rig.mEq.GetHighPassBaseCutoff(), row.mHighBase, row.mHighBase * 2e-6f) << label;
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Responses, at every supported sample rate

class EngineEQRates : public ::testing::TestWithParam<float>
{
};

INSTANTIATE_TEST_SUITE_P(SampleRates, EngineEQRates, ::testing::ValuesIn(kSampleRates));

TEST_P(EngineEQRates, BothFiltersOffPassTheInputUnchanged)
{
    CEqRig rig(GetParam());
    rig.Set(EngineEQ::ePitchEnvAmount, 1.0f);
    const size_t count = 4000;
    std::vector<float> left(count);
    std::vector<float> right(count);
    std::vector<float> envelope(count);
    uint32_t seed = 12345;
    for (size_t i = 0; i < count; ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        left[i] = static_cast<float>(seed) * 2.3283064e-10f - 0.5f;
        right[i] = -0.25f * left[i];
        envelope[i] = std::sin(static_cast<float>(i) * 0.01f);
    }
    const SStereo out = rig.Run(left, right, envelope);
    EXPECT_FALSE(rig.mEq.IsLowPassOn());
    EXPECT_FALSE(rig.mEq.IsHighPassOn());
    EXPECT_EQ(out.mLeft, left);
    EXPECT_EQ(out.mRight, right);
}

TEST_P(EngineEQRates, LowPassFallsTwelveDecibelsPerOctave)
{
    const double sr = GetParam();
    CEqRig rig(GetParam());
    rig.Set(EngineEQ::eLPFCutoff, 0.0f); // 440 Hz
    const double fc = 440.0;
    struct SRow
    {
        double mFreq;
        double mAnalogDb; // the response without frequency warping
    };
    const SRow rows[] = {{55.0, 0.0}, {220.0, -0.26}, {440.0, -3.01}, {880.0, -12.30}, {1760.0, -24.10}};
    for (const SRow& row : rows)
    {
        const double gain = rig.ToneGainDb(row.mFreq);
        EXPECT_NEAR(gain, ExpectedLowPassDb(row.mFreq, fc, sr), 0.05) << row.mFreq << " Hz";
        EXPECT_NEAR(gain, row.mAnalogDb, 0.2) << row.mFreq << " Hz";
    }
}

TEST_P(EngineEQRates, HighPassFallsTwelveDecibelsPerOctave)
{
    const double sr = GetParam();
    CEqRig rig(GetParam());
    rig.Set(EngineEQ::eHPFCutoff, 24.0f); // 1760 Hz
    const double fc = 1760.0;
    struct SRow
    {
        double mFreq;
        double mAnalogDb;
    };
    const SRow rows[] = {{14080.0, 0.0}, {3520.0, -0.26}, {1760.0, -3.01}, {880.0, -12.30}, {440.0, -24.10}};
    for (const SRow& row : rows)
    {
        const double gain = rig.ToneGainDb(row.mFreq);
        EXPECT_NEAR(gain, ExpectedHighPassDb(row.mFreq, fc, sr), 0.05) << row.mFreq << " Hz";
        // Near Nyquist at 44.1 kHz the warping lifts the response; elsewhere it matches the analog one.
        if (row.mFreq < 10000.0)
        {
            EXPECT_NEAR(gain, row.mAnalogDb, 0.2) << row.mFreq << " Hz";
        }
    }
}

TEST_P(EngineEQRates, BothFiltersRunInSeriesAsABandPass)
{
    const double sr = GetParam();
    CEqRig rig(GetParam());
    rig.Set(EngineEQ::eHPFCutoff, 12.0f); // 880 Hz
    rig.Set(EngineEQ::eLPFCutoff, 36.0f); // 3520 Hz
    for (const double f : {220.0, 1760.0, 14080.0})
    {
        EXPECT_NEAR(rig.ToneGainDb(f), ExpectedHighPassDb(f, 880.0, sr) + ExpectedLowPassDb(f, 3520.0, sr), 0.05)
            << f << " Hz";
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Key tracking and the pitch envelope

TEST(EngineEQ, KeyTrackingMovesTheCutoff)
{
    // At the expected cutoff the level is 3 dB down; an octave below it the level is almost untouched.
    struct SRow
    {
        float mNote;
        float mMultiplier;
        float mLowSemitones;
        double mCutoff;
    };
    const SRow rows[] = {{69.0f, 1.0f, 0.0f, 440.0},      {81.0f, 1.0f, 0.0f, 880.0}, {69.0f, 2.0f, 12.0f, 1760.0},
                         {60.9f, 1.0f, 0.0f, 261.6256},   {81.0f, 0.5f, 0.0f, 440.0}, {45.0f, 4.0f, 0.0f, 440.0},
                         {69.0f, 0.015625f, 48.0f, 110.0}};
    const double sr = 44100.0;
    for (const SRow& row : rows)
    {
        CEqRig rig(44100.0f);
        rig.Set(EngineEQ::eKeyTrackNote, row.mNote);
        rig.Set(EngineEQ::eKeyTrackMultiplier, row.mMultiplier);
        rig.Set(EngineEQ::eLPFCutoff, row.mLowSemitones);
        EXPECT_NEAR(rig.ToneGainDb(row.mCutoff), -3.01, 0.05) << "cutoff " << row.mCutoff;
        EXPECT_NEAR(rig.ToneGainDb(row.mCutoff * 0.5), ExpectedLowPassDb(row.mCutoff * 0.5, row.mCutoff, sr), 0.05)
            << "cutoff " << row.mCutoff;
        EXPECT_NEAR(rig.ToneGainDb(row.mCutoff * 2.0), ExpectedLowPassDb(row.mCutoff * 2.0, row.mCutoff, sr), 0.05)
            << "cutoff " << row.mCutoff;
    }
}

TEST(EngineEQ, KeyTrackingFollowsChangesWhilePlaying)
{
    // The owner writes the note every block; the cutoff follows at the next block.
    CEqRig rig(44100.0f);
    rig.Set(EngineEQ::eLPFCutoff, 0.0f);
    const double before = rig.ToneGainDb(880.0);
    rig.Set(EngineEQ::eKeyTrackNote, 81.0f);
    const double after = rig.ToneGainDb(880.0);
    EXPECT_NEAR(before, ExpectedLowPassDb(880.0, 440.0, 44100.0), 0.05);
    EXPECT_NEAR(after, -3.01, 0.05);
}

TEST_P(EngineEQRates, PitchEnvelopeScalesBothCutoffs)
{
    const double sr = GetParam();
    struct SRow
    {
        float mAmount;
        float mAmountModulation; // normalized offset on input 3; 0 = not routed
        float mEnvelope;
        double mFactor; // 64^(amount x envelope)
    };
    const SRow rows[] = {
        {1.0f, 0.0f, 1.0f, 64.0}, {1.0f, 0.0f, -1.0f, 1.0 / 64.0}, {0.5f, 0.0f, 0.5f, 2.8284271},
        {0.0f, 0.5f, 1.0f, 8.0},  {0.75f, 0.5f, 1.0f, 64.0},       {0.5f, 0.0f, -0.5f, 1.0 / 2.8284271},
        {0.0f, 0.0f, 1.0f, 1.0},
    };
    for (const SRow& row : rows)
    {
        CEqRig rig(GetParam());
        rig.Set(EngineEQ::eLPFCutoff, 24.0f); // base 1760 Hz
        rig.Set(EngineEQ::eHPFCutoff, 0.0f);
        rig.Set(EngineEQ::ePitchEnvAmount, row.mAmount);
        if (row.mAmountModulation != 0.0f)
        {
            rig.SetAmountModulation(row.mAmountModulation);
        }
        const double fc = std::min(1760.0 * row.mFactor, 20000.0);
        // Measure where the response is steep: at the cutoff, or below the 20 kHz ceiling.
        const double probe = fc < 20000.0 ? fc : 15000.0;
        const auto count = static_cast<size_t>(1.0 * sr);
        const std::vector<float> in = Sine(probe, sr, count, 0.5);
        const std::vector<float> envelope(count, row.mEnvelope);
        const SStereo out = rig.RunMono(in, envelope);
        const double gain =
            ToDb(ToneAmplitude(out.mLeft, probe, sr, count / 2) / ToneAmplitude(in, probe, sr, count / 2));
        EXPECT_NEAR(gain, ExpectedLowPassDb(probe, fc, sr), 0.05)
            << "amount " << row.mAmount << " + " << row.mAmountModulation << ", envelope " << row.mEnvelope;
    }
}

TEST_P(EngineEQRates, PitchEnvelopeSweepsTheCutoffsSampleBySample)
{
    // The envelope jumps every 11 samples, inside the blocks; the output must match a model whose cutoffs follow the
    // envelope sample by sample, including the clamps at 2 Hz and 20 kHz.
    const double sr = GetParam();
    struct SRow
    {
        float mNote;
        float mMultiplier;
        float mLow;  // semitones; 96 = off
        float mHigh; // semitones; 0 = off
        float mAmount;
        float mEnvelopeStep;
    };
    const SRow rows[] = {
        {69.0f, 1.0f, 24.0f, 0.0f, 1.0f, 1.0f},     // low-pass 27.5 Hz .. 20 kHz (clamped)
        {69.0f, 1.0f, 96.0f, 24.0f, 0.6f, 0.8f},    // high-pass only
        {57.0f, 1.0f, 36.0f, 12.0f, 0.4f, 1.0f},    // both
        {0.0f, 0.015625f, 95.0f, 0.0f, 1.0f, 1.0f}, // low-pass 0.47 Hz (held at 2 Hz) .. 1946 Hz
    };
    for (const SRow& row : rows)
    {
        CEqRig rig(GetParam());
        rig.Set(EngineEQ::eKeyTrackNote, row.mNote);
        rig.Set(EngineEQ::eKeyTrackMultiplier, row.mMultiplier);
        rig.Set(EngineEQ::eLPFCutoff, row.mLow);
        rig.Set(EngineEQ::eHPFCutoff, row.mHigh);
        rig.Set(EngineEQ::ePitchEnvAmount, row.mAmount);
        const size_t count = static_cast<size_t>(rig.mBlockSize) * 200;
        std::vector<float> in(count);
        std::vector<float> envelope(count);
        for (size_t i = 0; i < count; ++i)
        {
            const double t = static_cast<double>(i) / sr;
            in[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 300.0 * t) + 0.3 * std::sin(2.0 * kPi * 4100.0 * t) +
                                       0.2 * std::sin(2.0 * kPi * 37.0 * t));
            envelope[i] = ((i / 11) % 2 == 0) ? -row.mEnvelopeStep : row.mEnvelopeStep;
        }
        const SStereo out = rig.RunMono(in, envelope);
        const double base = static_cast<double>(row.mMultiplier) * rig.mEq.GetTrackedFrequency();
        const std::vector<double> expected =
            ReferenceOutput(in, envelope, sr, base * std::exp2(row.mLow / 12.0), base * std::exp2(row.mHigh / 12.0),
                            row.mLow<96.0f, row.mHigh> 0.0f, row.mAmount);
        // The same model with the cutoffs held for each block differs clearly: the sweep is per sample.
        std::vector<float> heldEnvelope(envelope);
        for (size_t i = 0; i < count; ++i)
        {
            heldEnvelope[i] = envelope[i - i % rig.mBlockSize];
        }
        const std::vector<double> held =
            ReferenceOutput(in, heldEnvelope, sr, base * std::exp2(row.mLow / 12.0), base * std::exp2(row.mHigh / 12.0),
                            row.mLow<96.0f, row.mHigh> 0.0f, row.mAmount);
        double maxError = 0.0;
        double maxHeldDifference = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            maxError = std::max(maxError, std::fabs(out.mLeft[i] - expected[i]));
            maxHeldDifference = std::max(maxHeldDifference, std::fabs(held[i] - expected[i]));
            ASSERT_EQ(out.mLeft[i], out.mRight[i]);
        }
        EXPECT_LT(maxError, 2e-4) << "note " << row.mNote << " low " << row.mLow << " high " << row.mHigh;
        EXPECT_GT(maxHeldDifference, 0.02) << "note " << row.mNote << " low " << row.mLow << " high " << row.mHigh;
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Switching filters on and off

// A change of one cutoff across its off position. The cutoff itself moves by half a semitone at most, so what the
// output shows is the switch and its fade.
struct SSwitchCase
{
    uint32_t mParam;
    float mFrom;
    float mTo;
    float mNote;
    float mMultiplier;
    bool mLowPassAfter;
    bool mHighPassAfter;
    double mToneFreq;
};

class EngineEQSwitch : public ::testing::TestWithParam<std::tuple<float, SSwitchCase>>
{
};

// The low-pass rows sit at 31.6 Hz (note 0, multiplier 1/64, 95.5 semitones), the high-pass rows at 452.9 Hz (note
// 69, 0.5 semitones); the tones are strongly changed by the filter, so switching without a fade would jump.
INSTANTIATE_TEST_SUITE_P(
    SampleRatesAndSwitches, EngineEQSwitch,
    ::testing::Combine(
        ::testing::ValuesIn(kSampleRates),
        ::testing::Values(SSwitchCase{EngineEQ::eLPFCutoff, 96.0f, 95.5f, 0.0f, 0.015625f, true, false, 220.0},
                          SSwitchCase{EngineEQ::eLPFCutoff, 95.5f, 96.0f, 0.0f, 0.015625f, false, false, 220.0},
                          SSwitchCase{EngineEQ::eHPFCutoff, 0.0f, 0.5f, 69.0f, 1.0f, false, true, 300.0},
                          SSwitchCase{EngineEQ::eHPFCutoff, 0.5f, 0.0f, 69.0f, 1.0f, false, false, 300.0})));

TEST_P(EngineEQSwitch, SwitchFadesOutAndBackInWithoutAClick)
{
    const float rate = std::get<0>(GetParam());
    const SSwitchCase sw = std::get<1>(GetParam());
    const double sr = rate;
    CEqRig rig(rate);
    rig.Set(EngineEQ::eKeyTrackNote, sw.mNote);
    rig.Set(EngineEQ::eKeyTrackMultiplier, sw.mMultiplier);
    rig.Set(sw.mParam, sw.mFrom);
    const uint32_t block = rig.mBlockSize;
    const size_t switchFrame = static_cast<size_t>(block) * 40;
    const size_t count = switchFrame + static_cast<size_t>(0.1 * sr);
    const float amplitude = 0.8f;
    const std::vector<float> left = Sine(sw.mToneFreq, sr, count, amplitude);
    const std::vector<float> right = Scaled(left, -0.5f);

    const SStereo out = rig.Run(left, right, {},
                                [&](size_t frame)
                                {
                                    if (frame == switchFrame)
                                    {
                                        rig.Set(sw.mParam, sw.mTo);
                                    }
                                });

    // One full fade takes 10 ms.
    const auto fadeLength = static_cast<size_t>(std::ceil(0.01 * sr));
    // The output reaches silence one fade after the change and stays silent up to the next block boundary; the
    // filter switches there and the output comes back over another fade.
    size_t silentFrom = switchFrame;
    while (silentFrom < count && out.mLeft[silentFrom] != 0.0f)
    {
        ++silentFrom;
    }
    ASSERT_LT(silentFrom, count);
    EXPECT_GE(silentFrom + 2, switchFrame + fadeLength);
    EXPECT_LE(silentFrom, switchFrame + fadeLength + 1);
    const size_t resumeFrame = (silentFrom / block + 1) * block;
    for (size_t i = silentFrom; i < resumeFrame; ++i)
    {
        ASSERT_EQ(out.mLeft[i], 0.0f) << i;
        ASSERT_EQ(out.mRight[i], 0.0f) << i;
    }
    // Before the change and during the fade out the old setting runs, scaled down.
    for (size_t i = 0; i < silentFrom; ++i)
    {
        ASSERT_LE(std::fabs(out.mLeft[i]), amplitude * 1.01f) << i;
    }

    // After the switch the output is a freshly started equaliser in the new setting, faded in.
    CEqRig fresh(rate);
    fresh.Set(EngineEQ::eKeyTrackNote, sw.mNote);
    fresh.Set(EngineEQ::eKeyTrackMultiplier, sw.mMultiplier);
    fresh.Set(sw.mParam, sw.mTo);
    const std::vector<float> tailL(left.begin() + static_cast<std::ptrdiff_t>(resumeFrame), left.end());
    const std::vector<float> tailR(right.begin() + static_cast<std::ptrdiff_t>(resumeFrame), right.end());
    const SStereo reference = fresh.Run(tailL, tailR);
    for (size_t j = 0; j < tailL.size(); ++j)
    {
        const float gain = std::min(1.0f, static_cast<float>(j + 1) / static_cast<float>(fadeLength));
        ASSERT_NEAR(out.mLeft[resumeFrame + j], reference.mLeft[j] * gain, 1e-3f) << j;
        ASSERT_NEAR(out.mRight[resumeFrame + j], reference.mRight[j] * gain, 1e-3f) << j;
        if (j > fadeLength)
        {
            ASSERT_EQ(out.mLeft[resumeFrame + j], reference.mLeft[j]) << j;
        }
    }
    EXPECT_EQ(rig.mEq.IsLowPassOn(), sw.mLowPassAfter);
    EXPECT_EQ(rig.mEq.IsHighPassOn(), sw.mHighPassAfter);
    EXPECT_FALSE(rig.mEq.IsSwitchPending());

    // No click: no step larger than the tone's own steepest step plus the fade's slope.
    double inputStep = 0.0;
    double outputStep = 0.0;
    for (size_t i = 1; i < count; ++i)
    {
        inputStep = std::max(inputStep, static_cast<double>(std::fabs(left[i] - left[i - 1])));
        outputStep = std::max(outputStep, static_cast<double>(std::fabs(out.mLeft[i] - out.mLeft[i - 1])));
        ASSERT_TRUE(IsNormalOrZero(out.mLeft[i]) && IsNormalOrZero(out.mRight[i])) << i;
    }
    EXPECT_LE(outputStep, 1.1 * inputStep + 1.1 * amplitude / static_cast<double>(fadeLength));
}

TEST(EngineEQ, CrossingsDuringOneFadeEndInTheLatestPosition)
{
    CEqRig rig(44100.0f);
    const uint32_t block = rig.mBlockSize;
    const std::vector<float> in = Sine(330.0, 44100.0, 100 * block, 0.5);
    const SStereo out = rig.RunMono(in, {},
                                    [&](size_t frame)
                                    {
                                        if (frame == 10 * block)
                                        {
                                            rig.Set(EngineEQ::eLPFCutoff, 12.0f);
                                        }
                                        if (frame == 12 * block)
                                        {
                                            rig.Set(EngineEQ::eLPFCutoff, 96.0f);
                                        }
                                    });
    // The low-pass never ran, the fade still went down and up, and the stage ends as a pass-through.
    for (const bool on : rig.mLowPassOnAfterBlock)
    {
        EXPECT_FALSE(on);
    }
    EXPECT_NE(std::find(out.mLeft.begin() + 10 * block, out.mLeft.begin() + 30 * block, 0.0f),
              out.mLeft.begin() + 30 * block);
    for (size_t i = 60 * block; i < in.size(); ++i)
    {
        ASSERT_EQ(out.mLeft[i], in[i]);
    }
}

TEST(EngineEQ, ResetSwitchesAtOnceWithoutAFade)
{
    struct SRow
    {
        const char* mCase;
        uint32_t mBlocksBeforeReset; // blocks run between the change and the reset (0: reset in the same block)
    };
    for (const SRow& row : {SRow{"change then reset", 0}, SRow{"reset during the fade", 3}})
    {
        CEqRig rig(44100.0f);
        const uint32_t block = rig.mBlockSize;
        rig.RunMono(Sine(330.0, 44100.0, 10 * block, 0.5));
        rig.Set(EngineEQ::eLPFCutoff, 12.0f);
        if (row.mBlocksBeforeReset > 0)
        {
            rig.RunMono(Sine(330.0, 44100.0, row.mBlocksBeforeReset * block, 0.5));
            EXPECT_TRUE(rig.mEq.IsSwitchPending()) << row.mCase;
        }
        rig.mEq.Reset(false);
        const std::vector<float> in = Sine(330.0, 44100.0, 20 * block, 0.5);
        const SStereo out = rig.RunMono(in);
        EXPECT_TRUE(rig.mEq.IsLowPassOn()) << row.mCase;
        EXPECT_FALSE(rig.mEq.IsSwitchPending()) << row.mCase;

        CEqRig fresh(44100.0f);
        fresh.Set(EngineEQ::eLPFCutoff, 12.0f);
        const SStereo expected = fresh.RunMono(in);
        EXPECT_EQ(out.mLeft, expected.mLeft) << row.mCase;
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// State

TEST(EngineEQ, ResetClearsTheFilterStatesAndKeepsTheFlags)
{
    for (const bool useModuleReset : {false, true})
    {
        CEqRig rig(44100.0f);
        rig.Set(EngineEQ::eLPFCutoff, 0.0f);
        rig.Set(EngineEQ::eHPFCutoff, 12.0f);
        const uint32_t block = rig.mBlockSize;
        rig.RunMono(Sine(700.0, 44100.0, 50 * block, 0.7));

        // Without a reset the filters ring on after the input stops.
        CEqRig ringing(44100.0f);
        ringing.Set(EngineEQ::eLPFCutoff, 0.0f);
        ringing.Set(EngineEQ::eHPFCutoff, 12.0f);
        ringing.RunMono(Sine(700.0, 44100.0, 50 * block, 0.7));
        const SStereo tail = ringing.RunMono(std::vector<float>(block, 0.0f));
        EXPECT_GT(std::fabs(tail.mLeft[0]), 1e-3f);

        if (useModuleReset)
        {
            rig.mEq.Reset(true);
        }
        else
        {
            rig.mEq.DoReset(true);
        }
        const SStereo silent = rig.RunMono(std::vector<float>(block, 0.0f));
        for (uint32_t i = 0; i < block; ++i)
        {
            ASSERT_EQ(silent.mLeft[i], 0.0f) << i;
            ASSERT_EQ(silent.mRight[i], 0.0f) << i;
        }
        EXPECT_TRUE(rig.mEq.IsLowPassOn());
        EXPECT_TRUE(rig.mEq.IsHighPassOn());
    }
}

TEST_P(EngineEQRates, DecayingTailsNeverTurnDenormal)
{
    const double sr = GetParam();
    CEqRig rig(GetParam());
    rig.Set(EngineEQ::eLPFCutoff, 0.0f);
    rig.Set(EngineEQ::eHPFCutoff, 1.0f);
    rig.Set(EngineEQ::eKeyTrackNote, 30.0f);
    const auto toneLength = static_cast<size_t>(0.2 * sr);
    std::vector<float> in = Sine(50.0, sr, toneLength + static_cast<size_t>(2.0 * sr), 0.9);
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(toneLength), in.end(), 0.0f);
    const SStereo out = rig.RunMono(in);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_TRUE(IsNormalOrZero(out.mLeft[i])) << i << ": " << out.mLeft[i];
    }
    EXPECT_LT(std::fabs(out.mLeft.back()), 1e-15f);
}

// ---------------------------------------------------------------------------------------------------------------------
// Blocks and wiring

TEST(EngineEQ, BlockSplittingDoesNotChangeTheResult)
{
    // A long block (beyond the maximum block size, not a multiple of 4) gives the same output as short blocks.
    const double sr = 44100.0;
    const size_t count = 44 * 30;
    const std::vector<float> in = Sine(500.0, sr, count, 0.5);
    std::vector<float> envelope(count);
    for (size_t i = 0; i < count; ++i)
    {
        envelope[i] = std::sin(static_cast<float>(i) * 0.003f);
    }
    auto configure = [](CEqRig& rig)
    {
        rig.Set(EngineEQ::eLPFCutoff, 20.0f);
        rig.Set(EngineEQ::eHPFCutoff, 5.0f);
        rig.Set(EngineEQ::ePitchEnvAmount, 0.7f);
    };
    CEqRig shortBlocks(44100.0f, 44);
    configure(shortBlocks);
    const SStereo expected = shortBlocks.Run(in, in, envelope, {}, 4);
    CEqRig longBlocks(44100.0f, 44);
    configure(longBlocks);
    const SStereo actual = longBlocks.Run(in, in, envelope, {}, 102);
    for (size_t i = 0; i < count; ++i)
    {
        ASSERT_NEAR(actual.mLeft[i], expected.mLeft[i], 1e-6f) << i;
    }
}

TEST(EngineEQ, MissingChannelsAreHandled)
{
    EngineEQ eq;
    eq.Init(44100.0f, 44);
    eq.SetParameterValue(EngineEQ::eLPFCutoff, 12.0f);
    eq.SetParameterValue(EngineEQ::eKeyTrackNote, 69.0f);
    eq.SetParameterValue(EngineEQ::eKeyTrackMultiplier, 1.0f);
    eq.SetParameterValue(EngineEQ::ePitchEnvAmount, 1.0f);
    const std::vector<float> in = Sine(300.0, 44100.0, 44, 0.5);
    std::vector<float> outL(44, 9.0f);
    std::vector<float> outR(44, 9.0f);
    float* inputs[2] = {const_cast<float*>(in.data()), const_cast<float*>(in.data())};
    float* outputs[2] = {outL.data(), outR.data()};

    // Without the envelope input the cutoffs stay at their base.
    ModuleBlock block;
    block.mInputs = inputs;
    block.mNumInputs = 2;
    block.mOutputs = outputs;
    block.mNumOutputs = 2;
    block.mNumFrames = 44;
    EXPECT_TRUE(RunModuleBlock(eq, block));
    CEqRig reference(44100.0f, 44);
    reference.Set(EngineEQ::eLPFCutoff, 12.0f);
    reference.Set(EngineEQ::ePitchEnvAmount, 1.0f);
    const SStereo expected = reference.RunMono(in, std::vector<float>(44, 0.0f));
    EXPECT_EQ(outL, expected.mLeft);

    // Without audio inputs the outputs are silent; without outputs nothing is written.
    block.mNumInputs = 0;
    EXPECT_TRUE(RunModuleBlock(eq, block));
    EXPECT_EQ(outL, std::vector<float>(44, 0.0f));
    block.mNumInputs = 2;
    block.mNumOutputs = 0;
    EXPECT_TRUE(RunModuleBlock(eq, block));
}

TEST(EngineEQ, BlocksAllocateNothing)
{
    CEqRig rig(48000.0f);
    const uint32_t block = rig.mBlockSize;
    const std::vector<float> in = Sine(440.0, 48000.0, 200 * block, 0.5);
    std::vector<float> envelope(in.size());
    for (size_t i = 0; i < envelope.size(); ++i)
    {
        envelope[i] = std::sin(static_cast<float>(i) * 0.001f);
    }
    rig.Set(EngineEQ::ePitchEnvAmount, 0.3f);
    rig.mLowPassOnAfterBlock.reserve(1000);
    // Warm up the output vectors of the rig outside the count: Run allocates its result first.
    std::size_t allocations = 0;
    rig.Run(in, in, envelope,
            [&](size_t frame)
            {
                if (frame == block)
                {
                    enginetest::StartCountingAllocations();
                }
                const auto index = frame / block;
                rig.Set(EngineEQ::eLPFCutoff, (index / 30) % 2 == 0 ? 12.0f : 96.0f);
                rig.Set(EngineEQ::eHPFCutoff, (index / 45) % 2 == 0 ? 0.0f : 3.0f);
                rig.Set(EngineEQ::eKeyTrackNote, static_cast<float>(40 + index % 40));
                if (frame + block >= in.size())
                {
                    allocations = enginetest::StopCountingAllocations();
                }
            });
    EXPECT_EQ(allocations, 0u);
}

} // namespace
