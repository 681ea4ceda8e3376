#include "tessaroprocessor/modulation/Adsr.h"

#include "tessaroprocessor/modulation/EnvelopeMath.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

using EnvelopeMath::FastExp2;
using EnvelopeMath::FastLn;
using EnvelopeMath::FastLog2;
using EnvelopeMath::FastPowPositive;
using EnvelopeMath::kLog2OfE;

namespace
{

inline float Clamp01(float x) noexcept
{
    return x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
}

// Linear mapping of the curve parameters.
ModuleParam CurveParameter(const char* name)
{
    return ModuleParam::ModuleParamMapped(name, 1, false, -20.0f, 20.0f, 1.0f, 0.5f);
}

std::vector<ModuleParam> MakeADSRParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(ADSR::eNumADSRParams);
    params.emplace_back("Attack");
    params.push_back(CurveParameter("AttackCurve"));
    params.emplace_back("Decay");
    params.push_back(CurveParameter("DecayCurve"));
    params.emplace_back("Sustain");
    params.emplace_back("Release");
    params.push_back(CurveParameter("ReleaseCurve"));
    params.push_back(ModuleParam::ModuleParamDiscrete("ReleaseLink", 2, 0.0f, 1.0f));
    params.emplace_back("ADRMode");
    params.emplace_back("HardRetrig");
    params.emplace_back("GateIn");
    params.emplace_back("ControlRate");
    params.push_back(ModuleParam::ModuleParamDiscrete("OutState", 5, 0.0f, 1.0f));
    params.emplace_back("OutStatePhase");
    return params;
}

// Builds a table from runs: each run either repeats one value over an index range or lists values from an index.
template <size_t N>
struct STableBuilder
{
    std::array<float, N> mValues{};

    constexpr STableBuilder& Fill(size_t first, size_t last, float value)
    {
        for (size_t i = first; i <= last; ++i)
        {
            mValues[i] = value;
        }
        return *this;
    }
    constexpr STableBuilder& List(size_t first, std::initializer_list<float> values)
    {
        size_t i = first;
        for (float v : values)
        {
            mValues[i++] = v;
        }
        return *this;
    }
};

constexpr std::array<float, 162> BuildAttackSteepness()
{
    STableBuilder<162> t;
    t.Fill(0, 10, 2.0f)
        .List(11, {1.997f, 1.987f, 1.972f, 1.953f, 1.93f, 1.905f, 1.878f, 1.852f, 1.825f})
        .List(20, {1.8f, 1.774f, 1.746f, 1.715f, 1.683f, 1.65f, 1.617f, 1.585f, 1.554f, 1.526f})
        .List(30, {1.5f, 1.476f, 1.453f, 1.43f, 1.408f, 1.387f, 1.367f, 1.348f, 1.33f, 1.314f})
        .List(40, {1.3f, 1.286f, 1.273f, 1.259f, 1.246f, 1.233f, 1.222f, 1.213f, 1.206f, 1.202f})
        .Fill(50, 60, 1.2f)
        .List(61, {1.199f, 1.195f, 1.189f, 1.182f, 1.175f, 1.168f, 1.161f, 1.155f, 1.151f})
        .Fill(70, 80, 1.15f)
        .List(81, {1.149f, 1.145f, 1.139f, 1.132f, 1.125f, 1.118f, 1.111f, 1.105f, 1.101f})
        .Fill(90, 100, 1.1f)
        .List(101, {1.099f, 1.095f, 1.089f, 1.082f, 1.075f, 1.068f, 1.061f, 1.055f, 1.051f})
        .Fill(110, 150, 1.05f)
        .List(151, {1.049f, 1.047f, 1.044f, 1.04f, 1.034f, 1.028f, 1.022f, 1.015f, 1.007f})
        .Fill(160, 161, 1.0f);
    return t.mValues;
}

