#include "tessaroprocessor/sources/SubEngine.h"

#include "basictools/RealFFTSetup.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

// One state of a data block: (harmonic number, value) pairs, at most 16.
using SState = std::vector<std::pair<int32_t, float>>;

void PutInt(std::vector<uint8_t>& bytes, size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

void PutFloat(std::vector<uint8_t>& bytes, size_t offset, float value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// A state data block: every entry empty (-1) except those listed.
std::vector<uint8_t> MakeBlock(const std::vector<SState>& states)
{
    std::vector<uint8_t> bytes(8 + states.size() * 16 * 8, 0);
    PutInt(bytes, 4, static_cast<int32_t>(states.size()));
    for (size_t s = 0; s < states.size(); ++s)
    {
        for (size_t e = 0; e < 16; ++e)
        {
            const size_t offset = 8 + 8 * (16 * s + e);
            if (e < states[s].size())
            {
                PutInt(bytes, offset, states[s][e].first - 1);
                PutFloat(bytes, offset + 4, states[s][e].second);
            }
            else
            {
                PutInt(bytes, offset, -1);
            }
        }
    }
    return bytes;
}

// The same harmonics with phase offsets 0.
std::vector<uint8_t> MakeZeroPhases(const std::vector<SState>& states)
{
    std::vector<SState> phases = states;
    for (SState& state : phases)
    {
        for (auto& entry : state)
        {
            entry.second = 0.0f;
        }
    }
    return MakeBlock(phases);
}

uint32_t BlockLength(float sampleRate)
{
    return 4u * static_cast<uint32_t>(std::lround(sampleRate * 11.0f / 44100.0f));
}

float NoteFrequency(int note)
{
    return 440.0f * std::exp2((static_cast<float>(note) - 69.0f) / 12.0f);
}

// Drives a sub engine block by block and collects its four outputs.
class CSubRunner
{
public:
    explicit CSubRunner(float sampleRate) : mSampleRate(sampleRate), mFrames(BlockLength(sampleRate))
    {
        for (uint32_t i = 0; i < SubEngine::eNumInputs; ++i)
        {
            mStorage[i].assign(mFrames + 8, 0.0f);
            mInputs[i] = mStorage[i].data() + 4;
        }
        for (uint32_t o = 0; o < 4; ++o)
        {
            mOutStorage[o].assign(mFrames, 0.0f);
            mOutputs[o] = mOutStorage[o].data();
        }
        mBlock.mInputs = mInputs.data();
        mBlock.mNumInputs = SubEngine::eNumInputs;
        mBlock.mOutputs = mOutputs.data();
        mBlock.mNumOutputs = 4;
        mBlock.mNumFrames = mFrames;
    }

    void SetModulation(uint32_t input, float value)
    {
        mStorage[input][3] = 1.0f;
        mStorage[input][4] = value;
    }
    void SetPitchEnvelope(float value)
    {
        for (uint32_t i = 0; i < mFrames; ++i)
        {
            mInputs[0][i] = value;
        }
    }

    // Runs enough blocks for at least `samples` frames; appends the outputs to mOut.
    void Render(SubEngine& engine, size_t samples)
    {
        while (samples > 0)
        {
            ASSERT_TRUE(RunModuleBlock(engine, mBlock));
            for (uint32_t o = 0; o < 4; ++o)
            {
                mOut[o].insert(mOut[o].end(), mOutputs[o], mOutputs[o] + mFrames);
            }
            samples = samples > mFrames ? samples - mFrames : 0;
        }
    }
    void Clear()
    {
        for (auto& out : mOut)
        {
            out.clear();
        }
    }

    float mSampleRate;
    uint32_t mFrames;
    std::array<std::vector<float>, SubEngine::eNumInputs> mStorage;
    std::array<float*, SubEngine::eNumInputs> mInputs{};
    std::array<std::vector<float>, 4> mOutStorage;
    std::array<float*, 4> mOutputs{};
    std::array<std::vector<float>, 4> mOut;
    ModuleBlock mBlock;
};

// Frequency from the upward zero crossings (linearly interpolated) of a signal.
double ZeroCrossingFrequency(const std::vector<float>& signal, size_t start, double sampleRate)
{
    double first = -1.0;
    double last = -1.0;
    size_t count = 0;
    for (size_t i = start + 1; i < signal.size(); ++i)
    {
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (count == 0)
            {
                first = t;
            }
            last = t;
            ++count;
        }
    }
    if (count < 3)
    {
        return 0.0;
    }
    return static_cast<double>(count - 1) * sampleRate / (last - first);
}

double Rms(const std::vector<float>& signal, size_t start, size_t count)
{
    double sum = 0.0;
    for (size_t i = start; i < start + count; ++i)
    {
        sum += static_cast<double>(signal[i]) * signal[i];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

// Hann-windowed magnitude spectrum of `n` samples from `start`, scaled so that a sine of amplitude A centred on a bin
// reads A there.
std::vector<float> Spectrum(const std::vector<float>& signal, size_t start, size_t n)
{
    RealFFTSetup fft(n);
    std::vector<float> data(fft.GetSpectrumSize(), 0.0f);
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        data[i] = static_cast<float>(signal[start + i] * w);
    }
    fft.ForwardInPlace(data.data());
    std::vector<float> magnitude(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        magnitude[k] = 4.0f * std::hypot(data[2 * k], data[2 * k + 1]) / static_cast<float>(n);
    }
    return magnitude;
}

std::string Name(SubEngine& engine, uint32_t id)
{
    FixedParamNameBuffer<128> name;
    engine.GetParameterName(id, name);
    return std::string(name.GetView());
}

// An engine at `sampleRate` playing `frequency` with the fundamental at 0 dB and the harmonics off.
void SetUpFundamental(SubEngine& engine, float sampleRate, float frequency)
{
    engine.SetParameterValue(SubEngine::eFreq, frequency);
    engine.SetParameterNormalized(SubEngine::eFundamentalVolume, 1.0f);
    engine.Init(sampleRate, BlockLength(sampleRate));
}

TEST(SubEngine, ParameterTable)
{
    struct SRow
    {
        uint32_t mId;
        const char* mName;
        uint32_t mKind;
        float mMin;
        float mMax;
        float mInitial;
    };
    const uint32_t discrete = ModuleParam::eKindDiscrete;
    const SRow rows[] = {
        {0, "Bypass", discrete, 0.0f, 1.0f, 0.0f},
        {1, "Freq", 1, 0.01f, 40000.0f, 0.01f},
        {2, "Octave", discrete, -2.0f, 2.0f, 0.0f},
        {3, "Coarse", 1, -36.0f, 36.0f, 0.0f},
        {4, "Fine", 1, -1.0f, 1.0f, 0.0f},
        {5, "SubTranspose", discrete, -2.0f, 0.0f, 0.0f},
        {6, "PitchEnvAmount", 1, 0.0f, 1.0f, 0.0f},
        {7, "Detune", 4, 0.0f, 1.0f, 0.0f},
        {8, "DetuneMode", discrete, 0.0f, 1.0f, 0.0f},
        {9, "Width", 1, 0.0f, 1.0f, 0.0f},
        {10, "Morph", 1, 0.0f, 1.0f, 0.0f},
        {11, "FundamentalVolume", 4, -70.0f, 0.0f, -70.0f},
        {12, "HarmonicsVolume", 4, -70.0f, 0.0f, -70.0f},
        {13, "ConfFundamentalOnly", discrete, 0.0f, 1.0f, 0.0f},
        {14, "EditorGUIOpened", discrete, 0.0f, 1.0f, 0.0f},
        {15, "MorphEditorGUI", 1, 0.0f, 1.0f, 0.0f},
    };
    SubEngine engine;
    ASSERT_EQ(engine.GetNumParameters(), 16u);
    EXPECT_EQ(engine.GetNumInputs(), 11u);
    EXPECT_EQ(engine.GetNumOutputs(), 4u);
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mName);
        ModuleParam& param = engine.GetParameter(row.mId);
        EXPECT_EQ(Name(engine, row.mId), std::string("SubEngine_") + row.mName);
        EXPECT_EQ(param.mMappingKind, row.mKind);
        EXPECT_FLOAT_EQ(std::min(param.mMin, param.mMax), row.mMin);
        EXPECT_FLOAT_EQ(std::max(param.mMin, param.mMax), row.mMax);
        EXPECT_FLOAT_EQ(engine.GetParameterValue(row.mId), row.mInitial);
    }
    // The level curves: exponential with curvature -3.151, so the middle of the travel sits high in dB.
    ModuleParam& level = engine.GetParameter(SubEngine::eFundamentalVolume);
    const float expected = -70.0f + 70.0f * (std::exp(-3.151f * 0.5f) - 1.0f) / (std::exp(-3.151f) - 1.0f);
    EXPECT_NEAR(level.NormalizedToPlain(0.5f), expected, 1e-3f);
    ModuleParam& detune = engine.GetParameter(SubEngine::eDetune);
    EXPECT_NEAR(detune.NormalizedToPlain(0.5f), (std::exp(2.0f) - 1.0f) / (std::exp(4.0f) - 1.0f), 1e-5f);
    EXPECT_FLOAT_EQ(engine.GetParameter(SubEngine::eOctave).mStepCount, 5.0f);
    EXPECT_FLOAT_EQ(engine.GetParameter(SubEngine::eSubTranspose).mStepCount, 3.0f);

    EXPECT_EQ(SubRatios, (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
    EXPECT_FLOAT_EQ(engine.GetSilenceFloor(), 0.000316228f);
    engine.Init(48000.0f, 48);
    EXPECT_FLOAT_EQ(engine.GetMaxIncrement(), 65536.0f / 48000.0f * 16000.0f);

    SubEngine named("Other");
    EXPECT_EQ(Name(named, SubEngine::eMorph), "Other_Morph");
}

TEST(SubEngine, SineTableEndsWhereItStarts)
{
    const float* table = SubEngine::GetSineTable();
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_EQ(table[65536], table[0]);
    EXPECT_FLOAT_EQ(table[16384], 1.0f);
    EXPECT_NEAR(table[49152], -1.0f, 1e-7f);
}

TEST(SubEngine, FundamentalPlaysTheNoteAtEveryRate)
{
    for (float sampleRate : {44100.0f, 48000.0f, 96000.0f})
    {
        for (int note : {36, 60, 69, 96})
        {
            SCOPED_TRACE(::testing::Message() << "rate " << sampleRate << " note " << note);
            SubEngine engine;
            const float frequency = NoteFrequency(note);
            SetUpFundamental(engine, sampleRate, frequency);
            CSubRunner runner(sampleRate);
            runner.Render(engine, static_cast<size_t>(sampleRate));
            const double measured = ZeroCrossingFrequency(runner.mOut[0], 0, sampleRate);
            const double cents = 1200.0 * std::log2(measured / frequency);
            EXPECT_NEAR(cents, 0.0, 2.0);
            // 0 dB: a full-scale sine, on both fundamental outputs; the harmonics are off.
            EXPECT_NEAR(Rms(runner.mOut[0], 0, runner.mOut[0].size()), std::sqrt(0.5), 0.01);
            EXPECT_EQ(runner.mOut[0], runner.mOut[1]);
            EXPECT_EQ(Rms(runner.mOut[2], 0, runner.mOut[2].size()), 0.0);
        }
    }
}

TEST(SubEngine, SubTransposeAndTranspositionMoveTheFundamental)
{
    struct SCase
    {
        float mSubTranspose;
        float mOctave;
        float mCoarse;
        double mFactor;
    };
    const SCase cases[] = {
        {-2.0f, 0.0f, 0.0f, 0.25},
        {-1.0f, 0.0f, 0.0f, 0.5},
        {0.0f, 0.0f, 0.0f, 1.0},
        {0.0f, 1.0f, 0.0f, 2.0},
        {0.0f, 0.0f, 7.0f, std::exp2(7.0 / 12.0)},
        {-1.0f, -1.0f, 12.0f, 0.5},
    };
    const float sampleRate = 48000.0f;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "sub " << c.mSubTranspose << " octave " << c.mOctave);
        SubEngine engine;
        engine.SetParameterValue(SubEngine::eSubTranspose, c.mSubTranspose);
        engine.SetParameterValue(SubEngine::eOctave, c.mOctave);
        engine.SetParameterValue(SubEngine::eCoarse, c.mCoarse);
        SetUpFundamental(engine, sampleRate, 440.0f);
        EXPECT_FLOAT_EQ(engine.GetSubRatio(), 1.0f); // not read before the first block
        CSubRunner runner(sampleRate);
        runner.Render(engine, 24000);
        EXPECT_FLOAT_EQ(engine.GetSubRatio(), static_cast<float>(std::exp2(c.mSubTranspose)));
        const double measured = ZeroCrossingFrequency(runner.mOut[0], 0, sampleRate);
        EXPECT_NEAR(1200.0 * std::log2(measured / (440.0 * c.mFactor)), 0.0, 2.0);
    }
}

