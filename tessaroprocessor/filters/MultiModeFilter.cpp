#include "tessaroprocessor/filters/MultiModeFilter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

using filtermath::Splat;
using filtermath::Vec4;

constexpr float kPi = 3.14159265358979f;
// pi x fc / fs is kept below this so that the tangent stays positive and finite when the cutoff range reaches past
// Nyquist (sample rates below 40 kHz).
constexpr float kMaxAngle = 0.49f * kPi;
// dB to a power of two: 2^(kDbToLog2 x dB) = 10^(dB / 20).
constexpr float kDbToLog2 = 0.1660964f;

std::vector<ModuleParam> MakeParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(MultiModeFilter::eParamCount);
    params.emplace_back("Stereo");
    params.push_back(ModuleParam::ModuleParamDiscrete("Mode", 21, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Freq", 4, false, 20.0f, 20000.0f, 6.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("CombFreq", 4, false, 20.0f, 2000.0f, 6.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Q", 4, false, 0.5f, 15.0f, 5.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Gain", 1, false, -15.0f, 15.0f, 0.0f, 0.0f));
    params.emplace_back("FMAmount");
    params.emplace_back("ConfBypassOnOpen");
    params.emplace_back("ConfFadeOnModeChange");
    params.emplace_back("ConfGainCompensationOn");
    params.emplace_back("BassComp");
    params.push_back(ModuleParam::ModuleParamDiscrete("ConfFMAudioRate", 2, 0.0f, 1.0f));

    const float initial[MultiModeFilter::eParamCount] = {0.0f, 1.0f, 20000.0f, 2000.0f, 0.70710677f, 0.0f,
                                                         0.0f, 0.0f, 0.0f,     1.0f,    0.0f,        0.0f};
    for (uint32_t i = 0; i < MultiModeFilter::eParamCount; ++i)
    {
        params[i].SetPlainValue(initial[i]);
    }
    return params;
}

struct SModeInfo
{
    MultiModeFilter::EStructure mStructure;
    uint32_t mSections;
};

constexpr SModeInfo kModeTable[MultiModeFilter::eModeIdCount] = {
    {MultiModeFilter::eFirstOrder, 1},    {MultiModeFilter::eStateVariable, 1}, {MultiModeFilter::eStateVariable, 2},
    {MultiModeFilter::eStateVariable, 3}, {MultiModeFilter::eFirstOrder, 1},    {MultiModeFilter::eStateVariable, 1},
    {MultiModeFilter::eStateVariable, 2}, {MultiModeFilter::eStateVariable, 3}, {MultiModeFilter::eFirstOrder, 2},
    {MultiModeFilter::eStateVariable, 1}, {MultiModeFilter::eStateVariable, 2}, {MultiModeFilter::eStateVariable, 3},
    {MultiModeFilter::eStateVariable, 1}, {MultiModeFilter::eStateVariable, 2}, {MultiModeFilter::eStateVariable, 3},
    {MultiModeFilter::eStateVariable, 1}, {MultiModeFilter::eStateVariable, 2}, {MultiModeFilter::eStateVariable, 3},
    {MultiModeFilter::eStateVariable, 1}, {MultiModeFilter::eComb, 1},          {MultiModeFilter::eComb, 1},
};

// Gain compensation rows in dB over Q = 0.5, 1.25, 2.5, 5, 10, 15.
constexpr float kCompBreakpoints[6] = {0.5f, 1.25f, 2.5f, 5.0f, 10.0f, 15.0f};
constexpr float kCompLowHigh[3][6] = {
    {0.0f, -1.0f, -2.0f, -3.0f, -5.0f, -6.0f},
    {0.0f, -1.5f, -3.0f, -11.0f, -22.0f, -28.0f},
    {0.0f, -3.0f, -10.0f, -22.0f, -36.0f, -48.0f},
};
constexpr float kCompBand[3][6] = {
    {6.0f, 4.0f, 2.0f, -2.0f, -6.0f, -8.0f},
    {12.0f, 6.0f, 0.0f, -12.0f, -22.0f, -24.0f},
    {20.0f, 10.0f, -3.0f, -18.0f, -36.0f, -48.0f},
};

// Bass compensation gain in dB at x = 2Q - 1 = 0..30.
constexpr float kBassTable[31] = {-31.0f,    -23.72727f, -16.45455f, -14.02865f, -12.81447f, -11.60029f, -10.38611f,
                                  -9.67724f, -9.20398f,  -8.73071f,  -8.25745f,  -7.86912f,  -7.58209f,  -7.29506f,
                                  -7.00804f, -6.72101f,  -6.43398f,  -6.14696f,  -6.0f,      -6.0f,      -6.0f,
                                  -6.0f,     -6.0f,      -6.0f,      -6.0f,      -6.0f,      -6.0f,      -6.0f,
                                  -6.0f,     -6.0f,      -6.0f};

float Clamp(float x, float lo, float hi) noexcept
{
    return std::min(std::max(x, lo), hi);
}

float TanOfCutoff(float fc, float invFs) noexcept
{
    return std::tan(std::min(kPi * fc * invFs, kMaxAngle));
}

const float* InputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    if (index >= block.mNumInputs || block.mInputs == nullptr)
    {
        return nullptr;
    }
    return block.mInputs[index];
}

float* OutputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    if (index >= block.mNumOutputs || block.mOutputs == nullptr)
    {
        return nullptr;
    }
    return block.mOutputs[index];
}

Vec4 SaturateLanes(Vec4 v) noexcept
{
    return Vec4{MultiModeFilter::Saturate(v[0]), MultiModeFilter::Saturate(v[1]), MultiModeFilter::Saturate(v[2]),
                MultiModeFilter::Saturate(v[3])};
}

} // namespace

MultiModeFilter::MultiModeFilter(std::string name) : UnitModule(std::move(name), eInputCount, 2, MakeParameters())
{
    for (int32_t id = 0; id < eModeIdCount; ++id)
    {
        mPositionTable[static_cast<size_t>(id)] = static_cast<float>(id);
    }
}

MultiModeFilter::~MultiModeFilter() = default;

void MultiModeFilter::SetModeList(const std::vector<int32_t>& modes)
{
    if (mInitialised)
    {
        return;
    }
    mModeList = modes;
    const uint32_t count = static_cast<uint32_t>(std::max<size_t>(modes.size(), 1));
    ModuleParam& mode = mParams[eMode];
    mode = ModuleParam::ModuleParamDiscrete(mode.GetName(), count, 0.0f, 1.0f);
    mode.mNormalized = 0.0f;
    mode.mPlain = 0.0f;
    mode.mState = ModuleParam::eStateCurrent;
    mPositionTable.fill(-1.0f);
    for (size_t i = 0; i < modes.size(); ++i)
    {
        if (modes[i] >= 0 && modes[i] < eModeIdCount)
        {
            mPositionTable[static_cast<size_t>(modes[i])] = static_cast<float>(i);
        }
    }
}

bool MultiModeFilter::ModeListHolds(int32_t modeId) const noexcept
{
    if (mModeList.empty())
    {
        return true;
    }
    return std::find(mModeList.begin(), mModeList.end(), modeId) != mModeList.end();
}

int32_t MultiModeFilter::ModeIdAtPosition(float position) const noexcept
{
    // Positions outside the list are held at its ends.
    const int32_t count = mModeList.empty() ? eModeIdCount : static_cast<int32_t>(mModeList.size());
    const int32_t index = std::clamp(static_cast<int32_t>(position), 0, count - 1);
    return mModeList.empty() ? index : mModeList[static_cast<size_t>(index)];
}