constexpr std::array<float, 202> BuildReleaseSteepness()
{
    STableBuilder<202> t;
    t.List(0, {3.0f, 2.5f, 2.0f, 2.0f, 2.0f, 2.0f, 1.98f, 1.93f, 1.865f, 1.8f})
        .List(10, {1.75f, 1.71424f, 1.68172f, 1.65208f, 1.62496f, 1.6f, 1.57744f, 1.55712f, 1.53808f, 1.51936f})
        .List(20, {1.5f, 1.4768f, 1.4504f, 1.4256f, 1.4072f})
        .Fill(25, 30, 1.4f)
        .List(31, {1.39173f, 1.3712f, 1.3448f, 1.31893f, 1.3f, 1.28787f, 1.2776f, 1.2684f, 1.25947f})
        .List(40, {1.25f, 1.24f, 1.23f, 1.22f, 1.21f, 1.2f, 1.1884f, 1.1752f, 1.1628f, 1.1536f})
        .Fill(50, 80, 1.15f)
        .List(81, {1.1486f, 1.1448f, 1.1392f, 1.1324f, 1.125f, 1.1176f, 1.1108f, 1.1052f, 1.1014f})
        .Fill(90, 100, 1.1f)
        .List(101, {1.09996f, 1.09984f, 1.09965f, 1.09939f, 1.09905f, 1.09865f, 1.09818f, 1.09765f, 1.09705f})
        .List(110, {1.0964f, 1.09569f, 1.09493f, 1.09412f, 1.09326f, 1.09235f, 1.0914f, 1.0904f, 1.08937f, 1.0883f})
        .List(120, {1.0872f, 1.08606f, 1.0849f, 1.08371f, 1.08249f, 1.08125f, 1.07999f, 1.07871f, 1.07742f, 1.07612f})
        .List(130, {1.0748f, 1.07348f, 1.07215f, 1.07081f, 1.06948f, 1.06815f, 1.06682f, 1.0655f, 1.06419f, 1.06289f})
        .List(140, {1.0616f, 1.06033f, 1.05907f, 1.05784f, 1.05663f, 1.05545f, 1.05429f, 1.05317f, 1.05208f, 1.05102f});
    for (size_t n = 150; n <= 200; ++n)
    {
        t.mValues[n] = static_cast<float>(1.2 - 0.001 * static_cast<double>(n));
    }
    t.mValues[201] = 1.0f;
    return t.mValues;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// ADSR

ADSR::ADSR(std::string name) : ADSR(std::move(name), kNumInputs) {}

ADSR::ADSR(std::string name, uint32_t numInputs)
    : UnitModule(std::move(name), numInputs, kNumOutputs, MakeADSRParameters())
{
    UnitModule::SetParameterValue(eReleaseCurve, -5.0f);
    UnitModule::SetParameterNormalized(eControlRate, 0.0f);
    UnitModule::SetParameterNormalized(eHardRetrig, 1.0f);
}

ADSR::~ADSR() = default;

void ADSR::CurveCoefficients(float bend, float& k, float& e) noexcept
{
    k = (bend < 0.01f && bend > -0.01f) ? 0.0f : bend;
    // FastExp2 is 0 below an exponent of -126, which gives e = -1.
    e = FastExp2(k * kLog2OfE) - 1.0f;
}

float ADSR::Curve(float k, float e, float phase) noexcept
{
    if (e == 0.0f)
    {
        return phase;
    }
    const float x = k * kLog2OfE * phase;
    if (x < -126.0f)
    {
        return -1.0f / e;
    }
    return (FastExp2(x) - 1.0f) / e;
}

void ADSR::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mMaxBlockSize = std::max<uint32_t>(maxBlockSize, 1);
    mSustainSmoother.mSampleRate = sampleRate;
    mSustainSmoother.UpdateCoefficients();
    mSustainSmoother.SetInterpolationSteps(maxBlockSize);
    mSustainBuffer = platform::MakeAlignedArray<float>((static_cast<size_t>(mMaxBlockSize) + 3) & ~size_t(3));
}

void ADSR::DoReset(bool)
{
    mStage = eStageIdle;
    mPhase = 0.0f;
    mLevel = 0.0f;
    UnitModule::SetParameterValue(eOutState, 0.0f);
    UnitModule::SetParameterValue(eOutStatePhase, 0.0f);
    mSustainSmoother.SetValue(GetParameterValue(eSustain));
}

float ADSR::AttackIncrement(float time)
{
    const float samples = time * mSampleRate;
    return samples == 0.0f ? 1.0f : 1.0f / samples;
}

float ADSR::DecayIncrement(float time)
{
    return 1.0f / (time * mSampleRate);
}

float ADSR::ReleaseIncrement(float time)
{
    return 1.0f / (time * mSampleRate);
}

void ADSR::UpdateSustain(uint32_t frames, float sustain)
{
    mSustainSmoother.SetTarget(sustain);
    mSustainSmoother.ProcessBlock(mSustainBuffer.get(), std::min(frames, mMaxBlockSize));
}

float ADSR::AttackShape()
{
    return Curve(mKA, mEA, mPhase);
}