TEST(SubEngine, FundamentalAtOrAbove16kHzIsSilentUnlessTransposedBelow)
{
    const float sampleRate = 48000.0f;
    SubEngine engine;
    SetUpFundamental(engine, sampleRate, 17000.0f);
    CSubRunner runner(sampleRate);
    runner.Render(engine, 4800);
    EXPECT_EQ(Rms(runner.mOut[0], 0, runner.mOut[0].size()), 0.0);

    // The sub modulation input moves "SubTranspose" one step down (normalized 1 -> 0.5): 8.5 kHz sounds.
    runner.SetModulation(SubEngine::eInSubTranspose, -0.5f);
    runner.Clear();
    runner.Render(engine, 4800);
    EXPECT_FLOAT_EQ(engine.GetSubRatio(), 0.5f);
    EXPECT_NEAR(ZeroCrossingFrequency(runner.mOut[0], 0, sampleRate), 8500.0, 8500.0 * 0.002);
}

TEST(SubEngine, PitchEnvelopeSpansSixOctaves)
{
    const float sampleRate = 48000.0f;
    SubEngine engine;
    engine.SetParameterValue(SubEngine::ePitchEnvAmount, 0.5f);
    SetUpFundamental(engine, sampleRate, 200.0f);
    CSubRunner runner(sampleRate);
    runner.SetPitchEnvelope(1.0f / 3.0f); // 0.5 x 6 x 1/3 = one octave up
    runner.Render(engine, 24000);
    EXPECT_NEAR(ZeroCrossingFrequency(runner.mOut[0], 0, sampleRate), 400.0, 400.0 * 0.002);
}

