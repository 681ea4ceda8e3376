#include "tessaroprocessor/modulation/Dadsr.h"

#include <algorithm>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

ModuleParam LinearParameter(const char* name, float min, float max)
{
    return ModuleParam::ModuleParamMapped(name, 1, false, min, max, 1.0f, 0.5f);
}

inline float Clamp(float x, float lo, float hi) noexcept
{
    return x > hi ? hi : (x > lo ? x : lo);
}

// The first value of a block input, whether or not a modulation is routed to it; 0 when the input is missing.
inline float InputValue(const ModuleBlock& block, uint32_t index) noexcept
{
    if (index >= block.mNumInputs || block.mInputs == nullptr || block.mInputs[index] == nullptr)
    {
        return 0.0f;
    }
    return block.mInputs[index][0];
}

} // namespace

DADSR::DADSR(std::string name) : ADSR(std::move(name), eNumDADSRInputs)
{
    AddParameter(ModuleParam("DADSRGate"));
    AddParameter(ModuleParam("DelayTime"));
    AddParameter(ModuleParam("Scale"));
    AddParameter(ModuleParam("KeyboardOn"));
    AddParameter(LinearParameter("KeyboardNote", 0.0f, 127.0f));
    AddParameter(LinearParameter("KeyboardTimeAmount", -1.0f, 1.0f));
    AddParameter(ModuleParam("VelocityOn"));
    AddParameter(ModuleParam::ModuleParamDiscrete("VelocityValue", 128, 0.0f, 1.0f));
    AddParameter(LinearParameter("VelocityTimeAmount", -1.0f, 1.0f));
    AddParameter(LinearParameter("VelocityScaleAmount", -1.0f, 1.0f));
    AddParameter(ModuleParam::ModuleParamDiscrete("ConfRetrigBehavior", 2, 0.0f, 1.0f));

    UnitModule::SetParameterValue(eScale, 1.0f);
    UnitModule::SetParameterNormalized(eKeyboardOn, 0.0f);
    UnitModule::SetParameterNormalized(eVelocityOn, 0.0f);
    UnitModule::SetParameterValue(eConfRetrigBehavior, 0.0f);
}

DADSR::~DADSR() = default;

void DADSR::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    const uint32_t blockSize = std::max<uint32_t>(maxBlockSize, 1);
    mControlLevelSmoother.mStepSamples = blockSize;
    mControlLevelSmoother.mSampleRate = sampleRate;
    mControlLevelSmoother.UpdateCoefficients();
    mAudioLevelSmoother.mStepSamples = 1;
    mAudioLevelSmoother.mSampleRate = sampleRate;
    mAudioLevelSmoother.SetInterpolationSteps(blockSize);
    mAudioLevelSmoother.UpdateCoefficients();
    mLevelBuffer = platform::MakeAlignedArray<float>((static_cast<size_t>(blockSize) + 3) & ~size_t(3));
    ADSR::DoInit(sampleRate, maxBlockSize);
    mJustInitialised = true;
}

void DADSR::DoReset(bool hard)
{
    mDelayStage = eDelayStageOff;
    mDelayPhase = 0.0f;
    // A delay that ended before the reset must not start an attack afterwards.
    mStartPending = false;
    ADSR::DoReset(hard);
}

float DADSR::DelayIncrement(uint32_t frames, float time)
{
    return time > 0.0f ? static_cast<float>(frames) / (time * mSampleRate) : 1.0f;
}

uint32_t DADSR::GetStage() const noexcept
{
    if (mDelayStage == eDelayStageOff || mDelayStage == eDelayStageDelay)
    {
        return mDelayStage;
    }
    return ADSR::GetStage() + 1;
}

void DADSR::GateEdge()
{
    UnitModule::SetParameterNormalized(eGateIn, 0.0f);
    UnitModule::SetParameterNormalized(eGateIn, 1.0f);
}

void DADSR::FillInputTable(const ModuleBlock& block, bool useCells) noexcept
{
    const uint32_t count = block.mInputs == nullptr ? 0 : std::min(block.mNumInputs, kNumInputs);
    for (uint32_t i = 0; i < kNumInputs; ++i)
    {
        mInputTable[i] = i < count ? block.mInputs[i] : nullptr;
    }
    if (useCells)
    {
        mInputTable[eDecay] = &mDecayCell[4];
        mInputTable[eRelease] = &mReleaseCell[4];
    }
}

ModuleBlock DADSR::InnerBlock(const ModuleBlock& block) const noexcept
{
    ModuleBlock inner = block;
    inner.mInputs = const_cast<float**>(mInputTable);
    inner.mNumInputs = kNumInputs;
    return inner;
}

