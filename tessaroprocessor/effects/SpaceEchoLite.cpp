#include "tessaroprocessor/effects/SpaceEchoLite.h"

#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/core/XorShift.h"
#include "tessaroprocessor/effects/EchoTools.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kPolynomial = 2;
constexpr uint32_t kExponential = 4;
constexpr uint32_t kBipolarExponential = 5;
constexpr uint32_t kBipolarPolynomial = 6;
constexpr float kTwoPi = 6.2831853071795864769f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kFeedbackScale = 0.915f;

constexpr float kBankAAmps[SpaceEchoLite::kBankASize] = {50.0f,        1.4199417f,   0.48487377f,  0.22622521f,
                                                         0.12523609f,  0.07725013f,  0.051344071f, 0.036042217f,
                                                         0.026378939f, 0.019952621f, 0.0154992f};
constexpr float kBankBAmps[SpaceEchoLite::kBankBSize] = {8.3725004f, 3.6645572f, 0.0f,        1.8968937f, 0.0f,
                                                         1.2904949f, 0.0f,       0.98189378f, 0.0f};

struct SPoint
{
    float ms;
    float value;
};

using ToneTables = std::array<std::array<float, SpaceEchoLite::kToneTableSize>, 4>;

template <size_t N>
std::array<float, SpaceEchoLite::kToneTableSize> BuildToneTable(const SPoint (&points)[N])
{
    std::array<float, SpaceEchoLite::kToneTableSize> table{};
    for (uint32_t k = 0; k < SpaceEchoLite::kToneTableSize; ++k)
    {
        const float ms = 60.0f + static_cast<float>(k);
        size_t j = 0;
        while (j + 2 < N && points[j + 1].ms <= ms)
        {
            ++j;
        }
        const SPoint& a = points[j];
        const SPoint& b = points[j + 1];
        const float t = std::clamp((ms - a.ms) / (b.ms - a.ms), 0.0f, 1.0f);
        table[k] = a.value + (b.value - a.value) * t;
    }
    return table;
}

const ToneTables& GetToneTables()
{
    static const ToneTables tables = []
    {
        const SPoint cutoff1[] = {{60, 16000},  {110, 16000}, {124, 15619}, {125, 15591.2f}, {138, 15208.8f},
                                  {139, 15188}, {150, 15000}, {162, 14500}, {163, 14500}};
        const SPoint q1[] = {{60, 0.8f},       {110, 0.8f},      {124, 0.780952f}, {125, 0.779559f},
                             {138, 0.760441f}, {139, 0.759402f}, {150, 0.75f},     {163, 0.75f}};
        const SPoint cutoff2[] = {{60, 16100},     {61, 15790.7f},  {71, 12800}, {83, 10068.3f}, {84, 9919.23f},
                                  {96, 8534.62f},  {97, 8423.36f},  {110, 7000}, {124, 6238.1f}, {125, 6188.97f},
                                  {138, 5711.03f}, {139, 5676.07f}, {150, 5300}, {162, 5000},    {163, 5000}};
        const SPoint q2[] = {{60, 0.49f},      {61, 0.489346f}, {71, 0.48f},  {83, 0.48f},      {84, 0.478385f},
                             {96, 0.450692f},  {97, 0.45f},     {124, 0.45f}, {125, 0.449779f}, {138, 0.440221f},
                             {139, 0.439402f}, {150, 0.43f},    {162, 0.4f},  {163, 0.4f}};
        return ToneTables{BuildToneTable(cutoff1), BuildToneTable(q1), BuildToneTable(cutoff2), BuildToneTable(q2)};
    }();
    return tables;
}