// 48 kHz, an 8192-point analysis: the note sits on bin 64 (375 Hz), so every harmonic sits on a bin.
class SubEngineHarmonics : public ::testing::Test
{
protected:
    static constexpr float kRate = 48000.0f;
    static constexpr size_t kN = 8192;
    static constexpr float kNote = 375.0f;

    SubEngineHarmonics() : mRunner(kRate) {}

    void Start(const std::vector<SState>& states, float note = kNote)
    {
        const std::vector<uint8_t> amplitudes = MakeBlock(states);
        const std::vector<uint8_t> phases = MakeZeroPhases(states);
        ASSERT_TRUE(
            mEngine.GetPartialTable().SetStateData(amplitudes.data(), amplitudes.size(), PartialTable::eAmplitude));
        ASSERT_TRUE(mEngine.GetPartialTable().SetStateData(phases.data(), phases.size(), PartialTable::ePhase));
        mEngine.SetParameterValue(SubEngine::eFreq, note);
        mEngine.SetParameterNormalized(SubEngine::eHarmonicsVolume, 1.0f);
        mEngine.Init(kRate, mRunner.mFrames);
    }

    // Amplitude of the sine at `frequency` (on a bin) in output `channel`, analysed after `skip` samples.
    float Level(uint32_t channel, float frequency, size_t skip = 4800)
    {
        const std::vector<float> spectrum = Spectrum(mRunner.mOut[channel], skip, kN);
        return spectrum[static_cast<size_t>(std::lround(frequency * kN / kRate))];
    }

