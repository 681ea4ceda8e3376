#include "tessaroprocessor/modulation/Glider.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

// Mapping kind of the exponential value mapping.
constexpr uint32_t kKindExponential = 4;
// Curvatures beyond this would overflow e^c; the shape is already a step there.
constexpr double kMaxCurve = 500.0;
// A phase this close to 1 has arrived (absorbs the rounding of the summed increments).
constexpr double kPhaseTolerance = 1e-9;
// Below this share of the ramp left, a retarget starts a fresh ramp from the present value.
constexpr double kMinRemainingShape = 1e-6;
constexpr float kMaxPitch = 127.0f;

} // namespace

namespace smootherRemapFunction
{

double ExponentialCurve::Shape(double phase, double curve) noexcept
{
    if (!(std::fabs(curve) >= 0.000001))
    {
        return phase;
    }
    const double c = std::clamp(curve, -kMaxCurve, kMaxCurve);
    return std::expm1(c * phase) / std::expm1(c);
}

} // namespace smootherRemapFunction

// ---- SmootherCustomCurve --------------------------------------------------------------------------------------------

template <typename TRemap>
float SmootherCustomCurve<TRemap>::Process()
{
    if (mPhase >= 1.0 || std::fabs(mDistance) < kEpsilon)
    {
        mCurrent = mTarget;
        mPhase = 1.0;
        return mCurrent;
    }
    mPhase = std::min(mPhase + mIncrement, 1.0);
    if (mPhase >= 1.0 - kPhaseTolerance)
    {
        mPhase = 1.0;
        mCurrent = mTarget;
        return mCurrent;
    }
    const double shape = TRemap::Shape(mPhase, static_cast<double>(mCurve));
    mCurrent = static_cast<float>(static_cast<double>(mStart) + static_cast<double>(mDistance) * shape);
    return mCurrent;
}

template <typename TRemap>
void SmootherCustomCurve<TRemap>::SetTarget(float target)
{
    if (target == mTarget)
    {
        return;
    }
    if (mPhase < 1.0)
    {
        // Bend the running ramp: same phase and shape, ending at the new target and passing through the present
        // value, so the output continues without a step.
        const double shape = TRemap::Shape(mPhase, static_cast<double>(mCurve));
        const double remaining = 1.0 - shape;
        if (remaining > kMinRemainingShape)
        {
            const double start = (static_cast<double>(mCurrent) - static_cast<double>(target) * shape) / remaining;
            mStart = static_cast<float>(start);
            mDistance = static_cast<float>(static_cast<double>(target) - start);
        }
        else
        {
            mStart = mCurrent;
            mDistance = target - mCurrent;
            mPhase = 0.0;
        }
        UpdateCoefficients();
        mTarget = target;
        return;
    }
    if (std::fabs(target - mCurrent) > kEpsilon)
    {
        mStart = mCurrent;
        mDistance = target - mCurrent;
        mPhase = 0.0;
        UpdateCoefficients();
    }
    mTarget = target;
}

template <typename TRemap>
void SmootherCustomCurve<TRemap>::SetValue(float value)
{
    mStart = value;
    mDistance = 0.0f;
    mPhase = 1.0;
    mTarget = value;
    mCurrent = value;
}

template <typename TRemap>
void SmootherCustomCurve<TRemap>::SetCurrentAndTarget(float current, float target)
{
    mStart = current;
    mDistance = target - current;
    mPhase = 0.0;
    mTarget = target;
    mCurrent = current;
    UpdateCoefficients();
}

template <typename TRemap>
void SmootherCustomCurve<TRemap>::UpdateCoefficients()
{
    if (!(mSampleRate > 0.0f) || !(mTime > 0.0f))
    {
        mIncrement = 0.0;
        return;
    }
    double increment = static_cast<double>(mStepSamples) / (static_cast<double>(mTime) * mSampleRate);
    const double distance = std::fabs(static_cast<double>(mDistance));
    if (distance >= kEpsilon && mRange >= kEpsilon)
    {
        increment *= static_cast<double>(mRange) / distance;
    }
    mIncrement = increment;
}

// ---- Glider ---------------------------------------------------------------------------------------------------------

template <uint32_t NumChannels, typename TSmoother>
Glider<NumChannels, TSmoother>::Glider(std::string name)
    : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParameters())
{
    mLastGlide.fill(kNoGlide);
}

template <uint32_t NumChannels, typename TSmoother>
Glider<NumChannels, TSmoother>::~Glider() = default;

template <uint32_t NumChannels, typename TSmoother>
std::vector<ModuleParam> Glider<NumChannels, TSmoother>::MakeParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(eNumGliderParams);
    params.emplace_back("On");
    params.back().SetPlainValue(1.0f);
    params.push_back(ModuleParam::ModuleParamMapped("Time", kKindExponential, false, 0.0f, 10.0f, 5.0f, 0.5f));
    params.back().SetPlainValue(0.0f);
    params.emplace_back("Speed");
    params.back().SetPlainValue(0.0f);
    params.emplace_back("Quantize");
    params.push_back(ModuleParam::ModuleParamDiscrete("Continuous_Tuning", 2, 0.0f, 1.0f));
    params.back().SetNormalizedValue(1.0f);
    params.push_back(ModuleParam::ModuleParamDiscrete("StartFromLastTarget", 2, 0.0f, 1.0f));
    params.back().SetNormalizedValue(0.0f);
    return params;
}