void MultiModeFilter::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    mInvSampleRate = 1.0f / mSampleRate;
    mMaxBlockSize = std::max<uint32_t>(maxBlockSize, 1);
    mInvMaxBlockSize = 1.0f / static_cast<float>(mMaxBlockSize);

    mCapacity = filtermath::RoundUp4(mMaxBlockSize);
    mScratch = platform::MakeAlignedArray<float>(5 * static_cast<size_t>(mCapacity));
    mCombDelayBuffer = mScratch.get();
    mGainCompBuffer = mCombDelayBuffer + mCapacity;
    mBassGainBuffer = mGainCompBuffer + mCapacity;
    mFMCutoffBuffer = mBassGainBuffer + mCapacity;
    mSmoothedCutoffBuffer = mFMCutoffBuffer + mCapacity;

    if (ModeListHolds(eCombFeedback) || ModeListHolds(eCombFeedForward))
    {
        const uint32_t size = static_cast<uint32_t>(std::floor(mSampleRate / 20.0f)) + 5;
        for (DelayLineBase<float>& line : mComb)
        {
            line.Allocate(size);
        }
    }

    mFreqMin = mParams[eFreq].mMin;
    mFreqMax = mParams[eFreq].mMax;
    mFadeStep = 1.0f / (static_cast<float>(kFadeBlocks * mMaxBlockSize) - 1.0f);

    const double fs = static_cast<double>(mSampleRate);
    for (SmootherLPF* smoother : {&mCutoffSmoother, &mGainSmoother, &mQSmoother})
    {
        smoother->mStepSamples = mMaxBlockSize;
        smoother->SetSampleRate(fs);
    }
    for (SmootherInterpLPF* smoother : {&mCutoffInterp, &mGainCompSmoother, &mBassSmoother})
    {
        smoother->mStepSamples = 1;
        smoother->SetInterpolationSteps(mMaxBlockSize);
        smoother->SetSampleRate(fs);
    }
    const float combMin = mParams[eCombFreq].mMin;
    const float combMax = mParams[eCombFreq].mMax;
    mCombDelaySmoother.mRange = mSampleRate / combMin - mSampleRate / combMax;
    mCombDelaySmoother.mStepSamples = 1;
    mCombDelaySmoother.SetSampleRate(mSampleRate);

    mInitialised = true;
    mFMAudioRate = mParams[eConfFMAudioRate].GetPlainValue() > 0.5f;
}

void MultiModeFilter::DoReset(bool)
{
    mGainCompensationOn = mParams[eConfGainCompensationOn].GetNormalizedValue() > 0.5f;
    mFadeState = eFadeIdle;
    mFadeCounter = 0;
}

float MultiModeFilter::Saturate(float x) noexcept
{
    const float a = std::fabs(x);
    if (a <= 1.0f)
    {
        return x - 0.13519187f * x * a - 0.10321397f * x * x * x;
    }
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    if (a <= 2.0f)
    {
        return sign * (0.08575832f * a * a * a - 0.5605742f * a * a + 1.2838478f * a - 0.04743774f);
    }
    return sign * (a - 1.5091578f) / (a - 1.4908422f);
}

float MultiModeFilter::ComputeBassGain(float q) noexcept
{
    const float x = Clamp(2.0f * q - 1.0f, 0.0f, 30.0f);
    const int32_t i = std::min(static_cast<int32_t>(x), 29);
    const float db = kBassTable[i] + (x - static_cast<float>(i)) * (kBassTable[i + 1] - kBassTable[i]);
    return std::exp2(kDbToLog2 * db);
}