float ADSR::AttackPhaseFromLevel()
{
    const float level = mLevel;
    if (mEA == 0.0f || level >= 1.0f)
    {
        return level;
    }
    return FastLn(level * mEA + 1.0f) / mKA;
}

float ADSR::DecayShape(float sustain)
{
    return (sustain - 1.0f) * Curve(mKD, mED, mPhase) + 1.0f;
}

float ADSR::ReleaseShape(float startLevel)
{
    return startLevel - Curve(mKR, mER, mPhase) * startLevel;
}

void ADSR::StartRelease() noexcept
{
    // A release already under way keeps going: restarting it would jump back to the level it started from.
    if (mStage == eStageAttack || mStage == eStageDecay || mStage == eStageSustain)
    {
        mStage = eStageRelease;
        mPhase = 0.0f;
    }
}

bool ADSR::UpdateParameters(const ModuleBlock& block)
{
    mRetriggered = false;
    const bool reset = IsResetPending();

    mAttackIncrement = AttackIncrement(mParams[eAttack].GetModulatedValue(block, eAttack));
    CurveCoefficients(mParams[eAttackCurve].GetModulatedValue(block, eAttackCurve), mKA, mEA);
    mDecayIncrement = DecayIncrement(mParams[eDecay].GetModulatedValue(block, eDecay));
    CurveCoefficients(mParams[eDecayCurve].GetModulatedValue(block, eDecayCurve), mKD, mED);
    mReleaseIncrement = mDecayIncrement;
    mKR = mKD;
    mER = mED;
    if (!(GetParameterValue(eReleaseLink) > 0.5f))
    {
        mReleaseIncrement = ReleaseIncrement(mParams[eRelease].GetModulatedValue(block, eRelease));
        CurveCoefficients(mParams[eReleaseCurve].GetModulatedValue(block, eReleaseCurve), mKR, mER);
    }

    if (reset || IsParameterChanged(eADRMode))
    {
        mADRMode = GetParameterNormalized(eADRMode) > 0.5f;
        if (mADRMode && mStage == eStageSustain)
        {
            StartRelease();
        }
        if (!(GetParameterValue(eGateIn) > 0.5f) && mStage != eStageIdle)
        {
            StartRelease();
        }
    }
    if (reset || IsParameterChanged(eHardRetrig))
    {
        mHardRetrig = GetParameterNormalized(eHardRetrig) > 0.5f;
    }
    if (reset || IsParameterChanged(eGateIn))
    {
        if (GetParameterValue(eGateIn) > 0.5f)
        {
            mRetriggered = true;
            mPhase = mHardRetrig ? 0.0f : Clamp01(AttackPhaseFromLevel());
            mStage = eStageAttack;
        }
        else if (!mADRMode && mStage != eStageIdle)
        {
            StartRelease();
        }
    }
    if (reset || IsParameterChanged(eControlRate))
    {
        mControlRate = GetParameterNormalized(eControlRate) > 0.5f;
    }

    if (mControlRate)
    {
        const float frames = static_cast<float>(block.mNumFrames);
        mAttackIncrement *= frames;
        mDecayIncrement *= frames;
        mReleaseIncrement *= frames;
        mStepsPerRun = 1;
    }
    else
    {
        mStepsPerRun = block.mNumFrames;
    }
    return true;
}

bool ADSR::IsStageEndPredicted(uint32_t steps) const noexcept
{
    const float n = static_cast<float>(steps);
    switch (mStage)
    {
    case eStageAttack:
        return n * mAttackIncrement + mPhase >= 1.0f;
    case eStageDecay:
        return n * mDecayIncrement + mPhase >= 1.0f;
    case eStageRelease:
        return n * mReleaseIncrement + mPhase >= 1.0f;
    default:
        return false;
    }
}

float ADSR::StepStageMachine(float sustain) noexcept
{
    float value = 0.0f;
    switch (mStage)
    {
    case eStageAttack:
        if (mAttackIncrement < 1.0f)
        {
            value = Clamp01(AttackShape());
            mLastOutput = value;
            mPhase += mAttackIncrement;
            if (mPhase >= 1.0f)
            {
                mStage = eStageDecay;
                mPhase = 0.0f;
            }
        }
        else
        {
            // An attack shorter than one sample.
            value = 1.0f;
            mLastOutput = 1.0f;
            mStage = eStageDecay;
            mPhase = 0.0f;
        }
        break;
    case eStageDecay:
        value = Clamp01(DecayShape(sustain));
        mLastOutput = value;
        mPhase += mDecayIncrement;
        if (mPhase >= 1.0f)
        {
            mPhase = 0.0f;
            mStage = mADRMode ? eStageRelease : eStageSustain;
        }
        break;
    case eStageSustain:
        value = Clamp01(sustain);
        mLastOutput = value;
        break;
    case eStageRelease:
        value = Clamp01(ReleaseShape(mLastOutput));
        mPhase += mReleaseIncrement;
        if (mPhase >= 1.0f)
        {
            mStage = eStageIdle;
            mPhase = 0.0f;
        }
        break;
    default:
        value = 0.0f;
        break;
    }
    mLevel = value;
    return value;
}