template <uint32_t NumChannels, typename TSmoother>
void Glider<NumChannels, TSmoother>::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    for (TSmoother& smoother : mSmoothers)
    {
        smoother.mSampleRate = sampleRate;
        smoother.mStepSamples = maxBlockSize;
        smoother.UpdateCoefficients();
    }
}

template <uint32_t NumChannels, typename TSmoother>
void Glider<NumChannels, TSmoother>::DoReset(bool /*hard*/)
{
    mLastGlide[0] = kNoGlide;
    mLastChannel = 0;
    mHasLastChannel = false;
}

template <uint32_t NumChannels, typename TSmoother>
bool Glider<NumChannels, TSmoother>::UpdateParameters(const ModuleBlock& /*block*/)
{
    // Only switching the constant rate on reaches a running glide; other changes wait for the next glide start.
    if (IsParameterChanged(eSpeed) && GetParameterValue(eSpeed) == 1.0f)
    {
        for (TSmoother& smoother : mSmoothers)
        {
            smoother.mRange = kSpeedRange;
            smoother.UpdateCoefficients();
        }
    }
    if (IsParameterChanged(eContinuousTuning))
    {
        mContinuousTuning = GetParameterNormalized(eContinuousTuning) > 0.5f;
    }
    return true;
}

template <uint32_t NumChannels, typename TSmoother>
bool Glider<NumChannels, TSmoother>::Process(const ModuleBlock& block)
{
    if (GetParameterNormalized(eOn) <= 0.5f)
    {
        return true;
    }
    for (uint32_t k = 0; k < NumChannels; ++k)
    {
        TSmoother& smoother = mSmoothers[k];
        if (smoother.mCurrent != smoother.mTarget)
        {
            smoother.mTime = std::max(mParams[eTime].GetModulatedValue(block, 0), kMinTime);
            smoother.UpdateCoefficients();
            smoother.Process();
        }
        if (mHasLastChannel && mLastChannel == k)
        {
            mLastGlide[0] = QuantizedPosition(smoother);
        }
    }
    return true;
}

template <uint32_t NumChannels, typename TSmoother>
void Glider<NumChannels, TSmoother>::SetCurve(float curve) noexcept
{
    for (TSmoother& smoother : mSmoothers)
    {
        smoother.mCurve = curve;
    }
}

template <uint32_t NumChannels, typename TSmoother>
void Glider<NumChannels, TSmoother>::StartGlide(uint32_t channel, uint8_t note, uint8_t midiChannel, float targetPitch,
                                                bool legatoOnly, bool legato) noexcept
{
    if (channel >= NumChannels || !std::isfinite(targetPitch))
    {
        return;
    }
    mNoteInfo[channel] = SNoteInfo{static_cast<int8_t>(note), midiChannel};
    const float target = std::clamp(targetPitch, 0.0f, kMaxPitch);
    if (mLastGlide[0] == kNoGlide)
    {
        mLastGlide[0] = target;
    }
    const float time = GetParameterValue(eTime);

    TSmoother& smoother = mSmoothers[channel];
    const bool fromLastTarget = GetParameterNormalized(eStartFromLastTarget) > 0.5f && mHasLastChannel;
    const float start = fromLastTarget ? mSmoothers[mLastChannel].mTarget : mLastGlide[0];
    smoother.SetValue(start);
    mHasLastChannel = true;
    mLastChannel = channel;
    smoother.SetTarget(target);
    smoother.mTime = std::max(time, kMinTime);
    smoother.UpdateCoefficients();
    smoother.mRange = GetParameterValue(eSpeed) != 0.0f ? kSpeedRange : std::fabs(target - smoother.mCurrent);
    smoother.UpdateCoefficients();

    if (legatoOnly && !legato)
    {
        mLastGlide[0] = smoother.mTarget;
        smoother.SetValue(smoother.mTarget);
    }
}

template <uint32_t NumChannels, typename TSmoother>
void Glider<NumChannels, TSmoother>::RetuneTarget(uint32_t channel, float targetPitch) noexcept
{
    if (channel >= NumChannels || !std::isfinite(targetPitch))
    {
        return;
    }
    mSmoothers[channel].SetTarget(std::clamp(targetPitch, 0.0f, kMaxPitch));
}

template <uint32_t NumChannels, typename TSmoother>
float Glider<NumChannels, TSmoother>::GetGlideNote(uint32_t channel) noexcept
{
    if (channel >= NumChannels)
    {
        return kNoGlide;
    }
    const TSmoother& smoother = mSmoothers[channel];
    if (GetParameterNormalized(eOn) <= 0.5f)
    {
        return smoother.mTarget;
    }
    return QuantizedPosition(smoother);
}

template <uint32_t NumChannels, typename TSmoother>
float Glider<NumChannels, TSmoother>::QuantizedPosition(const TSmoother& smoother) noexcept
{
    const float current = smoother.mCurrent;
    if (GetParameterNormalized(eQuantize) <= 0.5f)
    {
        return current;
    }
    // Whole semitones, rounded toward where the glide came from.
    return current >= smoother.mTarget ? std::ceil(current) : std::floor(current);
}

template class SmootherCustomCurve<smootherRemapFunction::ExponentialCurve>;
template class Glider<1, SmootherCustomCurve<smootherRemapFunction::ExponentialCurve>>;

} // namespace Quorvel::dsp