float MultiModeFilter::ComputeGainCompensation(int32_t modeId, float q, bool bassFlag, float combFeedback) noexcept
{
    if (modeId == eCombFeedback)
    {
        const float x = combFeedback;
        return ((-1.560468f * x + 1.296221f) * x - 0.5438554f) * x + 1.00086f;
    }
    const float* row = nullptr;
    if (!bassFlag)
    {
        if (modeId >= eLowPass12 && modeId <= eLowPass36)
        {
            row = kCompLowHigh[modeId - eLowPass12];
        }
        else if (modeId >= eHighPass12 && modeId <= eHighPass36)
        {
            row = kCompLowHigh[modeId - eHighPass12];
        }
        else if (modeId >= eBandPass12 && modeId <= eBandPass36)
        {
            row = kCompBand[modeId - eBandPass12];
        }
    }
    if (row == nullptr)
    {
        return 1.0f;
    }
    int32_t i = 5;
    if (q <= 1.25f)
    {
        i = 1;
    }
    else if (q <= 2.5f)
    {
        i = 2;
    }
    else if (q <= 5.0f)
    {
        i = 3;
    }
    else if (q <= 10.0f)
    {
        i = 4;
    }
    const float db = row[i - 1] + (q - kCompBreakpoints[i - 1]) * (row[i] - row[i - 1]) /
                                      (kCompBreakpoints[i] - kCompBreakpoints[i - 1]);
    return std::exp2(kDbToLog2 * db);
}

float MultiModeFilter::CurrentGainCompensation() const noexcept
{
    if (!mGainCompensationOn || mStructure == eFirstOrder)
    {
        return 1.0f;
    }
    return ComputeGainCompensation(mModeId, mQ, mBassFlag, mCombFeedback);
}

void MultiModeFilter::ComputeStateVariableCoefficients() noexcept
{
    mRunA1 = mTargetA1;
    mRunA2 = mTargetA2;
    mRunA3 = mTargetA3;
    mRunM1 = mTargetM1;

    const float g = TanOfCutoff(mFc, mInvSampleRate);
    const float a1 = 1.0f / (1.0f + g * (g + mK));
    const float a2 = g * a1;
    const float a3 = g * a2;

    float m0 = mM0[0];
    float m1 = mTargetM1[0];
    float m2 = mM2[0];
    switch (mModeId)
    {
    case eLowPass12:
    case eLowPass24:
    case eLowPass36:
        m0 = 0.0f;
        m1 = 0.0f;
        m2 = 1.0f;
        break;
    case eHighPass12:
    case eHighPass24:
    case eHighPass36:
        m0 = 1.0f;
        m1 = -mK;
        m2 = -1.0f;
        break;
    case eBandPass12:
    case eBandPass24:
    case eBandPass36:
        m0 = 0.0f;
        m1 = 1.0f;
        m2 = 0.0f;
        break;
    case eAllPass1:
    case eAllPass2:
    case eAllPass3:
        m0 = 1.0f;
        m1 = -2.0f * mK;
        m2 = 0.0f;
        break;
    case eNotch1:
    case eNotch2:
    case eNotch3:
        m0 = 1.0f;
        m1 = -mK;
        m2 = 0.0f;
        break;
    case eBell:
        m0 = 1.0f;
        m1 = (mA - 1.0f) * mK;
        m2 = 0.0f;
        break;
    default:
        break;
    }
    mM0 = Splat(m0);
    mM2 = Splat(m2);
    const Vec4 newA1 = Splat(a1);
    const Vec4 newA2 = Splat(a2);
    const Vec4 newA3 = Splat(a3);
    const Vec4 newM1 = Splat(m1);
    const Vec4 invB = Splat(mInvMaxBlockSize);
    mIncA1 = (newA1 - mTargetA1) * invB;
    mIncA2 = (newA2 - mTargetA2) * invB;
    mIncA3 = (newA3 - mTargetA3) * invB;
    mIncM1 = (newM1 - mTargetM1) * invB;
    mTargetA1 = newA1;
    mTargetA2 = newA2;
    mTargetA3 = newA3;
    mTargetM1 = newM1;
}

void MultiModeFilter::SnapStateVariableRamps() noexcept
{
    mRunA1 = mTargetA1;
    mRunA2 = mTargetA2;
    mRunA3 = mTargetA3;
    mRunM1 = mTargetM1;
    mIncA1 = Vec4{};
    mIncA2 = Vec4{};
    mIncA3 = Vec4{};
    mIncM1 = Vec4{};
}