std::vector<ModuleParam> MakeTapeEchoParams()
{
    auto mapped = [](const char* name, uint32_t kind, float min, float max, float curve)
    { return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f); };
    auto discrete = [](const char* name, uint32_t steps)
    { return ModuleParam::ModuleParamDiscrete(name, steps, 0.0f, 1.0f); };
    std::vector<ModuleParam> params;
    params.reserve(SpaceEchoLite::eNumParams);
    params.push_back(mapped("InputVolume", kLinear, -12.0f, 12.0f, 1.0f));
    params.push_back(mapped("DelayTime", kPolynomial, 10.0f, 1000.0f, 3.0f));
    params.push_back(mapped("DelayTimeFine", kBipolarPolynomial, -50.0f, 50.0f, 3.0f));
    params.push_back(mapped("Intensity", kLinear, 0.0f, 1.2f, 1.0f));
    params.push_back(mapped("DryWet", kBipolarExponential, 0.0f, 1.0f, -2.0f));
    params.push_back(discrete("DelayTimeType", 4));
    params.push_back(discrete("DelayTimeSynced", static_cast<uint32_t>(SyncedNoteValues.size())));
    params.push_back(discrete("DelayType", 2));
    params.emplace_back("StereoWidth");
    params.emplace_back("StereoWidthPP");
    params.push_back(mapped("LPFreq", kExponential, 250.0f, 20000.0f, 6.0f));
    params.push_back(mapped("HPFreq", kExponential, 20.0f, 10000.0f, 6.0f));
    params.emplace_back("PeakMeter");
    params.push_back(mapped("ConfInGainCompensated", kLinear, -36.0f, 36.0f, 1.0f));
    return params;
}

inline float ReadInterpolated(const DelayLineBase<float>& line, float d) noexcept
{
    const float whole = std::floor(d);
    return line.ReadQuintic(static_cast<int32_t>(whole), d - whole);
}

