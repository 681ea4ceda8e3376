#include "tessaroprocessor/effects/TranceGate.h"

#include "tessaroprocessor/core/FastExp.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;

ModuleParam Discrete(const char* name, uint32_t steps, float first = 0.0f)
{
    return ModuleParam::ModuleParamDiscrete(name, steps, first, 1.0f);
}

std::vector<ModuleParam> MakeGeneratorParams()
{
    std::vector<ModuleParam> params;
    params.push_back(
        Discrete("ResetPeriod", static_cast<uint32_t>(TranceGatePhaseGenerator::ResetPeriodTable().size())));
    params.push_back(Discrete("ResetOnFirstKeyPressed", 2));
    params.emplace_back("NoteOn");
    return params;
}

std::vector<ModuleParam> MakeOwnParams()
{
    const auto periods = static_cast<uint32_t>(TranceGatePhaseGenerator::ResetPeriodTable().size());
    std::vector<ModuleParam> params;
    params.reserve(TranceGate::eNumOwnParams);
    params.push_back(ModuleParam::ModuleParamMapped("DryWet", kExponential, false, 0.0f, 1.0f, -2.5f, 0.5f));
    params.push_back(Discrete("EnvelopeMode", 5));
    params.push_back(ModuleParam::ModuleParamMapped("EnvelopeShape", kLinear, false, 0.01f, 0.99f, 1.0f, 0.5f));
    params.push_back(Discrete("ResetPeriod", periods));
    params.push_back(Discrete("Length", 31, 2.0f));
    params.push_back(Discrete("CurrentStep", 32));
    params.emplace_back("CurrentPhase");
    params.push_back(Discrete("Ratchet", 4, 1.0f));
    params.push_back(Discrete("ResetOnFirstKeyPressed", 2));
    params.push_back(Discrete("GateIn", 2));
    return params;
}

// The soft edge table: T[0] = T[1] = 0, T[i] = 1 - 0.207048297^(i - 1) for i = 2 .. 130, T[131] = 0.
struct SEdgeTable
{
    float mValues[132];
    SEdgeTable() noexcept
    {
        mValues[0] = 0.0f;
        mValues[1] = 0.0f;
        for (int i = 2; i <= 130; ++i)
        {
            mValues[i] = static_cast<float>(1.0 - std::pow(0.207048297, static_cast<double>(i - 1)));
        }
        mValues[131] = 0.0f;
    }
};

const SEdgeTable kEdgeTable;

float ExpCurve(float y, float s) noexcept
{
    const float c = 7.0f - 14.0f * s;
    if (std::fabs(c) < 1e-5f)
    {
        return y;
    }
    return (FastPow2(c * y * 1.442695f) - 1.0f) / (FastPow2(c * 1.442695f) - 1.0f);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// TranceGatePhaseGenerator

const std::vector<float>& TranceGatePhaseGenerator::ResetPeriodTable()
{
    static const std::vector<float> table = {0.0f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    return table;
}

const std::vector<float>& TranceGatePhaseGenerator::StepRateTable()
{
    static const std::vector<float> table = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};
    return table;
}

TranceGatePhaseGenerator::TranceGatePhaseGenerator(std::string name)
    : IGenerator(std::move(name), 1, 0, MakeGeneratorParams()), mBarReseter(true, ResetPeriodTable())
{
    mBarReseter.SetParameterValue(eMode, 2.0f);
    mBarReseter.SetParameterNormalized(eControlRate, 1.0f);
    mBarReseter.SetParameterNormalized(eMidiSync, 1.0f);
    mBarReseter.SetParameterNormalized(eGateIn, 1.0f);
    mBarReseter.SetParameterNormalized(eSppHardFollow, 1.0f);
}

TranceGatePhaseGenerator::~TranceGatePhaseGenerator() = default;

void TranceGatePhaseGenerator::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    IGenerator::DoInit(sampleRate, maxBlockSize);
    mInitialised = true;
    mBarReseter.Init(sampleRate, maxBlockSize);
}

void TranceGatePhaseGenerator::DoReset(bool hard)
{
    IGenerator::DoReset(hard);
    mBarReseter.Reset(true);
}

bool TranceGatePhaseGenerator::Generate(const ModuleBlock& /*block*/)
{
    return true;
}