void MultiModeFilter::ComputeCoefficients() noexcept
{
    switch (mStructure)
    {
    case eFirstOrder:
    {
        const float angle = std::min(kPi * mFc * mInvSampleRate, kMaxAngle);
        const float c = 1.0f / angle;
        if (mModeId == eLowPass6 || mModeId == eBandPass6)
        {
            const float g = std::tan(angle);
            mB0 = g / (1.0f + g);
            mB1 = mB0;
            mA1 = (g - 1.0f) / (g + 1.0f);
        }
        if (mModeId == eHighPass6)
        {
            mB0 = c / (1.0f + c);
            mB1 = -mB0;
            mA1 = (1.0f - c) / (1.0f + c);
        }
        if (mModeId == eBandPass6)
        {
            mC0 = c / (1.0f + c);
            mC1 = -mC0;
            mC2 = 0.5f * (1.0f - c) / (1.0f + c);
        }
        break;
    }
    case eStateVariable:
        ComputeStateVariableCoefficients();
        break;
    case eComb:
        mCombFeedback = 0.99f * mQn;
        break;
    }
}

void MultiModeFilter::ClearMemory() noexcept
{
    switch (mStructure)
    {
    case eFirstOrder:
        mFirstState.fill(0.0f);
        mSecondState.fill(0.0f);
        break;
    case eStateVariable:
        mIc1.fill(Vec4{});
        mIc2.fill(Vec4{});
        break;
    case eComb:
        for (DelayLineBase<float>& line : mComb)
        {
            line.Clear();
        }
        break;
    }
}

void MultiModeFilter::SwitchMode(const ModuleBlock& block)
{
    mModeId = ModeIdAtPosition(mParams[eMode].GetPlainValue());
    mBassFlag = mParams[eBassComp].GetNormalizedValue() > 0.5f;
    const int32_t id = mModeId;
    const bool compensated = (id >= eLowPass12 && id <= eLowPass36) || (id >= eHighPass12 && id <= eHighPass36) ||
                             (id >= eBandPass12 && id <= eBandPass36);
    mBassActive = mBassFlag && (id > eBell || compensated);
    mBoost = id == eBandPass12 ? 2.0f : id == eBandPass24 ? 4.0f : id == eBandPass36 ? 10.0f : 1.0f;
    if (id >= 0 && id < eModeIdCount)
    {
        mStructure = kModeTable[id].mStructure;
        mSections = kModeTable[id].mSections;
    }

    mQ = mParams[eQ].GetModulatedValue(block, eInputQMod);
    mK = 1.0f / mQ;
    float qn = mParams[eQ].GetNormalizedValue();
    if (const float* mod = GetModulationInput(block, eInputQMod))
    {
        qn += mod[0];
    }
    mQn = Clamp(qn, 0.0f, 1.0f);
    mFc = mParams[eFreq].GetModulatedValue(block, eInputFreqMod);
    const float gainDb = mParams[eGain].GetModulatedValue(block, eInputGainMod);
    mA = std::exp2(kDbToLog2 * gainDb);
    mCombFeedback = 0.99f * mQn;

    ComputeCoefficients();
    SnapStateVariableRamps();

    mQSmoother.SetValue(mQ);
    mCutoffSmoother.SetValue(mFc);
    mCutoffInterp.SetValue(mFc);
    mGainSmoother.SetValue(gainDb);
    const float combDelay = mSampleRate / mParams[eCombFreq].GetModulatedValue(block, eInputFreqMod);
    mCombDelaySmoother.SetValue(combDelay);
    mGainCompSmoother.SetValue(CurrentGainCompensation());
    if (mBassActive)
    {
        mBassSmoother.SetValue(ComputeBassGain(mQ));
    }
    ClearMemory();
}