inline float Flush(float x) noexcept
{
    return std::fabs(x) < 1e-20f ? 0.0f : x;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// SpaceEchoSmootherLPFDouble

void SpaceEchoSmootherLPFDouble::UpdateCoefficients() noexcept
{
    mCoef = 1.0 - std::exp(-static_cast<double>(mSteps) / (0.2 * mTime * mSampleRate));
}

void SpaceEchoSmootherLPFDouble::SetTarget(double value) noexcept
{
    if (value == mTarget)
    {
        return;
    }
    mTarget = value;
    const double step = std::fabs(mCurrent - value) >= mThreshold ? (value - mCurrent) * mCoef : value - mCurrent;
    mThreshold = std::max(std::fabs(step), 1e-6);
}

double SpaceEchoSmootherLPFDouble::Process() noexcept
{
    if (std::fabs(mCurrent - mTarget) < mThreshold)
    {
        mCurrent = mTarget;
    }
    else
    {
        mCurrent += (mTarget - mCurrent) * mCoef;
    }
    return mCurrent;
}

// ---------------------------------------------------------------------------------------------------------------------
// SpaceEchoLite

SpaceEchoLite::SpaceEchoLite(std::string name)
    : UnitModule(std::move(name), eNumInputs, 2, MakeTapeEchoParams()), mSyncedTimes(SyncedNoteValues)
{
    GetToneTables();
    mEnvFollower.SetParameterValue(EnvFollower::eAttack, 0.001f);
    mEnvFollower.SetParameterValue(EnvFollower::eRelease, 0.5f);
    mEnvFollower.SetParameterNormalized(EnvFollower::eStereoInput, 0.0f);
    const auto seed = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    mRandomState = seed != 0 ? seed : 0x9E3779B9u;
    SetParameterNormalized(eHPFreq, 0.0f);
    SetParameterNormalized(eLPFreq, 1.0f);
    SetParameterValue(eConfInGainCompensated, 0.0f);
}

SpaceEchoLite::~SpaceEchoLite() = default;

float SpaceEchoLite::FastSine(float x) noexcept
{
    if (x > kPi)
    {
        x -= kTwoPi;
    }
    const float y = x * (1.2732394933700562f - 0.40528473258018494f * std::fabs(x));
    return y + 0.225f * (y * std::fabs(y) - y);
}

float SpaceEchoLite::ToneTable(uint32_t table, float ms) noexcept
{
    const auto& t = GetToneTables()[table & 3];
    const float x = std::clamp(ms, 60.0f, 162.0f) - 60.0f;
    const auto index = static_cast<uint32_t>(x);
    const float frac = x - static_cast<float>(index);
    return t[index] + (t[index + 1] - t[index]) * frac;
}

void SpaceEchoLite::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mInvSampleRate = 1.0f / sampleRate;
    mSamplesPerMs = sampleRate * 0.001f;
    mRateScale = sampleRate * 2.0833333e-05f;
    mBlockSize = maxBlockSize;

    mMaxTapeDelay = std::ceil(4.0f * sampleRate);
    const auto tapeLength = static_cast<uint32_t>(mMaxTapeDelay) + 5;
    const auto boxLength = static_cast<uint32_t>(std::ceil(0.162f * sampleRate)) + 105;
    for (uint32_t lane = 0; lane < 2; ++lane)
    {
        mTapeLine[lane].Allocate(tapeLength);
        mSpeedLine[lane].Allocate(tapeLength);
        mBoxLine[lane].Allocate(boxLength);
    }

    mScratchStride = std::max(4u, (maxBlockSize + 3u) & ~3u);
    mScratch.assign(static_cast<size_t>(eNumScratch) * mScratchStride, 0.0f);

    for (SmootherInterpLPF* smoother :
         {&mFeedbackSmoother, &mWidthSmoother, &mPingPongWidthSmoother, &mInputGainSmoother, &mDryWetSmoother})
    {
        smoother->SetSampleRate(sampleRate);
        smoother->SetInterpolationSteps(maxBlockSize);
    }
    mEnvFollower.Init(sampleRate, maxBlockSize);
    SetUpFrequencySmoother(mLowPassSmoother, GetParameter(eLPFreq), maxBlockSize, sampleRate);
    SetUpFrequencySmoother(mHighPassSmoother, GetParameter(eHPFreq), maxBlockSize, sampleRate);

    mMaxHeadDelay = 0.162f * sampleRate;
    mMinHeadDelay = 0.06f * sampleRate;
    for (uint32_t lane = 0; lane < 2; ++lane)
    {
        mRiseSmoother[lane].mSampleRate = sampleRate;
        mRiseSmoother[lane].mTime = std::max(0.2 * mTimeRise, 1e-12);
        mRiseSmoother[lane].UpdateCoefficients();
        mFallSmoother[lane].mSampleRate = sampleRate;
        mFallSmoother[lane].mTime = std::max(0.2 * mTimeFall, 1e-12);
        mFallSmoother[lane].UpdateCoefficients();
    }
    mHeadScale = 0.091304339f * sampleRate;

    const double fs = sampleRate;
    const double k = 0.030054422095417976;
    const double r = 0.015497210435569286;
    mCouplingB = static_cast<float>(k * fs / (1.0 + 2.0 * r * fs));
    mCouplingA = static_cast<float>((1.0 - 2.0 * r * fs) / (1.0 + 2.0 * r * fs));

    mNoiseLowPass.SetLowPass(16.461944580078125 / (2.0 * std::numbers::pi), fs, kEchoButterworthAlpha);
    mPlaybackHighPass.SetHighPass(100.0, fs, 1.0);
    const double shelfW = 17592.919921875 / fs;
    mPreEmphasis.SetHighShelf(shelfW, 1.4125375747680664, 1.8284649848937988);
    mDeEmphasis.SetHighShelf(shelfW, 0.7079457640647888, 1.2944540977478027);
}

float SpaceEchoLite::SpeedModulationStep() noexcept
{
    const float n = static_cast<float>(mBlockSize);
    float sum = 0.0f;
    for (uint32_t k = 0; k < kBankASize; ++k)
    {
        float phase = mBankAPhases[k] + kTwoPi * static_cast<float>(k + 1) * n * mBankARate * mInvSampleRate;
        phase -= kTwoPi * std::floor(phase / kTwoPi);
        mBankAPhases[k] = phase;
        sum += mBankAAmps[k] * FastSine(phase);
    }
    for (uint32_t k = 0; k < kBankBSize; ++k)
    {
        float phase = mBankBPhases[k] + kTwoPi * static_cast<float>(k + 1) * n * mBankBRate * mInvSampleRate;
        phase -= kTwoPi * std::floor(phase / kTwoPi);
        mBankBPhases[k] = phase;
        sum += mBankBAmps[k] * FastSine(phase);
    }
    return sum;
}

