#include "tessaroprocessor/modulation/StepSequencer.h"

#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::engine
{

using dsp::IGenerator;
using dsp::ModuleBlock;
using dsp::ModuleParam;

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr uint32_t kExponentialMapping = 4;
constexpr float kPi = 3.1415927f;

// Limits a value to 0..1; NaN reads as 0.
inline float Unit(float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// Limits a value to -1..1; NaN reads as 0.
inline float Bipolar(float x) noexcept
{
    return x > -1.0f ? (x < 1.0f ? x : 1.0f) : (x == x ? -1.0f : 0.0f);
}

// The truncated plain value of a discrete parameter, limited to 0..last (NaN reads as 0).
inline uint32_t Index(float plain, uint32_t last) noexcept
{
    if (!(plain > 0.0f))
    {
        return 0;
    }
    if (plain >= static_cast<float>(last))
    {
        return last;
    }
    return static_cast<uint32_t>(plain);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// SeqPhaseHelper

SeqPhaseHelper::SeqPhaseHelper(std::string name) : IGenerator(std::move(name), 1, 0, std::vector<ModuleParam>()) {}

SeqPhaseHelper::~SeqPhaseHelper() = default;

bool SeqPhaseHelper::Generate(const ModuleBlock& /*block*/)
{
    return true;
}

// ---------------------------------------------------------------------------------------------------------------------
// Sequencer

Sequencer::Sequencer(std::string name, uint32_t seed)
    : ModuleContainer(std::move(name), 2, 1, std::vector<ModuleParam>(), std::make_tuple(std::string()),
                      std::make_tuple(std::string("BarCounterPhaseHelper"))),
      mRandomState(IGenerator::MakeRandomState(seed))
{
    AddParameter(ModuleParam("Length", 16u, 1.0f, 1.0f));
    AddParameter(ModuleParam("OutCurrentStep", 16u, 0.0f, 1.0f));
    AddParameter(ModuleParam("Smooth"));
    AddParameter(ModuleParam("LoopMode", 4u, 0.0f, 1.0f));
    AddParameter(ModuleParam("RandomAmount"));
    AddParameter(ModuleParam("Scale"));
    AddParameter(ModuleParam("Bipolar"));
    AddParameter(ModuleParam("RegenMode", 5u, 0.0f, 1.0f));
    AddParameter(ModuleParam("Regenerate", 2u, 0.0f, 1.0f));
    AddParameter(ModuleParam("ApplyRandom", 2u, 0.0f, 1.0f));
    AddParameter(ModuleParam("ResetRandom", 2u, 0.0f, 1.0f));
    AddParameter(ModuleParam("ShiftLeft", 2u, 0.0f, 1.0f));
    AddParameter(ModuleParam("ShiftRight", 2u, 0.0f, 1.0f));
    for (uint32_t k = 1; k <= kMaxSteps; ++k)
    {
        AddParameter(ModuleParam("Step" + std::to_string(k) + "_Val"));
    }
    for (uint32_t k = 1; k <= kMaxSteps; ++k)
    {
        AddParameter(
            ModuleParam("Step" + std::to_string(k) + "_RandomVal", kLinearMapping, false, -1.0f, 1.0f, 0.0f, 0.0f));
    }
    for (uint32_t k = 1; k <= kMaxSteps; ++k)
    {
        AddParameter(ModuleParam("Step" + std::to_string(k) + "_RandomGenerated", kLinearMapping, false, -1.0f, 1.0f,
                                 0.0f, 0.0f));
    }

    SeqPhaseHelper& step = GetStepClock();
    step.SetParameterValue(IGenerator::eMode, 2.0f);
    step.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
    step.SetParameterNormalized(IGenerator::eSppHardFollow, 1.0f);
    step.SetRateLayout(IGenerator::eRateLayoutSelector);
    step.DeclareRateSourceSelector(5);
    step.SetParameterMapping(IGenerator::eRateUnSynced, kExponentialMapping, false, 0.1f, 20.0f, 3.0f, 0.0f);
    step.SetRateInputMode(IGenerator::eRateInputModulated, 0);
    step.SetSyncedRates(std::vector<float>(std::begin(kStepSyncedRates), std::end(kStepSyncedRates)),
                        std::vector<float>());

    SeqPhaseHelper& bar = GetBarClock();
    bar.SetParameterValue(IGenerator::eMode, 2.0f);
    bar.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
    bar.SetParameterNormalized(IGenerator::eSppHardFollow, 0.0f);
    bar.SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
    bar.SetSyncedRates(std::vector<float>{1.0f}, std::vector<float>());
    bar.SetParameterValue(IGenerator::eRateSynced, 0.0f);
    bar.SetParameterValue(IGenerator::eGateIn, 1.0f);

    mParams[eSmooth].SetNormalizedValue(0.0f);
    mParams[eBipolar].SetNormalizedValue(0.0f);
    SetOwnPlain(eRegenMode, 2.0f);
    for (uint32_t k = 0; k < kMaxSteps; ++k)
    {
        SetOwnPlain(eStepRandomValue + k, 0.0f);
        SetOwnPlain(eStepRandomGenerated + k, 0.0f);
    }
    step.Restart();
}

Sequencer::~Sequencer()
{
    mFeedback = nullptr;
    DestroyParameters();
}

void Sequencer::DoInit(float /*sampleRate*/, uint32_t /*maxBlockSize*/) {}

void Sequencer::DoReset(bool /*hard*/)
{
    GetStepClock().Restart();
    mPingPongDirection = 0;
    mCurrentStep = 0;
    mBarCounter = -1;
}

float Sequencer::DrawToBipolar(uint32_t x) noexcept
{
    return static_cast<float>(x) * 4.656613e-10f - 1.0f;
}

uint32_t Sequencer::DrawToIndex(uint32_t x, uint32_t count) noexcept
{
    // A draw near 2^32 rounds up to `count` in float: keep it inside the sequence.
    const auto index = static_cast<uint32_t>(static_cast<float>(count) * 2.3283064e-10f * static_cast<float>(x));
    return index < count ? index : count - 1;
}

float Sequencer::GlideWeight(float p, float g) noexcept
{
    const float x = kPi * p / g;
    const float x2 = x * x;
    const float x4 = x2 * x2;
    const float x6 = x4 * x2;
    return 0.5f + (0.5f * x2 * (18471600.0f - 1075032.0f * x2 + 14615.0f * x4) - 19625760.0f) /
                      (39251520.0f + 1154160.0f * x2 + 16632.0f * x4 + 127.0f * x6);
}

float Sequencer::ReadParameterValue(uint32_t id)
{
    constexpr uint32_t kClockParams = IGenerator::eNumGeneratorParams;
    if (id < kClockParams)
    {
        return GetStepClock().GetParameterValue(id);
    }
    if (id < kFirstOwnId)
    {
        return GetBarClock().GetParameterValue(id - kClockParams);
    }
    const uint32_t own = id - kFirstOwnId;
    return own < mParams.size() ? OwnPlain(own) : 0.0f;
}

bool Sequencer::IsTriggered(uint32_t ownIndex)
{
    return (GetOwnChangedFlag(ownIndex) || mResetPending || mHardResetPending) &&
           mParams[ownIndex].GetNormalizedValue() > 0.5f;
}

uint32_t Sequencer::StepCount()
{
    return 1 + Index(OwnPlain(eLength) - 1.0f, kMaxSteps - 1);
}

float Sequencer::StepOutput(uint32_t step)
{
    return Unit(Unit(OwnPlain(eStepValue + step)) + Bipolar(OwnPlain(eStepRandomValue + step)));
}

void Sequencer::Report(uint32_t ownIndex)
{
    if (mFeedback)
    {
        mFeedback(IdOf(ownIndex), mParams[ownIndex].GetNormalizedValue());
    }
}

void Sequencer::ReportStepValues()
{
    for (uint32_t k = 0; k < kMaxSteps; ++k)
    {
        Report(eStepValue + k);
    }
}

void Sequencer::ReportRandomValues()
{
    for (uint32_t k = 0; k < kMaxSteps; ++k)
    {
        Report(eStepRandomGenerated + k);
        Report(eStepRandomValue + k);
    }
}

void Sequencer::Regenerate()
{
    if (mHardResetPending)
    {
        return;
    }
    const float amount = Unit(OwnPlain(eRandomAmount));
    for (uint32_t k = 0; k < kMaxSteps; ++k)
    {
        const float r = DrawToBipolar(IGenerator::NextRandom(mRandomState));
        SetOwnPlain(eStepRandomGenerated + k, r);
        SetOwnPlain(eStepRandomValue + k, r * amount);
    }
    ReportRandomValues();
}

void Sequencer::Rotate(uint32_t length, bool left)
{
    float values[3][kMaxSteps];
    for (uint32_t k = 0; k < length; ++k)
    {
        values[0][k] = OwnPlain(eStepValue + k);
        values[1][k] = OwnPlain(eStepRandomValue + k);
        values[2][k] = OwnPlain(eStepRandomGenerated + k);
    }
    for (uint32_t i = 0; i < length; ++i)
    {
        const uint32_t next = (i + 1) % length;
        const uint32_t to = left ? i : next;
        const uint32_t from = left ? next : i;
        SetOwnPlain(eStepValue + to, values[0][from]);
        SetOwnPlain(eStepRandomValue + to, values[1][from]);
        SetOwnPlain(eStepRandomGenerated + to, values[2][from]);
    }
}

bool Sequencer::UpdateParameters(const ModuleBlock& /*block*/)
{
    const bool resetPending = mResetPending || mHardResetPending;
    const bool initPending = mHardResetPending;
    bool reportRandom = false;

    const bool shiftLeft = IsTriggered(eShiftLeft);
    const bool shiftRight = IsTriggered(eShiftRight);
    if (shiftLeft)
    {
        Rotate(StepCount(), true);
        ReportStepValues();
        reportRandom = true;
    }
    if (shiftRight)
    {
        Rotate(StepCount(), false);
        ReportStepValues();
        reportRandom = true;
    }

    if (!initPending)
    {
        for (uint32_t k = 0; k < kMaxSteps; ++k)
        {
            if (resetPending || GetOwnChangedFlag(eStepValue + k))
            {
                SetOwnPlain(eStepRandomValue + k, 0.0f);
                SetOwnPlain(eStepRandomGenerated + k, 0.0f);
                reportRandom = true;
            }
        }
    }

    if (resetPending || GetOwnChangedFlag(eLoopMode))
    {
        mLoopMode = Index(OwnPlain(eLoopMode), eLoopRandom);
    }

    if (resetPending || GetOwnChangedFlag(eRandomAmount))
    {
        const float amount = Unit(OwnPlain(eRandomAmount));
        for (uint32_t k = 0; k < kMaxSteps; ++k)
        {
            SetOwnPlain(eStepRandomValue + k, Bipolar(OwnPlain(eStepRandomGenerated + k)) * amount);
        }
        reportRandom = true;
    }

    if (IsTriggered(eRegenerate))
    {
        Regenerate();
    }

    if (IsTriggered(eApplyRandom))
    {
        for (uint32_t k = 0; k < kMaxSteps; ++k)
        {
            SetOwnPlain(eStepValue + k, StepOutput(k));
            SetOwnPlain(eStepRandomValue + k, 0.0f);
        }
        ReportStepValues();
        reportRandom = true;
    }

    if (IsTriggered(eResetRandom))
    {
        for (uint32_t k = 0; k < kMaxSteps; ++k)
        {
            SetOwnPlain(eStepRandomValue + k, 0.0f);
            SetOwnPlain(eStepRandomGenerated + k, 0.0f);
        }
        reportRandom = true;
    }

    if (reportRandom)
    {
        ReportRandomValues();
    }
    return true;
}

void Sequencer::RunClock(SeqPhaseHelper& clock, const ModuleBlock& block, float** inputs, uint32_t numInputs)
{
    dsp::RunModuleBlock(clock, block.ForChild(inputs, numInputs, nullptr, 0));
}

bool Sequencer::Process(const ModuleBlock& block)
{
    SetRetriggered(false);

    const bool hasRateInput = block.mInputs != nullptr && block.mNumInputs >= 1;
    SeqPhaseHelper& stepClock = GetStepClock();
    RunClock(stepClock, block, hasRateInput ? block.mInputs : nullptr, hasRateInput ? 1u : 0u);
    const uint32_t length = StepCount();

    SeqPhaseHelper& barClock = GetBarClock();
    RunClock(barClock, block, nullptr, 0);

    const float* barTrigger = barClock.GetTriggerLane();
    if (barTrigger != nullptr && barTrigger[0] > 0.5f)
    {
        ++mBarCounter;
        const uint32_t period = kRegenPeriods[Index(OwnPlain(eRegenMode), 4)];
        if (period != 0 && mBarCounter % static_cast<int32_t>(period) == 0)
        {
            Regenerate();
        }
    }

    const float* stepTrigger = stepClock.GetTriggerLane();
    if (stepTrigger != nullptr && stepTrigger[0] > 0.5f)
    {
        const float cycle = stepClock.GetCycleLane()[0];
        const auto count = std::isfinite(cycle) ? static_cast<int64_t>(cycle) : int64_t{0};
        const auto l = static_cast<int64_t>(length);
        const auto u = static_cast<uint32_t>(((count % l) + l) % l);
        if (u == 0)
        {
            SetRetriggered(true);
        }
        switch (mLoopMode)
        {
        case eLoopForward:
            mCurrentStep = u;
            break;
        case eLoopBackward:
            mCurrentStep = length - 1 - u;
            break;
        case eLoopPingPong:
            if (mPingPongDirection == 0)
            {
                if (mCurrentStep < length - 1)
                {
                    mCurrentStep = u;
                }
                else
                {
                    mPingPongDirection = 1;
                }
            }
            else if (mCurrentStep != 0)
            {
                mCurrentStep = length - 1 - u;
            }
            else
            {
                mPingPongDirection = 0;
            }
            break;
        default:
            mCurrentStep = DrawToIndex(IGenerator::NextRandom(mRandomState), length);
            break;
        }
    }

    const uint32_t s = mCurrentStep < kMaxSteps ? mCurrentStep : kMaxSteps - 1;
    float v = StepOutput(s);

    const float* phaseLane = stepClock.GetPhaseLane();
    const float g = OwnPlain(eSmooth);
    if (phaseLane != nullptr && phaseLane[0] < g)
    {
        const float vp = StepOutput((s + length - 1) % length);
        v = vp + (v - vp) * GlideWeight(phaseLane[0], g);
    }

    if (OwnPlain(eBipolar) > 0.5f)
    {
        v = 2.0f * v - 1.0f;
    }

    if (block.mOutputs != nullptr && block.mNumOutputs >= 1 && block.mOutputs[0] != nullptr)
    {
        block.mOutputs[0][0] = v * Unit(mParams[eScale].GetModulatedValue(block, 1));
    }

    SetOwnPlain(eOutCurrentStep, static_cast<float>(s));
    return true;
}

} // namespace Quorvel::engine