bool TranceGatePhaseGenerator::UpdateParameters(const ModuleBlock& block)
{
    if (IsParameterChanged(eResetOnFirstKeyPressed))
    {
        const bool onKey = GetParameterNormalized(eResetOnFirstKeyPressed) >= 0.5f;
        for (UnitModule* generator : {static_cast<UnitModule*>(this), static_cast<UnitModule*>(&mBarReseter)})
        {
            generator->SetParameterValue(eMode, onKey ? 1.0f : 2.0f);
            generator->SetParameterNormalized(eSppHardFollow, onKey ? 0.0f : 1.0f);
        }
    }
    if (IsParameterChanged(eNoteOn) && GetParameterNormalized(eNoteOn) > 0.5f)
    {
        for (UnitModule* generator : {static_cast<UnitModule*>(this), static_cast<UnitModule*>(&mBarReseter)})
        {
            generator->SetParameterNormalized(eGateIn, 0.0f);
            generator->SetParameterNormalized(eGateIn, 1.0f);
        }
    }
    IGenerator::UpdateParameters(block);
    const ModuleBlock empty = block.ForChild(nullptr, 0, nullptr, 0);
    RunModuleBlock(mBarReseter, empty);
    if (IsParameterChanged(eResetPeriod))
    {
        mBarReseter.SetParameterValue(eRateSynced, std::trunc(GetParameterValue(eResetPeriod)));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------------
// TranceGate

TranceGate::TranceGate(std::string name)
    : Base(std::move(name), eNumInputs, 2, MakeOwnParams(), std::make_tuple(std::string("TranceGatePhaseGenerator")))
{
    TranceGatePhaseGenerator& clock = GetChild<0>();
    clock.SetSyncedRates(TranceGatePhaseGenerator::StepRateTable(), std::vector<float>());
    clock.SetRateLayout(IGenerator::eRateLayoutSelector);
    clock.SetRateInputMode(IGenerator::eRateInputModulated, 0);
    clock.SetParameterValue(IGenerator::eMode, 2.0f);
    clock.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
    clock.SetParameterNormalized(IGenerator::eControlRate, 0.0f);
    clock.SetParameterNormalized(IGenerator::eSppHardFollow, 1.0f);
    clock.SetParameterValue(IGenerator::eRateSynced, 0.0f);
    // "RateSyncedType" selects the rate source 0 .. 4.
    clock.RedeclareRateSyncedType();
    SetParameterValue(kFirstOwnId + eEnvelopeShape, 0.01f);
}

TranceGate::~TranceGate() = default;

float TranceGate::SoftEdge(float y) noexcept
{
    const float pos = std::clamp(y, 0.0f, 1.0f) * 127.0f;
    const auto j = std::min(static_cast<uint32_t>(pos), 127u);
    const float t = pos - static_cast<float>(j);
    const float* T = kEdgeTable.mValues;
    const float ym1 = T[j];
    const float y0 = T[j + 1];
    const float y1 = T[j + 2];
    const float y2 = T[j + 3];
    const float c1 = (y1 - ym1) * 0.5f;
    const float c2 = (y1 + ym1) * 0.5f - y0;
    const float c3 = 4.5f * (y1 - y0) - 1.5f * (y2 - ym1);
    const float c4 = 2.5f * (y2 - ym1) - 7.5f * (y1 - y0);
    const float c5 = 3.0f * (y1 - y0) - (y2 - ym1);
    return y0 + t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * c5))));
}

float TranceGate::Shape(uint32_t index, float u, float s) noexcept
{
    switch (index)
    {
    case 1:
        return u < s ? u / s : (1.0f - u) / (1.0f - s);
    case 2:
        return SoftEdge(u) * ExpCurve(1.0f - u, s);
    case 3:
        return SoftEdge(1.0f - u) * ExpCurve(u, s);
    case 4:
    {
        const float a = 0.5f - 0.4f * s;
        if (u < a)
        {
            return u / a;
        }
        if (u > 0.5f + 0.4f * s)
        {
            return (1.0f - u) / a;
        }
        return 1.0f;
    }
    case 5:
        return SoftEdge(u) * SoftEdge(1.0f - std::clamp(u / (0.75f * s + 0.1f), 0.0f, 1.0f));
    default:
        return 0.0f;
    }
}