float* ADSR::OutputChannel(const ModuleBlock& block) noexcept
{
    if (block.mNumOutputs == 0 || block.mOutputs == nullptr)
    {
        return nullptr;
    }
    return block.mOutputs[0];
}

void ADSR::ProcessRun(const ModuleBlock& block, float* out, uint32_t steps, uint32_t sustainFrames)
{
    const bool endPredicted = IsStageEndPredicted(steps);
    UpdateSustain(sustainFrames, mParams[eSustain].GetModulatedValue(block, eSustain));
    const float* sustain = mSustainBuffer.get();

    bool timeModulated = false;
    switch (mStage)
    {
    case eStageAttack:
        timeModulated = GetModulationInput(block, eAttack) != nullptr;
        break;
    case eStageDecay:
        timeModulated = GetModulationInput(block, eDecay) != nullptr;
        break;
    case eStageRelease:
        timeModulated = GetModulationInput(block, eRelease) != nullptr;
        break;
    default:
        break;
    }

    if (endPredicted || mControlRate || timeModulated)
    {
        for (uint32_t i = 0; i < steps; ++i)
        {
            out[i] = StepStageMachine(sustain[i]);
        }
        return;
    }

    // No transition can happen in this run: one tight loop for the stage.
    switch (mStage)
    {
    case eStageAttack:
        for (uint32_t i = 0; i < steps; ++i)
        {
            out[i] = Clamp01(AttackShape());
            mPhase += mAttackIncrement;
        }
        break;
    case eStageDecay:
        for (uint32_t i = 0; i < steps; ++i)
        {
            out[i] = Clamp01(DecayShape(sustain[i]));
            mPhase += mDecayIncrement;
        }
        break;
    case eStageSustain:
        platform::VectorCopy(out, sustain, steps);
        break;
    case eStageRelease:
        for (uint32_t i = 0; i < steps; ++i)
        {
            out[i] = ReleaseShape(mLastOutput);
            mPhase += mReleaseIncrement;
        }
        break;
    default:
        platform::VectorZero(out, steps);
        break;
    }
    const float last = out[steps - 1];
    if (mStage != eStageRelease && mStage != eStageIdle)
    {
        mLastOutput = last;
    }
    mPhase = Clamp01(mPhase);
    mLevel = last;
}

void ADSR::WriteStateParameters()
{
    UnitModule::SetParameterValue(eOutState, static_cast<float>(mStage));
    UnitModule::SetParameterValue(eOutStatePhase, mPhase);
}

bool ADSR::Process(const ModuleBlock& block)
{
    float* out = OutputChannel(block);
    const uint32_t frames = block.mNumFrames;
    if (out == nullptr || frames == 0 || !mSustainBuffer)
    {
        return true;
    }
    if (mControlRate)
    {
        ProcessRun(block, out, 1, std::min(frames, mMaxBlockSize));
    }
    else
    {
        // Runs of at most the maximum block size (the engine's blocks are one run).
        for (uint32_t done = 0; done < frames;)
        {
            const uint32_t n = std::min(frames - done, mMaxBlockSize);
            ProcessRun(block, out + done, n, n);
            done += n;
        }
    }
    WriteStateParameters();
    return true;
}

// ---------------------------------------------------------------------------------------------------------------------
// ADSRSShape

const std::array<float, 162> ADSRSShape::kAttackSteepness = BuildAttackSteepness();
const std::array<float, 202> ADSRSShape::kReleaseSteepness = BuildReleaseSteepness();

ADSRSShape::ADSRSShape(std::string name) : ADSR(std::move(name))
{
    AddParameter(ModuleParam("ConfSShapeAtk"));
    AddParameter(ModuleParam("ConfSShapeRls"));
}

ADSRSShape::~ADSRSShape() = default;