bool DADSR::UpdateParameters(const ModuleBlock& block)
{
    const bool reset = IsResetPending();

    if (reset || IsParameterChanged(eConfRetrigBehavior))
    {
        mRetrigBehavior = GetParameterNormalized(eConfRetrigBehavior) > 0.5f ? 1 : 0;
    }
    if (mStartPending)
    {
        GateEdge();
        mStartPending = false;
    }
    const float delayTime = mParams[eDelayTime].GetModulatedValue(block, eInputDelayTime);
    mDelayIncrement = DelayIncrement(block.mNumFrames, delayTime);

    if (reset || IsParameterChanged(eDADSRGate))
    {
        if (!(GetParameterNormalized(eDADSRGate) > 0.5f))
        {
            if (mDelayStage == eDelayStageDelay)
            {
                // Released during the delay: the note never sounds.
                mDelayStage = eDelayStageOff;
                mDelayPhase = 0.0f;
            }
            else
            {
                UnitModule::SetParameterNormalized(eGateIn, 0.0f);
            }
        }
        else if (mRetrigBehavior == 1 || GetParameterNormalized(eHardRetrig) >= 0.5f ||
                 mDelayStage != eDelayStageRunning || ADSR::GetStage() == eStageIdle)
        {
            mDelayPhase = 0.0f;
            if (delayTime != 0.0f)
            {
                mDelayStage = eDelayStageDelay;
            }
            else
            {
                GateEdge();
                mDelayStage = eDelayStageRunning;
            }
        }
        else
        {
            // Legato note while the inner envelope runs: no delay, the attack resumes from the current level.
            GateEdge();
        }
    }

    if (reset || AreParametersDirty())
    {
        if (reset || IsParameterChanged(eKeyboardNote))
        {
            mKey = Clamp(GetParameterValue(eKeyboardNote) * 0.027777778f - 1.6666666f, -1.0f, 1.0f);
        }
        if (reset || IsParameterChanged(eVelocityValue))
        {
            mVelocity = GetParameterValue(eVelocityValue) * 0.007874016f;
        }
        if (reset || IsParameterChanged(eKeyboardOn))
        {
            mKeyboardOn = GetParameterNormalized(eKeyboardOn) > 0.5f;
        }
        if (reset || IsParameterChanged(eVelocityOn))
        {
            mVelocityOn = GetParameterNormalized(eVelocityOn) > 0.5f;
        }
    }

    float timeOffset = 0.0f;
    if (mKeyboardOn)
    {
        timeOffset = -mParams[eKeyboardTimeAmount].GetModulatedValue(block, eInputKeyboardTimeAmount) * mKey;
    }
    if (mVelocityOn)
    {
        timeOffset += mParams[eVelocityTimeAmount].GetModulatedValue(block, eInputVelocityTimeAmount) * mVelocity;
        const float a = mParams[eVelocityScaleAmount].GetModulatedValue(block, eInputVelocityScaleAmount);
        mVelocityScale = a > 0.0f ? 1.0f + a * (mVelocity - 1.0f) : 1.0f + a * mVelocity;
    }

    const bool scaling = mKeyboardOn || mVelocityOn;
    if (scaling)
    {
        mDecayCell[4] = Clamp(timeOffset + InputValue(block, eDecay), -1.0f, 1.0f);
        mReleaseCell[4] = Clamp(timeOffset + InputValue(block, eRelease), -1.0f, 1.0f);
    }
    FillInputTable(block, scaling);

    float level = GetParameterNormalized(eScale);
    if (const float* scaleInput = GetModulationInput(block, eInputScale))
    {
        level = Clamp(level + scaleInput[0], 0.0f, 1.0f);
    }
    level *= mVelocityScale;

    if (reset || IsParameterChanged(eControlRate) || mJustInitialised)
    {
        mControlLevelSmoother.SetValue(level);
        mAudioLevelSmoother.SetValue(level);
    }
    if (GetParameterNormalized(eControlRate) > 0.5f)
    {
        mControlLevelSmoother.SetTarget(level);
    }
    else
    {
        mAudioLevelSmoother.SetTarget(level);
    }
    mJustInitialised = false;

    return ADSR::UpdateParameters(InnerBlock(block));
}

bool DADSR::Process(const ModuleBlock& block)
{
    float* out = OutputChannel(block);
    const uint32_t frames = block.mNumFrames;
    if (out == nullptr || frames == 0)
    {
        return true;
    }
    platform::VectorZero(out, mControlRate ? 1u : frames);

    if (mDelayStage == eDelayStageDelay)
    {
        if (!(GetParameterNormalized(eDADSRGate) > 0.5f))
        {
            return true;
        }
        mDelayPhase += mDelayIncrement;
        if (mRetrigBehavior == 1)
        {
            // The earlier note's tail goes on sounding through the delay.
            ADSR::Process(InnerBlock(block));
        }
        if (mDelayPhase >= 1.0f)
        {
            mDelayStage = eDelayStageRunning;
            mStartPending = true;
        }
        return true;
    }

    if (mDelayStage == eDelayStageRunning)
    {
        ADSR::Process(InnerBlock(block));
        if (mControlRate)
        {
            out[0] *= mControlLevelSmoother.Process();
        }
        else if (mLevelBuffer)
        {
            float* level = mLevelBuffer.get();
            const uint32_t capacity = mMaxBlockSize;
            for (uint32_t done = 0; done < frames;)
            {
                const uint32_t n = std::min(frames - done, capacity);
                mAudioLevelSmoother.ProcessBlock(level, n);
                float* run = out + done;
                for (uint32_t i = 0; i < n; ++i)
                {
                    run[i] *= level[i];
                }
                done += n;
            }
        }
        if (ADSR::GetStage() == eStageIdle)
        {
            mDelayStage = eDelayStageOff;
            mDelayPhase = 0.0f;
        }
    }
    return true;
}

} // namespace Quorvel::dsp