    SubEngine mEngine;
    CSubRunner mRunner;
};

TEST_F(SubEngineHarmonics, StateAmplitudesGiveTheHarmonicLevels)
{
    Start({{{1, 0.8f}, {2, 0.5f}, {3, 0.25f}, {7, 0.1f}}});
    mRunner.Render(mEngine, 4800 + kN);
    for (uint32_t channel : {2u, 3u})
    {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(Level(channel, kNote), 0.8f, 0.01f);
        EXPECT_NEAR(Level(channel, 2 * kNote), 0.5f, 0.01f);
        EXPECT_NEAR(Level(channel, 3 * kNote), 0.25f, 0.005f);
        EXPECT_NEAR(Level(channel, 7 * kNote), 0.1f, 0.003f);
        EXPECT_LT(Level(channel, 4 * kNote), 1e-4f);
        EXPECT_LT(Level(channel, 5 * kNote), 1e-4f);
    }
    // "FundamentalVolume" at normalized 0: the sub outputs are exactly silent.
    EXPECT_EQ(Rms(mRunner.mOut[0], 0, mRunner.mOut[0].size()), 0.0);
}

TEST_F(SubEngineHarmonics, HarmonicsVolumeScalesAndSilences)
{
    Start({{{2, 1.0f}}});
    mEngine.SetParameterValue(SubEngine::eHarmonicsVolume, -12.0f);
    mRunner.Render(mEngine, 4800 + kN);
    EXPECT_NEAR(Level(2, 2 * kNote), std::pow(10.0f, -12.0f / 20.0f), 0.005f);

    mEngine.SetParameterNormalized(SubEngine::eHarmonicsVolume, 0.0f);
    mRunner.Clear();
    mRunner.Render(mEngine, 4800 + kN);
    EXPECT_EQ(Rms(mRunner.mOut[2], 4800, kN), 0.0);
    EXPECT_EQ(Rms(mRunner.mOut[3], 4800, kN), 0.0);
}