void SpaceEchoLite::DoReset(bool)
{
    mEnvFollower.Reset(true);
    mBoxSum[0] = mBoxSum[1] = 0.0f;
    mRecordHighPass.ClearStates();
    mRecordLowPass.ClearStates();
    mPreEmphasis.ClearStates();
    mDeEmphasis.ClearStates();
    for (auto& lanes : mTapeLowPass)
    {
        lanes[0].ClearStates();
        lanes[1].ClearStates();
    }
    mTapeLowPass2[0].ClearStates();
    mTapeLowPass2[1].ClearStates();
    mPlaybackHighPass.ClearStates();
    mNoiseLowPass.ClearStates();
    for (uint32_t lane = 0; lane < 2; ++lane)
    {
        mCouplingX1[lane] = mCouplingY1[lane] = 0.0f;
        mTapeLine[lane].Clear();
        mSpeedLine[lane].Clear();
        mBoxLine[lane].Clear();
    }
    constexpr float kPhaseScale = kTwoPi / 4294967296.0f;
    for (uint32_t k = 0; k < kBankASize; ++k)
    {
        mBankAPhases[k] = static_cast<float>(XorShift32(mRandomState)) * kPhaseScale;
        mBankAAmps[k] = kBankAAmps[k];
    }
    for (uint32_t k = 0; k < kBankBSize; ++k)
    {
        mBankBPhases[k] = static_cast<float>(XorShift32(mRandomState)) * kPhaseScale;
        mBankBAmps[k] = kBankBAmps[k];
    }
    mBankARate = 0.0f;
    mBankBRate = 0.0f;
    mSpeedModLast = SpeedModulationStep();
}

void SpaceEchoLite::SetRecordHighPass(float freq) noexcept
{
    mHighPassFreq = freq;
    mRecordHighPass.SetHighPass(freq, mSampleRate, kEchoButterworthAlpha);
}

void SpaceEchoLite::SetRecordLowPass(float freq) noexcept
{
    mLowPassFreq = freq;
    mRecordLowPass.SetLowPass(freq, mSampleRate, kEchoButterworthAlpha);
}

void SpaceEchoLite::SetTapeTone(uint32_t lane, float ms) noexcept
{
    const double q1 = ToneTable(1, ms);
    const double q2 = ToneTable(3, ms);
    mTapeLowPass[0][lane].SetLowPass(ToneTable(0, ms), mSampleRate, 0.5 / q1);
    for (uint32_t s = 1; s < 5; ++s)
    {
        const auto& first = mTapeLowPass[0][lane];
        mTapeLowPass[s][lane].Store(first.mB0, first.mB1, first.mB2, first.mA1, first.mA2);
    }
    mTapeLowPass2[lane].SetLowPass(ToneTable(2, ms), mSampleRate, 0.5 / q2);
}

void SpaceEchoLite::ComputeDelayTargets(const ModuleBlock& block, float width, float& left, float& right) noexcept
{
    const float fine = GetParameter(eDelayTimeFine).GetModulatedValue(block, eInputFineMod);
    float t;
    if (mTimeType == 0)
    {
        t = (GetParameter(eDelayTime).GetModulatedValue(block, eInputTimeMod) + fine) * mSamplesPerMs;
    }
    else
    {
        const float index = GetParameter(eDelayTimeSynced).GetModulatedValue(block, eInputTimeMod);
        // Time types 1-3 are the straight, triplet and dotted sync types.
        const float s = SyncedNoteSeconds(mSyncedTimes, index, mTempo, 0.01f, 4.0f) * SyncedTypeFactor(mTimeType - 1);
        t = (s + fine * 0.001f) * mSampleRate;
    }
    const float lowest = 0.01f * mSampleRate;
    const float highest = 4.0f * mSampleRate;
    left = std::clamp(t, lowest, highest);
    right = std::clamp(t * (1.0f + 0.2f * width), lowest, highest);
    mLastTarget[0] = left;
    mLastTarget[1] = right;
}