void TranceGate::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mBlockSize = maxBlockSize;
    mSampleRate = sampleRate;
    mLaneSize = std::max<uint32_t>((maxBlockSize + 3u) & ~3u, 4u);
    mWork.assign(static_cast<size_t>(6) * mLaneSize, 0.0f);
    float* p = mWork.data();
    for (float** lane : {&mGate, &mPosition, &mGroupLength, &mPhase, &mWet, &mShape})
    {
        *lane = p;
        p += mLaneSize;
    }
    mSlew.SetSampleRate(sampleRate);
    mDryWetSmoother.mStepSamples = 1;
    mDryWetSmoother.SetSampleRate(sampleRate);
    mShapeSmoother.mStepSamples = 1;
    mShapeSmoother.SetSampleRate(sampleRate);
}

void TranceGate::DoReset(bool /*hard*/)
{
    mCurrentStep = mLength - 1;
    mSlew.SetValue(0.0f);
}

void TranceGate::BuildTieGroups() noexcept
{
    int32_t i = 0;
    while (i < mLength)
    {
        const int32_t start = i;
        mTiePosition[static_cast<size_t>(start)] = 0.0f;
        int32_t k = 1;
        while (start + k < mLength && mTies[static_cast<size_t>(start + k - 1)] != 0)
        {
            mTiePosition[static_cast<size_t>(start + k)] = static_cast<float>(k);
            ++k;
        }
        for (int32_t j = start; j < start + k; ++j)
        {
            mTieLength[static_cast<size_t>(j)] = static_cast<float>(k);
        }
        i = start + k;
    }
}

bool TranceGate::UpdateParameters(const ModuleBlock& block)
{
    TranceGatePhaseGenerator& clock = GetChild<0>();
    const uint32_t n = std::min(block.mNumFrames, mLaneSize);

    // 1-3. Shape and wet amount, smoothed per sample.
    const float s = mParams[eEnvelopeShape].GetModulatedValue(block, eInputShapeMod);
    const float w = mParams[eDryWet].GetModulatedValue(block, eInputDryWetMod);
    if (mResetPending)
    {
        mShapeSmoother.SetValuePrecise(s);
        mDryWetSmoother.SetValuePrecise(w);
    }
    mEnvelopeMode = std::clamp(static_cast<int32_t>(mParams[eEnvelopeMode].GetPlainValue()), 0, 4);
    mShapeSmoother.SetTargetPrecise(s);
    mDryWetSmoother.SetTargetPrecise(w);
    if (mShape != nullptr)
    {
        mShapeSmoother.ProcessBlock(mShape, n);
        mDryWetSmoother.ProcessBlock(mWet, n);
    }

    // 4-5. Ratchet and the tie groups.
    mRatchet = std::max(std::floor(mParams[eRatchet].GetModulatedValue(block, eInputRatchetMod)), 1.0f);
    mLength = std::clamp(static_cast<int32_t>(mParams[eLength].GetPlainValue()), 2, static_cast<int32_t>(kMaxSteps));
    BuildTieGroups();

    // 6. Settings forwarded to the clock.
    const float resetPeriod = mParams[eResetPeriod].GetPlainValue();
    if (IsOwnParameterChanged(eResetPeriod))
    {
        clock.SetParameterValue(TranceGatePhaseGenerator::eResetPeriod, resetPeriod);
    }
    if (IsOwnParameterChanged(eResetOnFirstKeyPressed))
    {
        clock.SetParameterNormalized(TranceGatePhaseGenerator::eResetOnFirstKeyPressed,
                                     mParams[eResetOnFirstKeyPressed].GetNormalizedValue());
    }

    // 7-9. Restart on a played note, on a reset period, or re-align to the host.
    const bool restart = IsOwnParameterChanged(eGateIn) && mParams[eGateIn].GetNormalizedValue() > 0.5f &&
                         mParams[eResetOnFirstKeyPressed].GetNormalizedValue() > 0.5f;
    BarReseter& periods = clock.GetBarReseter();
    if (restart)
    {
        mCurrentStep = mLength - 1;
        clock.SetParameterNormalized(TranceGatePhaseGenerator::eNoteOn, 0.0f);
        clock.SetParameterNormalized(TranceGatePhaseGenerator::eNoteOn, 1.0f);
    }
    else if (resetPeriod > 0.0f && periods.IsBoundary())
    {
        mCurrentStep = 0;
    }
    const float* cycles = clock.GetCycleLane();
    if ((mResetPending || periods.IsResync()) && cycles != nullptr)
    {
        // After a reset the lanes are cleared and the clock's count stands at -1 (before its first step), so the
        // first boundary lands on step 0.
        const float count = mResetPending ? clock.GetCycleCounter() : cycles[0];
        const auto absolute = static_cast<int64_t>(std::floor(count));
        mCurrentStep = static_cast<int32_t>(((absolute % mLength) + mLength) % mLength);
    }
    mCurrentStep = std::clamp(mCurrentStep, 0, mLength - 1);

    // 10. Report the step and the phase (newer values without a changed flag).
    mParams[eCurrentStep].SetPlainValue(static_cast<float>(mCurrentStep));
    const float* phases = clock.GetPhaseLane();
    mParams[eCurrentPhase].SetNormalizedValue(phases != nullptr ? phases[0] : 0.0f);

    // 11. Run the clock on the rate modulation input.
    float* clockInputs[1] = {block.mNumInputs > eInputRateMod ? block.mInputs[eInputRateMod] : nullptr};
    RunModuleBlock(clock, block.ForChild(clockInputs, 1, nullptr, 0));

    // 12. Step, gate, tie position and length, and the monotonic phase per sample.
    phases = clock.GetPhaseLane();
    const float* triggers = clock.GetTriggerLane();
    if (phases == nullptr || triggers == nullptr || mGate == nullptr)
    {
        return true;
    }
    int32_t previousStep = mCurrentStep;
    const int32_t startStep = mCurrentStep;
    float previousPhase = mPreviousPhase;
    int32_t boundaries = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (triggers[i] > 0.5f)
        {
            ++boundaries;
        }
        const int32_t step = (boundaries + startStep) % mLength;
        const auto index = static_cast<size_t>(step);
        mGate[i] = mGates[index] != 0 ? 1.0f : 0.0f;
        mPosition[i] = mTiePosition[index];
        mGroupLength[i] = mTieLength[index];
        float phase = phases[i];
        if (step == previousStep)
        {
            phase = std::max(phase, previousPhase);
        }
        mPhase[i] = phase;
        previousPhase = phases[i];
        previousStep = step;
    }
    mPreviousPhase = previousPhase;
    mCurrentStep = previousStep;
    return true;
}