bool MultiModeFilter::UpdateParameters(const ModuleBlock& block)
{
    const uint32_t frames = std::min(block.mNumFrames, mCapacity);

    // 1. Configuration switches.
    if (IsParameterChanged(eConfBypassOnOpen))
    {
        mBypassOnOpen = mParams[eConfBypassOnOpen].GetNormalizedValue() > 0.5f;
    }
    if (IsParameterChanged(eConfGainCompensationOn))
    {
        mGainCompensationOn = mParams[eConfGainCompensationOn].GetNormalizedValue() > 0.5f;
    }
    if (IsParameterChanged(eConfFadeOnModeChange))
    {
        mFadeOnModeChange = mParams[eConfFadeOnModeChange].GetNormalizedValue() > 0.5f;
    }
    if (IsParameterChanged(eStereo))
    {
        mStereo = mParams[eStereo].GetNormalizedValue() > 0.5f;
    }

    // 2. The mode.
    if (IsResetPending())
    {
        SwitchMode(block);
    }
    else
    {
        const bool modeChange = IsParameterChanged(eMode);
        const bool bassChange = IsParameterChanged(eBassComp);
        if (mFadeOnModeChange && mFadeState == eFadeIdle)
        {
            const bool mismatch = mFadeCounter == 0 && ModeIdAtPosition(mParams[eMode].GetPlainValue()) != mModeId;
            if (modeChange || mismatch)
            {
                mFadeState = eFadeOut;
            }
        }
        if (mFadeState == eFadeIdle)
        {
            const bool mismatch = mFadeCounter == 0 && mBassFlag != (mParams[eBassComp].GetNormalizedValue() > 0.5f);
            if (bassChange || mismatch)
            {
                mFadeState = eFadeOut;
            }
        }
        if ((!mFadeOnModeChange && modeChange) || (mFadeState == eFadeIn && mFadeCounter == 0))
        {
            SwitchMode(block);
        }
    }

    // 3. FM rate.
    if (IsParameterChanged(eConfFMAudioRate))
    {
        mFMAudioRate = mParams[eConfFMAudioRate].GetPlainValue() > 0.5f;
    }

    // 4. Per-block control values.
    const float* fmSource = InputOrNull(block, eInputFM);
    if (mStructure != eComb)
    {
        mFMAmount = mParams[eFMAmount].GetModulatedValue(block, eInputFMAmountMod);
        float f = mParams[eFreq].GetModulatedValue(block, eInputFreqMod);
        if (!mFMAudioRate)
        {
            if (mFMAmount > 0.0f && fmSource != nullptr)
            {
                f = Clamp(std::exp2(10.0f * mFMAmount * fmSource[0]) * f, kMinCutoff, kMaxCutoff);
            }
            mCutoffSmoother.SetTarget(f);
            mFc = mCutoffSmoother.Process();
        }
        else
        {
            mCutoffInterp.SetTarget(f);
            mCutoffInterp.ProcessBlock(mSmoothedCutoffBuffer, frames);
            // Without FM the cutoff follows the smoothed value reached at the end of the block.
            if (frames > 0)
            {
                mFc = mSmoothedCutoffBuffer[frames - 1];
            }
        }
        if (mStructure == eStateVariable)
        {
            mQSmoother.SetTarget(mParams[eQ].GetModulatedValue(block, eInputQMod));
            mQ = mQSmoother.Process();
            mK = 1.0f / mQ;
            if (mModeId == eBell)
            {
                mGainSmoother.SetTarget(mParams[eGain].GetModulatedValue(block, eInputGainMod));
                mA = std::exp2(kDbToLog2 * mGainSmoother.Process());
            }
        }
    }
    else
    {
        mCombDelaySmoother.SetTarget(mSampleRate / mParams[eCombFreq].GetModulatedValue(block, eInputFreqMod));
        mCombDelaySmoother.ProcessBlock(mCombDelayBuffer, frames);
        float qn = mParams[eQ].GetNormalizedValue();
        if (const float* mod = GetModulationInput(block, eInputQMod))
        {
            qn += mod[0];
        }
        mQn = Clamp(qn, 0.0f, 1.0f);
    }

    // 5. FM and coefficients.
    mFMPerSample = mStructure != eComb && mFMAmount > 0.0f && mFMAudioRate && fmSource != nullptr;
    if (!mFMPerSample)
    {
        ComputeCoefficients();
    }
    else
    {
        const float scale = mFMAmount * 6.931472f;
        for (uint32_t n = 0; n < frames; ++n)
        {
            const float exponent = Clamp(scale * fmSource[n], -88.37626f, 88.37626f);
            mFMCutoffBuffer[n] = Clamp(mSmoothedCutoffBuffer[n] * std::exp(exponent), kMinCutoff, kMaxCutoff);
        }
    }

    // 6. Gain compensation.
    mGainCompSmoother.SetTarget(CurrentGainCompensation());
    mGainCompSmoother.ProcessBlock(mGainCompBuffer, frames);

    // 7. Pass-through while fully open.
    if (mBypassOnOpen)
    {
        if (mFMAudioRate && frames > 0)
        {
            mFc = mSmoothedCutoffBuffer[0];
        }
        const bool modulated = GetModulationInput(block, eInputFreqMod) != nullptr;
        const bool openLowPass = mModeId >= eLowPass6 && mModeId <= eLowPass36 && mFc == mFreqMax;
        const bool openHighPass = mModeId >= eHighPass6 && mModeId <= eHighPass36 && mFc == mFreqMin;
        if (!modulated && (openLowPass || openHighPass))
        {
            mBypassedOpen = true;
        }
        else if (mBypassedOpen)
        {
            ClearMemory();
            mBypassedOpen = false;
        }
    }

    // 8. Bass compensation gain.
    if (mBassActive)
    {
        mBassSmoother.SetTarget(ComputeBassGain(mQ));
        mBassSmoother.ProcessBlock(mBassGainBuffer, frames);
    }
    return true;
}