TEST_F(SubEngineHarmonics, MorphInterpolatesBetweenStates)
{
    Start({{{2, 0.2f}, {3, 0.9f}}, {{2, 0.6f}, {3, 0.3f}}, {{2, 1.0f}, {3, 0.0f}}});
    struct SCase
    {
        float mMorph;
        float mSecond;
        float mThird;
    };
    const SCase cases[] = {{0.0f, 0.2f, 0.9f}, {0.25f, 0.4f, 0.6f}, {0.5f, 0.6f, 0.3f}, {1.0f, 1.0f, 0.0f}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mMorph);
        mEngine.SetParameterValue(SubEngine::eMorph, c.mMorph);
        mRunner.Clear();
        mRunner.Render(mEngine, 4800 + kN);
        EXPECT_NEAR(Level(2, 2 * kNote), c.mSecond, 0.01f);
        EXPECT_NEAR(Level(2, 3 * kNote), c.mThird, 0.01f);
    }
    // The modulation input adds to the normalized position; with the editor open "MorphEditorGUI" takes over.
    mEngine.SetParameterValue(SubEngine::eMorph, 0.0f);
    mRunner.SetModulation(SubEngine::eInMorph, 0.5f);
    mRunner.Clear();
    mRunner.Render(mEngine, 4800 + kN);
    EXPECT_NEAR(Level(2, 2 * kNote), 0.6f, 0.01f);

    mRunner.SetModulation(SubEngine::eInMorph, 0.0f);
    mEngine.SetParameterValue(SubEngine::eMorph, 1.0f);
    mEngine.SetParameterNormalized(SubEngine::eEditorGUIOpened, 1.0f);
    mEngine.SetParameterValue(SubEngine::eMorphEditorGUI, 0.25f); // overwritten by "Morph" when the editor opens
    mRunner.Clear();
    mRunner.Render(mEngine, 4800 + kN);
    EXPECT_TRUE(mEngine.IsEditorOpen());
    EXPECT_NEAR(Level(2, 2 * kNote), 1.0f, 0.01f);
    mEngine.SetParameterValue(SubEngine::eMorphEditorGUI, 0.5f);
    mRunner.Clear();
    mRunner.Render(mEngine, 4800 + kN);
    EXPECT_NEAR(Level(2, 2 * kNote), 0.6f, 0.01f);
}

TEST_F(SubEngineHarmonics, OscillatorsAt16kHzAndAboveAreNotRendered)
{
    // Note on bin 176 (1031.25 Hz): harmonics 11..15 lie below 16 kHz, 16..26 above (26 would alias to 21187.5 Hz).
    std::vector<SState> states(1);
    for (int32_t h = 11; h <= 26; ++h)
    {
        states[0].push_back({h, 0.1f});
    }
    const float note = 176.0f * kRate / kN;
    Start(states, note);
    mEngine.SetParameterNormalized(SubEngine::eFundamentalVolume, 1.0f);
    mRunner.Render(mEngine, 4800 + kN);
    const std::vector<float> spectrum = Spectrum(mRunner.mOut[2], 4800, kN);
    for (size_t k = 0; k < spectrum.size(); ++k)
    {
        const size_t nearest = (k + 88) / 176;
        const bool played =
            nearest >= 11 && nearest <= 15 && (k > nearest * 176 ? k - nearest * 176 : nearest * 176 - k) <= 1;
        if (played)
        {
            continue;
        }
        ASSERT_LT(spectrum[k], 1e-4f) << "bin " << k;
    }
    for (int32_t h = 11; h <= 15; ++h)
    {
        EXPECT_NEAR(spectrum[static_cast<size_t>(176 * h)], 0.1f, 0.003f);
    }
}