bool SpaceEchoLite::UpdateParameters(const ModuleBlock& block)
{
    mTempo = block.mTempo;
    if (IsParameterChanged(eConfInGainCompensated))
    {
        const float g = GetParameterValue(eConfInGainCompensated);
        mInGain = std::pow(10.0f, (g + 20.0f) / 20.0f);
        mOutGain = std::pow(10.0f, -(g + 20.0f) / 20.0f);
    }
    if (IsParameterChanged(eDelayType))
    {
        mDelayType = static_cast<int32_t>(GetParameterValue(eDelayType));
    }
    if (IsParameterChanged(eDelayTimeType))
    {
        mTimeType = static_cast<int32_t>(GetParameterValue(eDelayTimeType));
    }

    const float highPass = GetParameter(eHPFreq).GetModulatedValue(block, eInputHPFreqMod);
    const float lowPass = GetParameter(eLPFreq).GetModulatedValue(block, eInputLPFreqMod);
    if (mResetPending)
    {
        mHighPassSmoother.SetValue(highPass);
        mLowPassSmoother.SetValue(lowPass);
        SetRecordHighPass(highPass);
        SetRecordLowPass(lowPass);
    }
    else
    {
        mHighPassSmoother.SetTarget(highPass);
        if (mHighPassSmoother.Process() != mHighPassFreq)
        {
            SetRecordHighPass(mHighPassSmoother.GetCurrent());
        }
        mLowPassSmoother.SetTarget(lowPass);
        if (mLowPassSmoother.Process() != mLowPassFreq)
        {
            SetRecordLowPass(mLowPassSmoother.GetCurrent());
        }
    }

    const float feedback = kFeedbackScale * GetParameter(eIntensity).GetModulatedValue(block, eInputIntensityMod);
    const float dryWet = 2.0f * GetParameter(eDryWet).GetModulatedValue(block, eInputDryWetMod);
    const float inputGain =
        std::pow(10.0f, GetParameter(eInputVolume).GetModulatedValue(block, eInputVolumeMod) / 20.0f);
    const bool pingPong = mDelayType != 0;
    const float width = pingPong ? 0.0f : GetParameter(eStereoWidth).GetModulatedValue(block, eInputWidthMod);
    const float pingPongWidth = pingPong ? GetParameter(eStereoWidthPP).GetModulatedValue(block, eInputWidthMod) : 0.0f;
    if (mResetPending)
    {
        mFeedbackSmoother.SetValue(feedback);
        mDryWetSmoother.SetValue(dryWet);
        mInputGainSmoother.SetValue(inputGain);
        float left = 0.0f;
        float right = 0.0f;
        ComputeDelayTargets(block, pingPong ? 0.0f : GetParameterValue(eStereoWidth), left, right);
        mCurDelayL = left;
        mCurDelayR = right;
        mRiseSmoother[0].Jump(left);
        mFallSmoother[0].Jump(left);
        mRiseSmoother[1].Jump(right);
        mFallSmoother[1].Jump(right);
        mWidthSmoother.SetValue(width);
        mPingPongWidthSmoother.SetValue(pingPongWidth);
    }
    else
    {
        mFeedbackSmoother.SetTarget(feedback);
        mDryWetSmoother.SetTarget(dryWet);
        mInputGainSmoother.SetTarget(inputGain);
        mWidthSmoother.SetTarget(width);
        mPingPongWidthSmoother.SetTarget(pingPongWidth);
    }
    return true;
}