void MultiModeFilter::ProcessFirstOrder(const float* in, float* out, uint32_t channel, uint32_t frames) noexcept
{
    float s = mFirstState[channel];
    for (uint32_t n = 0; n < frames; ++n)
    {
        if (mFMPerSample)
        {
            mFc = mFMCutoffBuffer[n];
            ComputeCoefficients();
        }
        const float x = in[n];
        const float y = mB0 * x + s;
        s = mB1 * x - mA1 * y;
        out[n] = y;
    }
    mFirstState[channel] = filtermath::FlushTiny(s);
    if (mModeId != eBandPass6)
    {
        return;
    }
    float s2 = mSecondState[channel];
    for (uint32_t n = 0; n < frames; ++n)
    {
        if (mFMPerSample)
        {
            mFc = mFMCutoffBuffer[n];
            ComputeCoefficients();
        }
        const float u = 2.0f * out[n];
        const float y2 = mC0 * u + s2;
        s2 = mC1 * u - mC2 * y2;
        out[n] = y2;
    }
    mSecondState[channel] = filtermath::FlushTiny(s2);
}

void MultiModeFilter::ProcessStateVariable(const float* in0, const float* in1, float* out0, float* out1,
                                           uint32_t frames) noexcept
{
    const uint32_t sections = std::min<uint32_t>(mSections, 3);
    for (uint32_t n = 0; n < frames; ++n)
    {
        if (mFMPerSample)
        {
            mFc = mFMCutoffBuffer[n];
            ComputeStateVariableCoefficients();
        }
        mRunA1 += mIncA1;
        mRunA2 += mIncA2;
        mRunA3 += mIncA3;
        mRunM1 += mIncM1;
        Vec4 v = filtermath::Stereo(in0[n], in1 != nullptr ? in1[n] : 0.0f);
        if (mBassActive)
        {
            v *= Splat(mBassGainBuffer[n] * mBoost);
        }
        for (uint32_t s = 0; s < sections; ++s)
        {
            const Vec4 e = v - mIc2[s];
            const Vec4 bp = mRunA1 * mIc1[s] + mRunA2 * e;
            const Vec4 lp = mIc2[s] + mRunA2 * mIc1[s] + mRunA3 * e;
            if (mBassActive)
            {
                mIc1[s] = SaturateLanes(2.0f * bp - mIc1[s]);
                mIc2[s] = SaturateLanes(2.0f * lp - mIc2[s]);
            }
            else
            {
                mIc1[s] = 2.0f * bp - mIc1[s];
                mIc2[s] = 2.0f * lp - mIc2[s];
            }
            v = mM0 * v + mRunM1 * bp + mM2 * lp;
        }
        float gain = mGainCompBuffer[n];
        if (mBassActive)
        {
            gain /= mBassGainBuffer[n];
        }
        out0[n] = v[0] * gain;
        if (out1 != nullptr)
        {
            out1[n] = v[1] * gain;
        }
    }
    for (uint32_t s = 0; s < 3; ++s)
    {
        mIc1[s] = filtermath::FlushTiny(mIc1[s]);
        mIc2[s] = filtermath::FlushTiny(mIc2[s]);
    }
}