TEST_F(SubEngineHarmonics, DetuneModeOneWithFullWidthSplitsTheOscillators)
{
    // Harmonic 2 of 1000 Hz: oscillator 1 at ratio 1 + 0.025732556 + c on channel 2 only, oscillator 2 at
    // 1 + 0.025732556 - c on channel 3 only, c = 0.025732556 + 0.005146511.
    mEngine.SetParameterValue(SubEngine::eDetuneMode, 1.0f);
    mEngine.SetParameterNormalized(SubEngine::eDetune, 1.0f);
    mEngine.SetParameterValue(SubEngine::eWidth, 1.0f);
    Start({{{2, 0.5f}}}, 1000.0f);
    mRunner.Render(mEngine, 24000);
    EXPECT_EQ(mEngine.GetDetuneMode(), 1);
    const double c = 0.025732556 + 0.005146511;
    const double f1 = 2000.0 * (1.0 + 0.025732556 + c);
    const double f2 = 2000.0 * (1.0 + 0.025732556 - c);
    EXPECT_NEAR(ZeroCrossingFrequency(mRunner.mOut[2], 2400, kRate), f1, f1 * 0.001);
    EXPECT_NEAR(ZeroCrossingFrequency(mRunner.mOut[3], 2400, kRate), f2, f2 * 0.001);
    EXPECT_NEAR(Rms(mRunner.mOut[2], 2400, 19200), 0.5 / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(Rms(mRunner.mOut[3], 2400, 19200), 0.5 / std::sqrt(2.0), 0.005);
}

TEST_F(SubEngineHarmonics, DetuneModeSwitchFadesOutAndBackIn)
{
    Start({{{1, 1.0f}}});
    mRunner.Render(mEngine, 4800);
    mEngine.SetParameterValue(SubEngine::eDetuneMode, 1.0f);
    mRunner.Clear();
    mRunner.Render(mEngine, 4800);
    EXPECT_EQ(mEngine.GetDetuneMode(), 1);
    // The fade reaches silence within the first 10 ms and the level is back after 20 ms more.
    float quietest = 1.0f;
    for (size_t i = 0; i < 960; ++i)
    {
        quietest = std::min(quietest, std::fabs(mRunner.mOut[2][i]) + std::fabs(mRunner.mOut[3][i]));
    }
    EXPECT_LT(quietest, 1e-3f);
    EXPECT_GT(Rms(mRunner.mOut[2], 2400, 2400), 0.3);
}

TEST_F(SubEngineHarmonics, DroppedHarmonicFadesAndIsRemoved)
{
    Start({{{2, 0.5f}, {3, 0.5f}}});
    mRunner.Render(mEngine, 4800);
    ASSERT_EQ(mEngine.GetPartialTable().GetCount(), 2u);
    const std::vector<SState> next{{{2, 0.5f}}};
    const std::vector<uint8_t> amplitudes = MakeBlock(next);
    const std::vector<uint8_t> phases = MakeZeroPhases(next);
    ASSERT_TRUE(mEngine.GetPartialTable().SetStateData(amplitudes.data(), amplitudes.size(), PartialTable::eAmplitude));
    ASSERT_TRUE(mEngine.GetPartialTable().SetStateData(phases.data(), phases.size(), PartialTable::ePhase));
    EXPECT_EQ(mEngine.GetPartialTable().GetCount(), 2u);
    mRunner.Clear();
    mRunner.Render(mEngine, 4800 + kN);
    EXPECT_EQ(mEngine.GetPartialTable().GetCount(), 1u);
    EXPECT_EQ(mEngine.GetPartialTable()[0].mHarmonic, 2);
    EXPECT_NEAR(Level(2, 2 * kNote), 0.5f, 0.01f);
    EXPECT_LT(Level(2, 3 * kNote), 1e-4f);
}

TEST_F(SubEngineHarmonics, BypassSilencesAndHoldsThePhases)
{
    Start({{{2, 0.5f}}});
    mEngine.SetParameterNormalized(SubEngine::eFundamentalVolume, 1.0f);
    mRunner.Render(mEngine, 480);
    const float before = mEngine.GetPartialTable()[0].mAccumulator1;
    mEngine.SetParameterNormalized(SubEngine::eBypass, 1.0f);
    mRunner.Clear();
    mRunner.Render(mEngine, 4800);
    for (uint32_t o = 0; o < 4; ++o)
    {
        EXPECT_EQ(Rms(mRunner.mOut[o], 0, mRunner.mOut[o].size()), 0.0) << o;
    }
    EXPECT_EQ(mEngine.GetPartialTable()[0].mAccumulator1, before);
}

TEST_F(SubEngineHarmonics, NoteStartRestartsFromTheStartPhase)
{
    Start({{{3, 1.0f}}});
    mEngine.SetParameterNormalized(SubEngine::eFundamentalVolume, 1.0f);
    mRunner.Render(mEngine, 1000);
    mEngine.SetStartPhase(0.25f);
    mEngine.DoReset(false);
    mEngine.Reset(false);
    mRunner.Clear();
    mRunner.Render(mEngine, mRunner.mFrames);
    // First sample: sine of the start phase for the fundamental, of 3 x 0.25 cycles for harmonic 3.
    EXPECT_NEAR(mRunner.mOut[0][0], 1.0f, 1e-4f);
    EXPECT_NEAR(mRunner.mOut[2][0], -1.0f, 1e-4f);
}

TEST_F(SubEngineHarmonics, StaysFiniteAndNormalUnderStress)
{
    std::vector<SState> states(8);
    for (uint32_t s = 0; s < 8; ++s)
    {
        for (int32_t e = 0; e < 16; ++e)
        {
            states[s].push_back({1 + e * 2 + static_cast<int32_t>(s % 2), 0.05f * static_cast<float>((e + s) % 5)});
        }
    }
    Start(states, 110.0f);
    mEngine.SetParameterNormalized(SubEngine::eFundamentalVolume, 1.0f);
    mEngine.SetParameterValue(SubEngine::eWidth, 1.0f);
    mEngine.SetParameterNormalized(SubEngine::eDetune, 0.7f);
    mEngine.SetParameterValue(SubEngine::ePitchEnvAmount, 1.0f);
    for (int round = 0; round < 6; ++round)
    {
        mRunner.SetPitchEnvelope(round % 2 == 0 ? 0.5f : -1.0f);
        mRunner.SetModulation(SubEngine::eInMorph, 0.17f * static_cast<float>(round));
        mRunner.SetModulation(SubEngine::eInWidth, -0.3f * static_cast<float>(round));
        mEngine.SetParameterValue(SubEngine::eDetuneMode, static_cast<float>(round % 2));
        if (round == 3)
        {
            const std::vector<uint8_t> empty = MakeBlock({});
            ASSERT_TRUE(mEngine.GetPartialTable().SetStateData(empty.data(), empty.size(), PartialTable::eAmplitude));
        }
        mRunner.Render(mEngine, 9600);
    }
    for (uint32_t o = 0; o < 4; ++o)
    {
        for (float v : mRunner.mOut[o])
        {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_TRUE(v == 0.0f || std::fabs(v) >= FLT_MIN);
            ASSERT_LT(std::fabs(v), 40.0f);
        }
    }
}

TEST_F(SubEngineHarmonics, ProcessAndDataUpdatesDoNotAllocate)
{
    Start({{{1, 0.5f}, {2, 0.3f}}, {{1, 0.2f}, {5, 0.4f}}});
    mRunner.Render(mEngine, 960);
    const std::vector<uint8_t> amplitudes = MakeBlock({{{3, 0.5f}, {4, 0.3f}}, {{3, 0.2f}, {9, 0.4f}}});
    std::size_t count = 0;
    {
        enginetest::CAllocationCounter counter;
        for (int i = 0; i < 50; ++i)
        {
            if (i == 10)
            {
                mEngine.GetPartialTable().SetStateData(amplitudes.data(), amplitudes.size(), PartialTable::eAmplitude);
            }
            if (i == 20)
            {
                mEngine.SetParameterValue(SubEngine::eDetuneMode, 1.0f);
            }
            RunModuleBlock(mEngine, mRunner.mBlock);
        }
        count = counter.Count();
    }
    EXPECT_EQ(count, 0u);
}

TEST(SubEnginePartialTable, MalformedBlocksAreRefusedAndLeaveTheTable)
{
    const std::vector<uint8_t> good = MakeBlock({{{2, 0.5f}, {4, 0.25f}}, {{2, 0.1f}}});
    auto withEntry = [&](int32_t index, float value)
    {
        std::vector<uint8_t> bytes = good;
        PutInt(bytes, 8 + 8 * 5, index);
        PutFloat(bytes, 12 + 8 * 5, value);
        return bytes;
    };
    std::vector<SState> many(3);
    for (int32_t h = 1; h <= 33; ++h)
    {
        many[static_cast<size_t>((h - 1) / 16)].push_back({h, 0.1f});
    }
    std::vector<uint8_t> nineStates = good;
    PutInt(nineStates, 4, 9);
    std::vector<uint8_t> negativeCount = good;
    PutInt(negativeCount, 4, -1);

    struct SCase
    {
        const char* mName;
        std::vector<uint8_t> mBytes;
        size_t mSize;
    };
    std::vector<SCase> cases;
    cases.push_back({"header only half", std::vector<uint8_t>(good.begin(), good.begin() + 4), 4});
    cases.push_back({"truncated", good, good.size() - 1});
    cases.push_back({"nine states", nineStates, nineStates.size()});
    cases.push_back({"negative state count", negativeCount, negativeCount.size()});
    cases.push_back({"index below -1", withEntry(-2, 0.5f), good.size()});
    cases.push_back({"harmonic too high", withEntry(PartialTable::kMaxHarmonic, 0.5f), good.size()});
    cases.push_back({"NaN", withEntry(6, std::numeric_limits<float>::quiet_NaN()), good.size()});
    cases.push_back({"infinity", withEntry(6, std::numeric_limits<float>::infinity()), good.size()});
    cases.push_back({"huge", withEntry(6, 1e30f), good.size()});
    const std::vector<uint8_t> tooMany = MakeBlock(many);
    cases.push_back({"33 harmonics", tooMany, tooMany.size()});

    PartialTable table;
    ASSERT_TRUE(table.SetStateData(good.data(), good.size(), PartialTable::eAmplitude));
    ASSERT_EQ(table.GetCount(), 2u);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        EXPECT_FALSE(table.SetStateData(c.mBytes.data(), c.mSize, PartialTable::eAmplitude));
        EXPECT_EQ(table.GetCount(), 2u);
        EXPECT_EQ(table.GetNumStates(), 2u);
        EXPECT_EQ(table[0].mDisabled, 0);
        EXPECT_EQ(table[0].mAmplitudes[0].mValue, 0.5f);
    }
    EXPECT_FALSE(table.SetStateData(nullptr, 100, PartialTable::ePhase));

    // Extra bytes after the last state are ignored.
    std::vector<uint8_t> longer = good;
    longer.resize(good.size() + 100, 0xFF);
    EXPECT_TRUE(table.SetStateData(longer.data(), longer.size(), PartialTable::ePhase));
}