float ADSRSShape::SShape(float phase, float steepness) noexcept
{
    if (!(phase > 0.0f))
    {
        return 0.0f;
    }
    const float term = FastPowPositive((1.0f - phase) / phase, steepness);
    return 1.0f / (1.0f + term);
}

float ADSRSShape::SCurve(float k, float steepness, float phase) noexcept
{
    const float s = SShape(phase, steepness);
    const float x0 = k * kLog2OfE * steepness;
    const float e = FastExp2(x0) - 1.0f;
    if (e == 0.0f)
    {
        return s;
    }
    const float x = s * x0;
    if (x < -126.0f)
    {
        return -1.0f / e;
    }
    return (FastExp2(x) - 1.0f) / e;
}

float ADSRSShape::AttackShape()
{
    return mSShapeAttack ? SCurve(mKA, mSA, mPhase) : ADSR::AttackShape();
}

float ADSRSShape::ReleaseShape(float startLevel)
{
    if (!mSShapeRelease)
    {
        return ADSR::ReleaseShape(startLevel);
    }
    return startLevel - SCurve(mKR, mSR, mPhase) * startLevel;
}

float ADSRSShape::AttackPhaseFromLevel()
{
    if (!mSShapeAttack)
    {
        return ADSR::AttackPhaseFromLevel();
    }
    const float level = mLevel;
    const float s = mSA;
    const float e = FastExp2(mKA * kLog2OfE * s) - 1.0f;
    const float u = (e != 0.0f && level < 1.0f) ? FastLn(level * e + 1.0f) / (mKA * s) : level;
    // The approximated logarithm of 1 is not exactly 0: a level of 0 may give a tiny u of either sign, which must
    // stay the start of the attack.
    if (!(u > 1e-7f))
    {
        return 0.0f;
    }
    const float r = (1.0f - u) / u;
    float power = 0.0f;
    if (r > 1e-8f)
    {
        const float x = FastLog2(r) / s;
        power = x < -126.0f ? 0.0f : FastExp2(x);
    }
    return 1.0f / (1.0f + power);
}

bool ADSRSShape::UpdateParameters(const ModuleBlock& block)
{
    const bool reset = IsResetPending();
    if (reset || IsParameterChanged(eConfSShapeAtk))
    {
        mSShapeAttack = GetParameterNormalized(eConfSShapeAtk) > 0.5f;
    }
    if (reset || IsParameterChanged(eConfSShapeRls))
    {
        mSShapeRelease = GetParameterNormalized(eConfSShapeRls) > 0.5f;
    }
    if (reset || IsParameterChanged(eGateIn))
    {
        if (mSShapeAttack)
        {
            const float ms = mParams[eAttack].GetModulatedValue(block, eAttack) * 1000.0f;
            mSA = ReadSteepness(kAttackSteepness, std::min(std::max(ms, 0.0f), 800.0f) * 0.2f);
        }
        if (mSShapeRelease)
        {
            const float t = GetParameterNormalized(eReleaseLink) > 0.5f
                                ? mParams[eDecay].GetModulatedValue(block, eDecay)
                                : mParams[eRelease].GetModulatedValue(block, eRelease);
            mSR = ReadSteepness(kReleaseSteepness, std::min(std::max(t * 1000.0f, 0.0f), 2000.0f) * 0.1f);
        }
    }
    return ADSR::UpdateParameters(block);
}

// ---------------------------------------------------------------------------------------------------------------------
// ADSRSShapeSoftRetrig

ADSRSShapeSoftRetrig::ADSRSShapeSoftRetrig(std::string name) : ADSRSShape(std::move(name))
{
    AddParameter(ModuleParam("ConfSoftRetrig"));
}

ADSRSShapeSoftRetrig::~ADSRSShapeSoftRetrig() = default;

void ADSRSShapeSoftRetrig::DoReset(bool hard)
{
    ADSR::DoReset(hard);
    mBendActive = false;
    mBendStart = 0.0f;
    mBendSlope = 0.0f;
    mBaseLevel = 0.0f;
    mBendCounter = 0;
    mBendLength = 0;
    mBendGain = 1.0f;
}