bool SpaceEchoLite::Process(const ModuleBlock& block)
{
    if (block.mNumInputs == 0 || block.mInputs == nullptr || block.mInputs[0] == nullptr || block.mNumOutputs < 2 ||
        block.mOutputs == nullptr || block.mOutputs[0] == nullptr || block.mOutputs[1] == nullptr || mBlockSize == 0)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBlockSize);
    const float* in[2] = {block.mInputs[0], block.mInputs[0]};
    if (block.mNumInputs > 1 && block.mInputs[1] != nullptr)
    {
        in[1] = block.mInputs[1];
    }
    float* out[2] = {block.mOutputs[0], block.mOutputs[1]};
    const bool pingPong = mDelayType != 0;

    // 2.-3. Width and delay targets.
    const auto width = static_cast<float>(mWidthSmoother.Process());
    float target[2];
    ComputeDelayTargets(block, width, target[0], target[1]);

    // 4. Per-sample gains.
    float* pingPongWidth = Scratch(eScratchPingPong);
    float* inputGain = Scratch(eScratchInputGain);
    float* wet = Scratch(eScratchWet);
    float* dry = Scratch(eScratchDry);
    mPingPongWidthSmoother.ProcessBlock(pingPongWidth, mBlockSize);
    mInputGainSmoother.ProcessBlock(inputGain, mBlockSize);
    mDryWetSmoother.ProcessBlock(wet, mBlockSize);
    for (uint32_t i = 0; i < n; ++i)
    {
        const float x = wet[i];
        dry[i] = std::clamp(2.0f - x, 0.0f, 1.0f);
        wet[i] = std::clamp(x, 0.0f, 1.0f);
    }

    // 5. Oscillator rates follow the tape speed.
    const float longest = std::clamp(std::max(mCurDelayL, mCurDelayR) / mSamplesPerMs, 60.0f, 1000.0f);
    float rate = longest > 174.0f ? std::max(-0.001010775f * longest + 1.0108747f, 0.001f)
                                  : std::max(-0.05973f * longest + 11.22f, 0.0001f);
    mBankARate = std::min(rate, 100.0f);
    mBankBRate = mBankARate * 0.14285715f;

    // 6. Speed modulation ramp.
    float* speed = Scratch(eScratchSpeed);
    const float w = SpeedModulationStep();
    const float step = (w - mSpeedModLast) / static_cast<float>(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        speed[i] = mSpeedModLast + static_cast<float>(i + 1) * step;
    }
    mSpeedModLast = speed[n - 1];

    // 7. Gained input.
    float* gained[2] = {Scratch(eScratchGainedL), Scratch(eScratchGainedR)};
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            gained[c][i] = in[c][i] * mInGain * inputGain[i];
        }
    }

    // 8. Tape tone from each lane's delay.
    SetTapeTone(0, mCurDelayL / mSamplesPerMs);
    SetTapeTone(1, mCurDelayR / mSamplesPerMs);

    // 9. Depth law.
    float depthK;
    float depthC;
    if (longest <= 134.0f)
    {
        depthK = 0.0077f;
        depthC = -0.262f;
    }
    else if (longest <= 174.0f)
    {
        depthK = 0.0183f;
        depthC = -1.68f;
    }
    else if (longest <= 200.0f)
    {
        depthK = 0.0115f;
        depthC = -0.508f;
    }
    else
    {
        depthK = 0.00275f;
        depthC = 1.25f;
    }

    float* recordLevel = Scratch(eScratchRecordLevel);
    float* current[2] = {&mCurDelayL, &mCurDelayR};
    const float speedScale = 0.1f * mRateScale;
    for (uint32_t i = 0; i < n; ++i)
    {
        float f[2];
        float raw[2];
        float box[2];
        float h[2];
        // 1. Record filters.
        for (uint32_t c = 0; c < 2; ++c)
        {
            f[c] = mRecordLowPass.Process(c, mRecordHighPass.Process(c, gained[c][i]));
        }
        // 2. Random drift.
        const float u = static_cast<float>(XorShift32(mRandomState)) * 9.31322574615478515625e-10f - 2.0f;
        const float drift = mNoiseLowPass.Process(0, u);
        // 3. Tape speed glide.
        for (uint32_t c = 0; c < 2; ++c)
        {
            SpaceEchoSmootherLPFDouble& rise = mRiseSmoother[c];
            SpaceEchoSmootherLPFDouble& fall = mFallSmoother[c];
            if (target[c] > *current[c])
            {
                rise.SetTarget(target[c]);
                *current[c] = static_cast<float>(rise.Process());
                fall.Jump(*current[c]);
            }
            else
            {
                fall.SetTarget(target[c]);
                *current[c] = static_cast<float>(fall.Process());
                rise.Jump(*current[c]);
            }
        }
        // 4.-5. Head terms and speed modulation.
        const float ms = std::clamp(std::max(mCurDelayL, mCurDelayR) / mSamplesPerMs, 60.0f, 1000.0f);
        const float depth = depthK * ms + depthC;
        const float q = speedScale * (0.8f * depth * speed[i] + 561.01245f * drift);
        float off[2];
        float e[2];
        for (uint32_t c = 0; c < 2; ++c)
        {
            const float tc = std::clamp(*current[c], mMinHeadDelay, mMaxHeadDelay) * mInvSampleRate;
            off[c] = (pingPong && c == 1) ? 0.0f : mHeadScale * tc;
            e[c] = (288.96002f - 1257.6f * tc) * mInvSampleRate;
            const float j = std::clamp(std::floor(*current[c] - off[c]), 1.0f, mMaxTapeDelay);
            const float mod = q + 0.9f * mSpeedLine[c].Read(static_cast<int32_t>(j));
            mSpeedLine[c].Write(q);
            // 6. Tape read.
            const float p = std::clamp(*current[c] + mod - off[c], 1.0f, mMaxTapeDelay);
            raw[c] = ReadInterpolated(mTapeLine[c], p);
        }
        for (uint32_t c = 0; c < 2; ++c)
        {
            // 7. Playback stage.
            const float x = 1.08f * raw[c];
            const float x2 = x * x;
            float v = std::clamp(x * (27.0f + x2) / (27.0f + 9.0f * x2), -1.0f, 1.0f);
            v = mDeEmphasis.Process(c, v);
            for (auto& section : mTapeLowPass)
            {
                v = section[c].Process(0, v);
            }
            v = mTapeLowPass2[c].Process(0, v);
            v = mPlaybackHighPass.Process(c, v);
            // 8. Moving-sum head stage.
            if (c == 0 || !pingPong)
            {
                mBoxSum[c] = Flush(mBoxSum[c] - ReadInterpolated(mBoxLine[c], 2.0f * off[c]) + v);
                const float tap = ReadInterpolated(mBoxLine[c], off[c]);
                box[c] = e[c] * mBoxSum[c] + (1.0005199909210205f - e[c]) * tap;
            }
            else
            {
                box[c] = v;
            }
            mBoxLine[c].Write(v);
            // 9. Coupling high-pass.
            const float y = mCouplingB * (box[c] - mCouplingX1[c]) - mCouplingA * mCouplingY1[c];
            mCouplingX1[c] = box[c];
            mCouplingY1[c] = Flush(y);
            h[c] = mCouplingY1[c];
        }
        // 10.-11. Pre-emphasis and feedback.
        const float pL = mPreEmphasis.Process(0, f[0]);
        const float pR = mPreEmphasis.Process(1, f[1]);
        const auto fb = static_cast<float>(mFeedbackSmoother.Process());
        float level;
        float wetL;
        float wetR;
        if (!pingPong)
        {
            mTapeLine[0].Write(pL + fb * box[0]);
            mTapeLine[1].Write(pR + fb * box[1]);
            wetL = h[0];
            wetR = h[1];
            level = std::max(f[0] + fb * box[0], f[1] + fb * box[1]);
        }
        else
        {
            mTapeLine[1].Write(box[0]);
            mTapeLine[0].Write(0.5f * (pL + pR) + fb * raw[1]);
            const float mid = 0.5f * (h[0] + h[1]);
            wetL = mid + (h[0] - mid) * pingPongWidth[i];
            wetR = mid + (h[1] - mid) * pingPongWidth[i];
            level = std::max(0.5f * (f[0] + f[1]) + fb * raw[1], box[0]);
        }
        recordLevel[i] = level;
        // 11. Mix.
        out[0][i] = wet[i] * mOutGain * wetL + dry[i] * in[0][i];
        out[1][i] = wet[i] * mOutGain * wetR + dry[i] * in[1][i];
    }

    // 12. Peak indicator.
    float* envelope = Scratch(eScratchEnvelope);
    float* meterIn[1] = {recordLevel};
    float* meterOut[1] = {envelope};
    ModuleBlock meterBlock = block.ForChild(meterIn, 1, meterOut, 1);
    meterBlock.mNumFrames = n;
    meterBlock.mNumSideChain = 0;
    meterBlock.mNumFeedback = 0;
    meterBlock.mFeedback = nullptr;
    RunModuleBlock(mEnvFollower, meterBlock);
    SetParameterNormalized(ePeakMeter, std::fabs(envelope[0]) > 0.4f ? 1.0f : 0.0f);
    return true;
}

} // namespace Quorvel::dsp