TEST(SubEnginePartialTable, RecordsStaySortedAndFollowTheData)
{
    PartialTable table;
    const std::vector<uint8_t> first = MakeBlock({{{9, 0.5f}, {2, 0.25f}}, {{5, 0.1f}}, {{2, 0.3f}}});
    ASSERT_TRUE(table.SetStateData(first.data(), first.size(), PartialTable::eAmplitude));
    EXPECT_TRUE(table.ArePartialsAdded());
    ASSERT_EQ(table.GetCount(), 3u);
    EXPECT_EQ(table[0].mHarmonic, 2);
    EXPECT_EQ(table[1].mHarmonic, 5);
    EXPECT_EQ(table[2].mHarmonic, 9);
    EXPECT_EQ(table.GetNumStates(), 3u);
    // Harmonic 5 only in state 1: slot 1 valid, not active until the phase data give it three states as well.
    EXPECT_EQ(table[1].mAmplitudes[1].mValid, 1);
    EXPECT_EQ(table[1].mAmplitudes[0].mValid, 0);
    EXPECT_FALSE(table.IsActive(table[1]));
    EXPECT_EQ(table.Find(5), 1);
    EXPECT_EQ(table.Find(6), -1);

    // Harmonic 9 dropped: it stays, disabled, until the engine has faded it out.
    table.ClearPartialsAdded();
    const std::vector<uint8_t> second = MakeBlock({{{2, 0.5f}}});
    ASSERT_TRUE(table.SetStateData(second.data(), second.size(), PartialTable::eAmplitude));
    EXPECT_FALSE(table.ArePartialsAdded());
    EXPECT_EQ(table.GetCount(), 3u);
    EXPECT_EQ(table[0].mDisabled, 0);
    EXPECT_EQ(table[2].mDisabled, 1);

    // An empty block disables everything and leaves no states.
    const std::vector<uint8_t> empty = MakeBlock({});
    ASSERT_TRUE(table.SetStateData(empty.data(), empty.size(), PartialTable::eAmplitude));
    EXPECT_EQ(table.GetNumStates(), 0u);
    EXPECT_EQ(table[0].mDisabled, 1);
}

TEST(SubEnginePartialTable, FullTableMakesRoomFromDisabledRecords)
{
    auto block = [](int32_t firstHarmonic)
    {
        std::vector<SState> states(2);
        for (int32_t i = 0; i < 32; ++i)
        {
            states[static_cast<size_t>(i / 16)].push_back({firstHarmonic + i, 0.1f});
        }
        return MakeBlock(states);
    };
    PartialTable table;
    const std::vector<uint8_t> low = block(1);
    ASSERT_TRUE(table.SetStateData(low.data(), low.size(), PartialTable::eAmplitude));
    ASSERT_EQ(table.GetCount(), 32u);
    const std::vector<uint8_t> high = block(41);
    ASSERT_TRUE(table.SetStateData(high.data(), high.size(), PartialTable::eAmplitude));
    ASSERT_EQ(table.GetCount(), 32u);
    for (uint32_t i = 0; i < 32; ++i)
    {
        EXPECT_EQ(table[i].mHarmonic, 41 + static_cast<int32_t>(i));
        EXPECT_EQ(table[i].mDisabled, 0);
    }
}

} // namespace