bool ADSRSShapeSoftRetrig::UpdateParameters(const ModuleBlock& block)
{
    const bool reset = IsResetPending();
    if (reset || IsParameterChanged(eConfSoftRetrig))
    {
        mSoftRetrig = GetParameterNormalized(eConfSoftRetrig) > 0.5f;
    }
    const uint32_t stageBefore = mStage;
    const bool gateChanged = reset || IsParameterChanged(eGateIn);
    const bool gateOn = GetParameterValue(eGateIn) > 0.5f;

    bool bendSetUp = false;
    if (gateChanged && gateOn && mSoftRetrig && stageBefore == eStageRelease && mSShapeRelease)
    {
        // Continue the falling slope of the S-shaped release and flatten it before the new attack.
        mBendStart = mLevel;
        const float p = mPhase;
        const float s = mSR;
        float slope = 0.0f;
        if (p > 1e-6f && p < 0.999999f)
        {
            const float denominator = FastPowPositive(p, s) + FastPowPositive(1.0f - p, s);
            if (!(denominator < 1e-10f))
            {
                slope = -s * FastPowPositive(p, s - 1.0f) * FastPowPositive(1.0f - p, s - 1.0f) /
                        (denominator * denominator) * mLastOutput * mReleaseIncrement;
            }
        }
        mBendSlope = slope;
        const float magnitude = slope < 0.0f ? -slope : slope;
        if (magnitude >= 0.001f)
        {
            const float x = std::min(std::max(magnitude * 34.48276f - 0.034482762f, 0.0f), 1.0f);
            mBendLength = 6 + static_cast<uint32_t>(16.0f * x);
            mBendGain = 1.0f - 0.7f * x;
        }
        else
        {
            mBendLength = 6;
            mBendGain = 1.0f;
        }
        mBendActive = true;
        mBendCounter = 0;
        bendSetUp = true;
    }

    const bool result = ADSRSShape::UpdateParameters(block);

    if (mSoftRetrig && gateChanged)
    {
        if (gateOn)
        {
            mStage = eStageAttack;
            if (mHardRetrig)
            {
                mBaseLevel = mLevel;
                mPhase = 0.0f;
            }
            else if (!bendSetUp)
            {
                mBaseLevel = 0.0f;
            }
        }
        else if (!mADRMode)
        {
            if (mBendActive)
            {
                // A note released during the bend: the release starts from where the bend is, not from the
                // level of the earlier release, and no attack follows.
                mBendActive = false;
                mLastOutput = mLevel;
            }
            StartRelease();
        }
    }
    return result;
}

void ADSRSShapeSoftRetrig::ProcessSoftRun(const ModuleBlock& block, float* out, uint32_t steps, uint32_t sustainFrames)
{
    UpdateSustain(sustainFrames, mParams[eSustain].GetModulatedValue(block, eSustain));
    const float* sustain = mSustainBuffer.get();
    for (uint32_t i = 0; i < steps; ++i)
    {
        float value;
        if (mBendActive)
        {
            const float n = static_cast<float>(mBendLength);
            const float e = FastExp2(static_cast<float>(mBendCounter) * -7.213475f / n);
            value = Clamp01(mBendStart + mBendSlope * mBendGain * (1.0f - e) * (n * 0.2f));
            mLevel = value;
            if (++mBendCounter >= mBendLength)
            {
                mBendActive = false;
                mBaseLevel = value;
                mStage = eStageAttack;
                mPhase = 0.0f;
                mLastOutput = value;
            }
        }
        else if (mStage == eStageAttack)
        {
            value = Clamp01((1.0f - mBaseLevel) * AttackShape() + mBaseLevel);
            mLastOutput = value;
            mLevel = value;
            mPhase += mAttackIncrement;
            if (mPhase >= 1.0f)
            {
                mStage = eStageDecay;
                mPhase = 0.0f;
                mBaseLevel = 0.0f;
            }
        }
        else
        {
            value = StepStageMachine(sustain[i]);
        }
        out[i] = value;
    }
}

bool ADSRSShapeSoftRetrig::Process(const ModuleBlock& block)
{
    if (!mBendActive && !(mBaseLevel > 0.0f && mStage == eStageAttack))
    {
        return ADSR::Process(block);
    }
    float* out = OutputChannel(block);
    const uint32_t frames = block.mNumFrames;
    if (out == nullptr || frames == 0 || !mSustainBuffer)
    {
        return true;
    }
    if (mControlRate)
    {
        ProcessSoftRun(block, out, 1, std::min(frames, mMaxBlockSize));
    }
    else
    {
        for (uint32_t done = 0; done < frames;)
        {
            const uint32_t n = std::min(frames - done, mMaxBlockSize);
            ProcessSoftRun(block, out + done, n, n);
            done += n;
        }
    }
    WriteStateParameters();
    return true;
}

} // namespace Quorvel::dsp