void MultiModeFilter::ProcessComb(const float* in, float* out, uint32_t channel, uint32_t frames) noexcept
{
    DelayLineBase<float>& line = mComb[channel];
    const bool feedback = mModeId == eCombFeedback;
    for (uint32_t n = 0; n < frames; ++n)
    {
        const int32_t d = static_cast<int32_t>(mCombDelayBuffer[n]);
        const float x = in[n];
        const float y = x + mCombFeedback * line.Read(d);
        if (feedback)
        {
            line.Write(filtermath::FlushTiny(y));
            out[n] = y * mGainCompBuffer[n];
        }
        else
        {
            line.Write(x);
            out[n] = y;
        }
    }
}

void MultiModeFilter::ApplyFade(float* out0, float* out1, uint32_t frames) noexcept
{
    if (mFadeState == eFadeIdle)
    {
        mFadeCounter = 1;
        return;
    }
    const float base = static_cast<float>(frames) * static_cast<float>(mFadeCounter);
    const bool fadingOut = mFadeState == eFadeOut;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float ramp = Clamp((static_cast<float>(i) + base) * mFadeStep, 0.0f, 1.0f);
        const float gain = fadingOut ? 1.0f - ramp : ramp;
        out0[i] *= gain;
        if (out1 != nullptr)
        {
            out1[i] *= gain;
        }
    }
    ++mFadeCounter;
    if (mFadeCounter >= kFadeBlocks)
    {
        mFadeCounter = 0;
        mFadeState = fadingOut ? eFadeIn : eFadeIdle;
    }
}

bool MultiModeFilter::Process(const ModuleBlock& block)
{
    const uint32_t frames = std::min(block.mNumFrames, mCapacity);
    const float* in0 = InputOrNull(block, eInputLeft);
    float* out0 = OutputOrNull(block, 0);
    if (in0 == nullptr || out0 == nullptr || mScratch == nullptr)
    {
        return true;
    }
    const float* in1 = nullptr;
    float* out1 = nullptr;
    if (mStereo)
    {
        in1 = InputOrNull(block, eInputRight);
        out1 = OutputOrNull(block, 1);
        if (in1 == nullptr || out1 == nullptr)
        {
            in1 = nullptr;
            out1 = nullptr;
        }
    }

    if (mBypassedOpen)
    {
        platform::VectorCopy(out0, in0, frames);
        if (out1 != nullptr)
        {
            platform::VectorCopy(out1, in1, frames);
        }
        return true;
    }

    switch (mStructure)
    {
    case eFirstOrder:
        ProcessFirstOrder(in0, out0, 0, frames);
        if (out1 != nullptr)
        {
            ProcessFirstOrder(in1, out1, 1, frames);
        }
        break;
    case eStateVariable:
        ProcessStateVariable(in0, in1, out0, out1, frames);
        break;
    case eComb:
        ProcessComb(in0, out0, 0, frames);
        if (out1 != nullptr)
        {
            ProcessComb(in1, out1, 1, frames);
        }
        break;
    }
    ApplyFade(out0, out1, frames);
    return true;
}

} // namespace Quorvel::dsp