bool TranceGate::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mLaneSize);
    if (n == 0 || mGate == nullptr || block.mNumInputs < 2 || block.mNumOutputs < 2 || block.mInputs[0] == nullptr ||
        block.mInputs[1] == nullptr || block.mOutputs[0] == nullptr || block.mOutputs[1] == nullptr)
    {
        return true;
    }
    const float* in0 = block.mInputs[0];
    const float* in1 = block.mInputs[1];
    float* out0 = block.mOutputs[0];
    float* out1 = block.mOutputs[1];
    const float step = 1.0f / (0.001f * mSampleRate);
    const auto modeIndex = static_cast<uint32_t>(mEnvelopeMode + 1);
    float c = mSlew.mCurrent;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float d = mGroupLength[i];
        const float p = mPosition[i];
        const float x = (mPhase[i] + p) / d;
        float u = std::fmod(mRatchet * x, 1.0f);
        if (mEnvelopeMode == 4)
        {
            if (d > 1.0f)
            {
                u = x;
            }
            const float q = std::floor((p + 1.0f) / d);
            u = std::min(std::max(u, (d > 1.0f ? 0.1f : 0.0f) * q), 0.9f * q + 0.1f);
        }
        const float e = Shape(static_cast<uint32_t>(mGate[i]) * modeIndex, u, mShape[i]);
        const float delta = e - c;
        if (delta > step)
        {
            c += step;
        }
        else if (delta < -step)
        {
            c -= step;
        }
        else
        {
            c = e;
        }
        const float wet = mWet[i];
        const float gain = c * wet + (1.0f - wet);
        out0[i] = in0[i] * gain;
        out1[i] = in1[i] * gain;
    }
    mSlew.mCurrent = c;
    mSlew.mTarget = c;
    return true;
}

} // namespace Quorvel::dsp
